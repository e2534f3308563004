// connect, disconnect, send_ssh_command and test_ssh against the simulated device.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "bridge/json_text.h"
#include "commands/command_texts.h"
#include "commands/commands.h"
#include "core/texts.h"
#include "device_fixture.h"
#include "ssh/known_hosts.h"
#include "ssh/session.h"

namespace orvo {
namespace {

using nlohmann::json;
using Ssh = test::DeviceTest;
using namespace std::chrono_literals;

TEST_F(Ssh, ConnectRunsCommandsWithPlaceholdersAndDisconnects) {
    connect_ok();
    // SetUp installs a fresh capture for each test, so comparing the whole list shows that
    // connecting wrote this one line and nothing else.
    EXPECT_EQ(diag_->out(), std::vector<std::string>{"Authenticated!"});
    EXPECT_TRUE(diag_->err().empty());

    // The placeholders look like shell variables. If they reached the device's shell unreplaced,
    // unset ones would expand to nothing and the values below would be missing from the output.
    const auto answer = call("send_ssh_command",
                             {{"command", "echo ${CONNECTION_USER} ${CONNECTION_HOST} ${CONNECTION_PORT}"}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // The record's members in their own order, stdout first, as the page receives them.
    EXPECT_EQ(bridge::to_json_text(*answer),
              R"({"stdout":"orvo 127.0.0.1 )" + device_->port_text() + R"(\n","exitStatus":0})");

    // run() answers stdout alone, so a command that prints nothing or only writes to standard
    // error gives an empty text. A failed call would give a text starting with "ERR " instead.
    EXPECT_EQ(run("true"), "");
    EXPECT_EQ(run("echo only-errors >&2"), "");
    EXPECT_EQ(call("disconnect"), Answer(json("SSH Session Disconnected")));
    // The second call finds a session that is already closed and gets the same answer, because the
    // session object stays stored. Only a state without one answers kNoSession (see NoSessionYet).
    EXPECT_EQ(call("disconnect"), Answer(json("SSH Session Disconnected")));

    // The connection values stay stored after a disconnect; the session is gone on the device.
    auto guard = state_.lock();
    // guard holds the lock until the test body ends. A call() that needs the lock must not be
    // added below, as it would wait for this very thread.
    ASSERT_TRUE((*guard)->connection);
    EXPECT_EQ((*guard)->connection->port, device_->port_text());
    EXPECT_TRUE((*guard)->session);
}

TEST_F(Ssh, SendAfterDisconnectFailsToCreateChannel) {
    connect_ok();
    ASSERT_TRUE(call("disconnect").has_value());
    const auto answer = call("send_ssh_command", {{"command", "echo hi"}});
    ASSERT_FALSE(answer.has_value());
    // rfind with position 0 can match only at the start, so this is a prefix test. The prefix
    // stops after the minus sign and leaves the error number open.
    EXPECT_EQ(answer.error().rfind("Failed to create channel: Error { code: Session(-", 0), 0u) << answer.error();
    EXPECT_EQ(diag_->err().back(), answer.error());
}

TEST_F(Ssh, KeysAndPasswordAreHiddenInTheDiagnosticLineAndKeysInOutput) {
    connect_ok();
    const auto out = run("echo ${API_ORVO_SYSTEM_CORE_KEY}:${API_SOCKET_SERVER_KEY}:${CONNECTION_PASS}");
    // The output is masked for the two keys only: they come back as their placeholders, while the
    // password comes back as it is.
    EXPECT_EQ(out, "${API_ORVO_SYSTEM_CORE_KEY}:${API_SOCKET_SERVER_KEY}:kelp\n");
    const auto lines = diag_->out();
    EXPECT_EQ(lines.back(),
              "send command: 'echo ${API_ORVO_SYSTEM_CORE_KEY}:${API_SOCKET_SERVER_KEY}:${CONNECTION_PASS}'");
    // The device did receive the real values.
    EXPECT_EQ(run("echo ${API_ORVO_SYSTEM_CORE_KEY} | wc -c"), "65\n");
}

TEST_F(Ssh, FailuresOfARunningCommand) {
    connect_ok();
    struct Case {
        std::string command, error;
    };
    // A non-zero status turns the whole answer into an error, so the text "printed" is not
    // answered. $$ is the shell's own process id, so that shell ends by a signal and has no exit
    // status. The length 8 keeps the NUL inside the last command (6 characters, the NUL, then b);
    // without it the string would end at "echo a".
    for (const auto& c : std::vector<Case>{
             {"echo printed; exit 1", "Command error, exited with status 1"},
             {"exit 255", "Command error, exited with status 255"},
             {"kill -9 $$", "Command error, terminated by signal KILL"},
             {std::string("echo a\0b", 8), "Failed to start command: the command contains a NUL character"},
         }) {
        const auto answer = call("send_ssh_command", {{"command", c.command}});
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), c.error);
        EXPECT_EQ(diag_->err().back(), c.error);
        // Nothing is lost: the session stays usable.
        EXPECT_EQ(run("echo again"), "again\n");
    }
}

TEST_F(Ssh, OutputEdgeCases) {
    connect_ok();
    // The device's printf receives the octal escapes \377 and \303. Byte FF is never valid in
    // UTF-8, and C3 starts a two-byte character that the end of the output cuts off, so each
    // becomes U+FFFD (EF BF BD). The expected literal is split because a b directly after \xBD
    // would be read as another hex digit.
    EXPECT_EQ(run("printf 'a\\377b\\303'"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
    // Plenty of standard error must not stall the channel (it is discarded, never read).
    EXPECT_EQ(run("head -c 3000000 /dev/zero >&2; echo done"), "done\n");
    const auto big = run("head -c 5000000 /dev/zero | tr '\\0' x");
    EXPECT_EQ(big.size(), 5000000u);
    // The size alone would miss bytes altered on the way; finding no character other than x covers
    // the content too.
    EXPECT_EQ(big.find_first_not_of('x'), std::string::npos);
}

// The wrong password's texts, on every peer: peer_behaviour_test.cpp (the WrongPassword row).
// Here: connect's refusal is silent and keeps the values stored before; test_ssh's is described.
TEST_F(Ssh, RefusedLoginKeepsTheStoredSession) {
    connect_ok();
    const auto before = diag_->out().size();
    const auto wrong = call("connect", endpoint("wrong"));
    ASSERT_FALSE(wrong.has_value());
    // The explicit length 5 carries the NUL into the password; built from the literal alone, the
    // string would end after "ke".
    const auto nul = call("connect", endpoint(std::string("ke\0lp", 5)));
    EXPECT_EQ(nul, Answer(std::unexpected("provided data contained a nul byte and could not be used as as string")));
    EXPECT_EQ(diag_->out().size(), before);
    EXPECT_TRUE(diag_->err().empty());
    // The command runs and prints the first password, so neither refused connect replaced the
    // stored session or its connection values.
    EXPECT_EQ(run("echo ${CONNECTION_PASS}"), "kelp\n");

    const auto lines = diag_->out().size();
    const auto tested = call("test_ssh", endpoint("nope"));
    ASSERT_FALSE(tested.has_value());
    // test_ssh writes its first line once the socket is connected, before it logs in. A refused
    // password therefore adds exactly this one line and no "Authenticated!".
    EXPECT_EQ(diag_->out().size(), lines + 1);
    EXPECT_EQ(diag_->out().back(), "Connected to the server!");
    // The list holds a single entry because the two refused connects above wrote none.
    EXPECT_EQ(diag_->err(), std::vector<std::string>{tested.error()});
}

TEST_F(Ssh, ConnectFailuresAnswerTheSocketErrorDescription) {
    const test::RefusingPort refusing;
    const std::string refused = refusing.text();
    struct Case {
        std::string host, port, text;
    };
    const std::string invalid_port = R"(Failed to connect: Error { kind: InvalidInput, message: "invalid port value" })";
    // 70000 lies above the highest port, 65535. A leading space, an empty text, a minus sign and a
    // second plus sign are refused as well, while a single plus sign is accepted (see
    // PortWithPlusSignAndAddressForms).
    for (const auto& c : std::vector<Case>{
             {"127.0.0.1", refused,
              R"(Failed to connect: Os { code: 111, kind: ConnectionRefused, message: "Connection refused" })"},
             {"127.0.0.1", "abc", invalid_port},
             {"127.0.0.1", "70000", invalid_port},
             {"127.0.0.1", " 22", invalid_port},
             {"127.0.0.1", "", invalid_port},
             {"127.0.0.1", "-1", invalid_port},
             {"127.0.0.1", "++22", invalid_port},
         }) {
        for (const char* command : {"connect", "test_ssh"}) {
            const auto answer = call(command, {{"host", c.host}, {"port", c.port}, {"user", "orvo"}, {"pass", "kelp"}});
            ASSERT_FALSE(answer.has_value());
            EXPECT_EQ(answer.error(), c.text) << command << " " << c.port;
            // Both commands write this failure to the diagnostics, unlike a refused login, about
            // which connect stays silent.
            EXPECT_EQ(diag_->err().back(), c.text);
        }
    }
    // test_ssh wrote nothing but its failure lines.
    EXPECT_TRUE(diag_->out().empty());

    // The top-level name .invalid is reserved and never resolves, so this fails at the name
    // lookup.
    const auto unknown =
        call("connect", {{"host", "no-such-device.invalid"}, {"port", "22"}, {"user", "u"}, {"pass", "p"}});
    ASSERT_FALSE(unknown.has_value());
    // The resolver's own number and text (-2 "Name or service not known" with a resolver).
    EXPECT_EQ(unknown.error().rfind("Failed to connect: Os { code: -", 0), 0u) << unknown.error();
    EXPECT_NE(unknown.error().find(", kind: Uncategorized, message: \""), std::string::npos) << unknown.error();

    // No connect above succeeded, so neither a session nor connection values may have been stored.
    auto guard = state_.lock();
    EXPECT_FALSE((*guard)->session);
    EXPECT_FALSE((*guard)->connection);
}

// The resolver would take these as numbers in older notations (zero-padded parts as octal) and
// connect to whatever address they make; the device's own port is given, so that a text let
// through would connect.
TEST_F(Ssh, OlderNumericIpv4FormsAreRefusedWithThePlainForm) {
    const auto refused = [](const std::string& message) {
        return "Failed to connect: Error { kind: InvalidInput, message: \"" + message + "\" }";
    };
    struct Case {
        std::string host, text;
    } cases[] = {
        {"127.000.000.001", refused("127.000.000.001 is not a plain IPv4 address; type it as 127.0.0.1")},
        {"127.0.0.010",
         refused("127.0.0.010 is not a plain IPv4 address; with its leading zeros it could mean 127.0.0.10 or, "
                 "read as octal, 127.0.0.8: type it without leading zeros")},
        {"0177.0.0.1",
         refused("0177.0.0.1 is not a plain IPv4 address; with its leading zeros it could mean 177.0.0.1 or, read "
                 "as octal, 127.0.0.1: type it without leading zeros")},
        {"0300.0.0.1", refused("0300.0.0.1 is not a plain IPv4 address; type it as 192.0.0.1")},
        {"127.1", refused("127.1 is not a plain IPv4 address; type it as 127.0.0.1")},
        {"127.0.1", refused("127.0.1 is not a plain IPv4 address; type it as 127.0.0.1")},
        {"0x7f.0.0.1", refused("0x7f.0.0.1 is not a plain IPv4 address; type it as 127.0.0.1")},
        {"0x7f000001", refused("0x7f000001 is not a plain IPv4 address; type it as 127.0.0.1")},
        {"2130706433", refused("2130706433 is not a plain IPv4 address; type it as 127.0.0.1")},
    };
    for (const auto& c : cases) {
        for (const char* command : {"connect", "test_ssh"}) {
            const auto answer = call(command, {{"host", c.host}, {"port", device_->port_text()}, {"user", "orvo"}, {"pass", "kelp"}});
            ASSERT_FALSE(answer.has_value()) << command << " " << c.host;
            EXPECT_EQ(answer.error(), c.text) << command;
        }
    }
    // The data folder is new for each test, so a missing file shows that no spelling got as far as
    // having a host key recorded.
    EXPECT_FALSE(std::filesystem::exists(known_hosts_path())) << "no key was recorded under any of them";
    // The plain form connects to the same port, so the refusals above came from the spelling and
    // not from the device.
    EXPECT_EQ(call("connect", endpoint("kelp")), Answer(json("SSH Session Created")));
}

TEST_F(Ssh, PortWithPlusSignAndAddressForms) {
    // A plus sign before the port is accepted; a bracketed IPv6 address is taken as it stands.
    auto answer = call("connect", {{"host", "127.0.0.1"}, {"port", std::string("+").append(device_->port_text())}, {"user", "orvo"},
                                   {"pass", "kelp"}});
    EXPECT_EQ(answer, Answer(json("SSH Session Created")));
    answer = call("connect", {{"host", "[::1]"}, {"port", std::to_string(test::unused_port())}, {"user", "orvo"},
                              {"pass", "kelp"}});
    ASSERT_FALSE(answer.has_value());
    // An Os error shows that the bracketed address passed the input checks and reached the system.
    // Its number is left open, since a machine without IPv6 reports another one than a machine
    // that refuses the port.
    EXPECT_EQ(answer.error().rfind("Failed to connect: Os { code: ", 0), 0u) << answer.error();
}

TEST_F(Ssh, NoSessionYet) {
    for (const char* command : {"disconnect", "send_ssh_command"}) {
        // disconnect is given the command argument too and must still answer that there is no
        // session.
        const auto answer = call(command, {{"command", "echo"}});
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), texts::kNoSession);
    }
}

TEST_F(Ssh, ReconnectReplacesTheSession) {
    connect_ok();
    // The temporary guard is released at the end of this statement, so the next connect can take
    // the lock. The pointer is kept for comparison only; it must not be dereferenced once the
    // session is replaced.
    const SshSession* first = (*state_.lock())->session.get();
    connect_ok();
    // Comparing addresses works while the new session is created before the old one is freed;
    // otherwise the allocator could return the same address for both.
    EXPECT_NE((*state_.lock())->session.get(), first);
    EXPECT_EQ(run("echo ok"), "ok\n");
}

TEST_F(Ssh, PoisonedLockRefusesConnectAndKeepsTheState) {
    connect_ok();
    const SshSession* stored = (*state_.lock())->session.get();
    // The guard is destroyed while the exception unwinds the stack, and this poisons the lock. A
    // guard that goes out of scope normally, as in the statement above, does not.
    try {
        auto guard = state_.lock();
        throw std::runtime_error("a handler fails while holding the lock");
    } catch (const std::runtime_error&) {
    }
    const auto answer = call("connect", endpoint());
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), texts::kPoisoned);
    // The state is read in spite of the poisoning, to show that the refused connect left the same
    // session in place.
    EXPECT_EQ(state_.lock_even_if_poisoned()->session.get(), stored);
}

