// The headless tool as a whole: JSON lines in, answer lines out, diagnostics apart.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

#include "device_fixture.h"

namespace orvo {
namespace {

using nlohmann::json;
using BridgeTool = test::DeviceTest;

// Each line must parse by itself: json::parse throws on anything else, so a stray diagnostic on
// standard output fails the calling test. The newline after the last answer adds no empty entry,
// because getline stops there.
std::vector<json> json_lines(const std::string& text) {
    std::vector<json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    return lines;
}

// Runs the tool once on five input lines and compares both output streams. The ids are a number, a
// string and an array, since each has to come back unchanged in its answer.
TEST_F(BridgeTool, AnswersEachLineAndKeepsDiagnosticsOnStandardError) {
    const auto dir = data_->path();
    {
        // The inner block closes the stream, which flushes the calls to disk before the tool opens
        // the file.
        std::ofstream in(dir / "calls.jsonl");
        in << json({{"id", 1}, {"cmd", "connect"}, {"args", endpoint()}}).dump() << "\n"
           << R"({"id":"two","cmd":"send_ssh_command","args":{"command":"echo ${CONNECTION_USER}@${CONNECTION_HOST}:${CONNECTION_PORT}"}})"
           << "\n"
           << R"({"id":3,"cmd":"disconnect","args":{}})" << "\n"
           << "not json\n"
           << R"({"id":[4],"cmd":"greet","args":{"name":"Bo"}})" << "\n";
    }
    // The answers are checked by index below, so this run asks for --sequential.
    const std::string command = std::string("'") + ORVO_BRIDGE_TOOL + "' --sequential < '" + (dir / "calls.jsonl").string() +
                                "' > '" + (dir / "out").string() + "' 2> '" + (dir / "err").string() + "'";
    // A zero status is expected even though one input line is not JSON: that line gets an error
    // answer and the call after it is still served.
    ASSERT_EQ(std::system(command.c_str()), 0);

    const auto answers = json_lines(test::read_file(dir / "out"));
    ASSERT_EQ(answers.size(), 5u) << test::read_file(dir / "out");
    EXPECT_EQ(answers[0], json({{"id", 1}, {"ok", "SSH Session Created"}}));
    EXPECT_EQ(answers[1], json({{"id", "two"},
                                {"ok", {{"stdout", "orvo@127.0.0.1:" + device_->port_text() + "\n"}, {"exitStatus", 0}}}}));
    EXPECT_EQ(answers[2], json({{"id", 3}, {"ok", "SSH Session Disconnected"}}));
    // No id can be read from a line that does not parse, so its answer carries null.
    EXPECT_EQ(answers[3]["id"], nullptr);
    EXPECT_TRUE(answers[3].contains("err"));
    EXPECT_EQ(answers[4], json({{"id", {4}}, {"ok", "Hello, Bo!"}}));

    // The logged command already holds user, host and port, which shows that the placeholders are
    // replaced before the remote shell sees the text.
    EXPECT_EQ(test::read_file(dir / "err"),
              "Authenticated!\n"
              "send command: 'echo orvo@127.0.0.1:" + device_->port_text() + "'\n"
              "SSH Session Disconnected\n");
}

// Input ends right after the second call, so both answers appear only if the tool finishes open
// calls before it exits.
TEST_F(BridgeTool, WaitsForOpenCallsAtEndOfInput) {
    const auto dir = data_->path();
    {
        std::ofstream in(dir / "calls.jsonl");
        in << json({{"id", 1}, {"cmd", "connect"}, {"args", endpoint()}}).dump() << "\n"
           << R"({"id":2,"cmd":"login"})" << "\n";
    }
    const std::string command = std::string("'") + ORVO_BRIDGE_TOOL + "' < '" + (dir / "calls.jsonl").string() +
                                "' > '" + (dir / "out").string() + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const auto answers = json_lines(test::read_file(dir / "out"));
    ASSERT_EQ(answers.size(), 2u);
    // Without --sequential the answers may come in either order, hence the set. A repeated id
    // would collapse into one element and fail the comparison.
    std::set<json> ids = {answers[0]["id"], answers[1]["id"]};
    EXPECT_EQ(ids, (std::set<json>{1, 2}));
}

// The headless tool in a child process, so that its peak memory is its own.
using BigOutput = test::DeviceTest;

TEST_F(BigOutput, IsDeliveredWholeWithBoundedMemory) {
    // 256u << 20 is 268435456 bytes, the count passed to head; tr then turns each zero byte into a
    // printable x that needs no JSON escaping.
    constexpr std::size_t size = 256u << 20;
    const auto dir = data_->path();
    {
        std::ofstream in(dir / "calls.jsonl");
        in << json({{"id", 1}, {"cmd", "connect"}, {"args", endpoint()}}).dump() << "\n"
           << json({{"id", 2}, {"cmd", "send_ssh_command"},
                    {"args", {{"command", "head -c " + std::to_string(size) + " /dev/zero | tr '\\0' x"}}}})
                  .dump()
           << "\n";
    }
    // Forking here instead of using std::system leaves the child for wait4 to reap, which reports
    // that process's resource usage.
    const pid_t child = fork();
    if (child == 0) {
        const int in = open((dir / "calls.jsonl").c_str(), O_RDONLY);
        const int out = open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open("/dev/null", O_WRONLY);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execl(ORVO_BRIDGE_TOOL, ORVO_BRIDGE_TOOL, "--sequential", static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit skips the test runner's exit handlers and copied
        // stdio buffers, and 127 fails the status check in the parent.
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    ASSERT_EQ(wait4(child, &status, 0, &usage), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    std::ifstream out(dir / "out", std::ios::binary);
    std::string first, second;
    std::getline(out, first);
    EXPECT_EQ(first, R"({"id":1,"ok":"SSH Session Created"})");
    std::getline(out, second);
    // Checked as text: parsing 256 MiB of JSON here would only measure the parser.
    const std::string key = R"("stdout":")";
    const auto at = second.find(key);
    ASSERT_NE(at, std::string::npos) << second.substr(0, 200);
    const auto begin = at + key.size();
    // The next quote ends the value, as a payload of x alone contains no escaped quotes.
    const auto end = second.find('"', begin);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(end - begin, size);
    // The length alone would not reveal altered bytes; the first character other than x must be
    // the closing quote.
    EXPECT_EQ(second.find_first_not_of('x', begin), end);
    // With the payload cut out, the small remainder can be parsed and compared whole, whatever the
    // order of its keys.
    second.erase(begin, end - begin);
    EXPECT_EQ(json::parse(second), json::parse(R"({"id":2,"ok":{"stdout":"","exitStatus":0}})"));

    // Peak resident memory of the whole tool (ru_maxrss is in KiB): the output gathered once
    // and streamed out; a second whole copy on the way would break the bound.
    const std::size_t peak = static_cast<std::size_t>(usage.ru_maxrss) * 1024;
    RecordProperty("peak_rss_mib", std::to_string(peak >> 20));
    std::cout << "peak resident memory for " << (size >> 20) << " MiB of output: " << (peak >> 20) << " MiB\n";
    // The limit is 512 MiB: one full copy of the output takes 256, leaving less than another 256
    // for everything else.
    EXPECT_LT(peak, 2 * size);
}

}  // namespace
}  // namespace orvo
