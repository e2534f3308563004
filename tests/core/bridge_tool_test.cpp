// The headless tool as a whole: JSON lines in, answer lines out, diagnostics apart.

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "device_fixture.h"

namespace orvo {
namespace {

using nlohmann::json;
using BridgeTool = test::DeviceTest;

// Parsing throws on a line that is not JSON, so a diagnostic that strays into the answers fails
// the test.
std::vector<json> json_lines(const std::string& text) {
    std::vector<json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    return lines;
}

TEST_F(BridgeTool, AnswersEachLineAndKeepsDiagnosticsOnStandardError) {
    const auto dir = data_->path();
    {
        // The inner scope closes the stream, so the calls are flushed to disk before the tool
        // reads them.
        std::ofstream in(dir / "calls.jsonl");
        in << json({{"id", 1}, {"cmd", "connect"}, {"args", endpoint()}}).dump() << "\n"
           << R"({"id":"two","cmd":"send_ssh_command","args":{"command":"echo ${CONNECTION_USER}@${CONNECTION_HOST}:${CONNECTION_PORT}"}})"
           << "\n"
           << R"({"id":3,"cmd":"disconnect","args":{}})" << "\n"
           << "not json\n"
           << R"({"id":[4],"cmd":"greet","args":{"name":"Bo"}})" << "\n";
    }
    // The answers are compared by position below, hence --sequential. The quotes keep paths with
    // spaces whole for the shell.
    const std::string command = std::string("'") + ORVO_BRIDGE_TOOL + "' --sequential < '" + (dir / "calls.jsonl").string() +
                                "' > '" + (dir / "out").string() + "' 2> '" + (dir / "err").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);

    const auto answers = json_lines(test::read_file(dir / "out"));
    ASSERT_EQ(answers.size(), 5u) << test::read_file(dir / "out");
    EXPECT_EQ(answers[0], json({{"id", 1}, {"ok", "SSH Session Created"}}));
    // The device's user, address and port stand where the placeholders were. The diagnostics
    // checked below show the command already filled in. The id comes back as the string it was
    // sent as.
    EXPECT_EQ(answers[1], json({{"id", "two"},
                                {"ok", {{"stdout", "orvo@127.0.0.1:" + device_->port_text() + "\n"}, {"exitStatus", 0}}}}));
    EXPECT_EQ(answers[2], json({{"id", 3}, {"ok", "SSH Session Disconnected"}}));
    // A line that cannot be parsed has no id to return, so its answer carries null; the call after
    // it is still answered.
    EXPECT_EQ(answers[3]["id"], nullptr);
    EXPECT_TRUE(answers[3].contains("err"));
    // In this notation {4} is the array [4], so an id need not be a number or string.
    EXPECT_EQ(answers[4], json({{"id", {4}}, {"ok", "Hello, Bo!"}}));

    // Comparing the whole text also proves that the bad line and the greeting leave no
    // diagnostics.
    EXPECT_EQ(test::read_file(dir / "err"),
              "Authenticated!\n"
              "send command: 'echo orvo@127.0.0.1:" + device_->port_text() + "'\n"
              "SSH Session Disconnected\n");
}

// The input ends right after the second call, and without --sequential the answers may come in
// either order. Only the ids are compared, so login may succeed or fail.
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
    // A set ignores order but also merges duplicates: two answers to call 1 would give {1} and
    // fail.
    std::set<json> ids = {answers[0]["id"], answers[1]["id"]};
    EXPECT_EQ(ids, (std::set<json>{1, 2}));
}

}  // namespace
}  // namespace orvo