using Concurrency = test::DeviceTest;

TEST_F(Concurrency, RemoteCommandsNeverOverlap) {
    connect_ok();
    // Each command prints its start and end time; the two intervals must not intersect.
    const json args = {{"command", "date +%s%N; sleep 0.7; date +%s%N"}};
    std::vector<std::future<Answer>> answers;
    // launch::async gives each call its own thread. A deferred call would start only at its get(),
    // one after the other, and the test could not fail. The futures are declared after args and
    // their destructors wait, so args outlives both threads even if an ASSERT returns early.
    for (int i = 0; i < 2; ++i)
        answers.push_back(std::async(std::launch::async, [&] { return call("send_ssh_command", args); }));
    std::vector<std::pair<long long, long long>> spans;
    for (auto& f : answers) {
        const auto answer = f.get();
        ASSERT_TRUE(answer.has_value()) << answer.error();
        // Seconds followed by nine digits of nanoseconds make a 19-digit number, which still fits
        // in a long long.
        std::istringstream in((*answer)["stdout"].get<std::string>());
        long long start = 0, end = 0;
        in >> start >> end;
        spans.emplace_back(start, end);
    }
    // Either call may get the lock first, so both orders pass: one interval must end no later than
    // the other begins.
    EXPECT_TRUE(spans[0].second <= spans[1].first || spans[1].second <= spans[0].first);
}

// connect waiting for a running command: race_test.cpp (WaitsForARunningCommand).

using TestSsh = test::DeviceTest;

TEST_F(TestSsh, AnswersIpAddrShowAndLeavesTheStateAlone) {
    connect_ok();
    const auto answer = call("test_ssh", endpoint());
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_NE(answer->get<std::string>().find("lo"), std::string::npos);
    const auto out = diag_->out();
    // out[0] is the "Authenticated!" of connect_ok(); the lines of test_ssh start at index 1. The
    // size is asserted first because the indexes below would otherwise run past the end.
    ASSERT_GE(out.size(), 3u);
    EXPECT_EQ(out[1], "Connected to the server!");
    EXPECT_EQ(out[2], "Authenticated!");
    EXPECT_EQ(run("echo still"), "still\n");
}

TEST_F(TestSsh, NonZeroStatusStillAnswersTheOutput) {
    // sandbox/bin comes first on the device's PATH, so a script named ip there is run instead of
    // the real program.
    const auto fake = sandbox() / "bin" / "ip";
    {
        // The inner block closes the stream before the script is used: its text could still sit in
        // the buffer, and Linux can refuse to run a file that is open for writing.
        std::ofstream script(fake);
        script << "#!/bin/sh\necho \"fake $*\"\nexit 3\n";
    }
    std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
    const auto answer = call("test_ssh", endpoint());
    // The device is shared by the whole suite, so the script is removed before any check can end
    // the test; otherwise it would answer the other tests' calls too.
    std::filesystem::remove(fake);
    // The script prints its arguments, which shows that "addr show" was passed. Status 3 does not
    // discard the output here, whereas send_ssh_command answers an error for it.
    EXPECT_EQ(answer, Answer(json("fake addr show\n")));
    EXPECT_EQ(diag_->out(), (std::vector<std::string>{"Connected to the server!", "Authenticated!", "fake addr show", ""}));
    ASSERT_FALSE(diag_->err().empty());
    EXPECT_EQ(diag_->err().back(), "Exited with status 3");  // written without a line break
}

}  // namespace
}  // namespace orvo
