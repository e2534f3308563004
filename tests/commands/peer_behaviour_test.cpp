// How connect, test_ssh and send_ssh_command meet a peer that misbehaves: one row per
// behaviour, one column per operation, each cell run against every peer in kPeers with short
// time limits. ShippedLimits checks the programs' own limits once. Every call must be
// answered exactly once, and the program must stay usable afterwards.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "commands/command_texts.h"
#include "commands/limits.h"
#include "device_fixture.h"

namespace orvo {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr commands::Limits kShort{.handshake = 2s, .test = 2s, .silence = 1s};

// The peers the table runs against; a new one is a name here and a case in start_peer.
const std::vector<std::string> kPeers = {"SimulatedDevice"};

enum class Op { connect, test_ssh, send };

// What an operation answers. In `text`, $ADDRESS stands for the peer's host:port.
struct Expect {
    enum Kind { output, error, error_prefix, any_error } kind;
    std::string text;  // the output for `output`, else the error text or its beginning
    // A time limit the answer waits for: it comes after most of it, and not long after it.
    std::optional<std::chrono::milliseconds> limit = std::nullopt;
};

// What the session opened before the cell does afterwards.
enum class Aftermath {
    untouched,  // the fault concerns new connections: the stored session runs commands meanwhile
    continues,  // the same session runs the next command
    lost,       // the connection is gone: the next command cannot open a channel
    frozen,     // nothing flows any more, yet a disconnect is answered
};

struct Row {
    std::string behaviour;
    std::string fault;    // the simulated device's fault mode (tests/device/orvo_device.py), or none
    std::string ip;       // a stand-in for the peer's `ip` (test_ssh runs "ip addr show"), or none
    std::string command;  // what send_ssh_command runs
    std::optional<Expect> connect, test_ssh, send;
    Aftermath after;
};

const std::string kHandshakeFailed = "SSH handshake failed: Error { code: Session(-";
const std::string kTimedOut = "Timed out waiting on socket";
const std::string kMuchOutput = "head -c 100000000 /dev/zero";  // far more than leaves before a fault

// clang-format off
const std::vector<Row> kRows = {
    {"NotSsh", "http", "", "echo still",
     Expect{Expect::error_prefix, kHandshakeFailed},
     Expect{Expect::error_prefix, kHandshakeFailed},
     Expect{Expect::output, "still\n"},
     Aftermath::untouched},
    {"Silent", "silent", "", "echo still",
     Expect{Expect::error, "SSH handshake timed out: no answer from $ADDRESS within 2 seconds", kShort.handshake},
     Expect{Expect::error, "SSH handshake timed out: no answer from $ADDRESS within 2 seconds", kShort.test},
     Expect{Expect::output, "still\n"},
     Aftermath::untouched},
    {"SilentCommand", "", "sleep 10", "sleep 8",
     std::nullopt,
     Expect{Expect::error, "Connection test timed out: no answer from $ADDRESS within 2 seconds", kShort.test},
     Expect{Expect::error, kTimedOut, kShort.silence},
     Aftermath::continues},
    {"ExitSignal", "exit-signal <b>HUP</b>", "echo \"fake $*\"", "echo hi",
     std::nullopt,
     Expect{Expect::output, "fake addr show\n"},
     Expect{Expect::error, "Command error, terminated by signal <b>HUP</b>"},
     Aftermath::continues},
    {"FrozenMidOutput", "freeze", "", kMuchOutput,
     std::nullopt, std::nullopt,
     Expect{Expect::error, kTimedOut, kShort.silence},
     Aftermath::frozen},
    {"DroppedMidOutput", "drop", "", kMuchOutput,
     std::nullopt, std::nullopt,
     Expect{Expect::any_error, ""},
     Aftermath::lost},
    {"ResetMidOutput", "reset", "", kMuchOutput,
     std::nullopt, std::nullopt,
     Expect{Expect::any_error, ""},
     Aftermath::lost},
};
// clang-format on

void PrintTo(const Row& row, std::ostream* out) { *out << row.behaviour; }

const std::optional<Expect>& cell(const Row& row, Op op) {
    return op == Op::connect ? row.connect : op == Op::test_ssh ? row.test_ssh : row.send;
}

std::vector<Row> column(Op op) {
    std::vector<Row> rows;
    for (const auto& row : kRows)
        if (cell(row, op)) rows.push_back(row);
    return rows;
}

// The simulated device reads its fault modes afresh from this file on every use.
std::filesystem::path fault_file() {
    return std::filesystem::temp_directory_path() / ("orvo-faults-" + std::to_string(getpid()));
}
void set_fault(const std::string& mode) { std::ofstream(fault_file()) << mode << "\n"; }

// The fixture's device with a fault file, and its limits.
class FaultyDevice : public test::DeviceTest {
protected:
    static void start_peer(const std::string& peer) {
        if (peer == "SimulatedDevice")
            start_device({{"ORVO_DEVICE_FAULT_FILE", fault_file().string()}});
        else
            FAIL() << "no such peer: " << peer;
    }
    static void SetUpTestSuite() { start_peer("SimulatedDevice"); }
    static void TearDownTestSuite() {
        DeviceTest::TearDownTestSuite();
        std::filesystem::remove(fault_file());
    }
    void SetUp() override {
        set_fault("");
        DeviceTest::SetUp();
    }
    void TearDown() override {
        set_fault("");
        std::filesystem::remove(sandbox() / "bin" / "ip");
        DeviceTest::TearDown();
    }
    // Unlike the fixture's, any exit status is accepted: some faults end the command.
    std::string run(const std::string& command) {
        const auto answer = call("send_ssh_command", {{"command", command}});
        if (!answer) return "ERR " + answer.error();
        return (*answer)["stdout"].get<std::string>();
    }
    // The program recovers: a new connect works and runs a command.
    void expect_usable() {
        set_fault("");
        connect_ok();
        EXPECT_EQ(run("echo usable"), "usable\n");
    }
    std::string address() const { return "127.0.0.1:" + device_->port_text(); }
};

class PeerBehaviour : public FaultyDevice, public ::testing::WithParamInterface<std::tuple<std::string, Row>> {
protected:
    PeerBehaviour() { limits_ = kShort; }
    // The peer of the first cell is started here, another when a cell names it.
    static void SetUpTestSuite() {}
    void SetUp() override {
        const std::string& peer = std::get<0>(GetParam());
        if (running_ != peer) {
            DeviceTest::TearDownTestSuite();
            running_ = peer;
            start_peer(peer);
        }
        FaultyDevice::SetUp();
    }
    static void TearDownTestSuite() {
        running_.clear();
        FaultyDevice::TearDownTestSuite();
    }

    void expect(const Expect& expected, const Answer& answer, Clock::duration took, Op op) {
        std::string text = expected.text;
        if (const auto at = text.find("$ADDRESS"); at != std::string::npos) text.replace(at, 8, address());
        switch (expected.kind) {
            case Expect::output:
                ASSERT_TRUE(answer.has_value()) << answer.error();
                EXPECT_EQ(op == Op::send ? (*answer)["stdout"] : *answer, json(text));
                break;
            case Expect::error: EXPECT_EQ(answer, Answer(std::unexpected(text))); break;
            case Expect::error_prefix:
                ASSERT_FALSE(answer.has_value());
                EXPECT_TRUE(answer.error().starts_with(text)) << answer.error();
                break;
            case Expect::any_error:
                ASSERT_FALSE(answer.has_value())
                    << "output of " << (*answer)["stdout"].get_ref<const std::string&>().size()
                    << " bytes was reported as a success";
                EXPECT_FALSE(answer.error().empty());
                break;
        }
        if (expected.limit) {
            EXPECT_GT(took, *expected.limit * 4 / 5);
            EXPECT_LT(took, *expected.limit + 6s);
        }
    }

    // Opens a session on the healthy peer, turns the row's behaviour on, runs the operation,
    // then checks the stored session and that the program recovers.
    void check(Op op) {
        const Row& row = std::get<1>(GetParam());
        connect_ok();
        const SshSession* stored = (*state_.lock())->session.get();
        if (!row.ip.empty()) {
            const auto stand_in = sandbox() / "bin" / "ip";
            std::ofstream(stand_in) << "#!/bin/sh\n" << row.ip << "\n";
            std::filesystem::permissions(stand_in, std::filesystem::perms::owner_all);
        }
        set_fault(row.fault);

        if (op == Op::connect) {
            // A failed connect stores nothing, in a program without a session as well.
            AppState fresh;
            Dispatcher other(fresh, settings_, pool_, limits_);
            const auto began = Clock::now();
            const auto answer = test::call(other, "connect", endpoint());
            expect(*row.connect, answer, Clock::now() - began, op);
            EXPECT_FALSE((*fresh.lock())->session);
            EXPECT_FALSE((*fresh.lock())->connection);
        }
        const json args = op == Op::send ? json{{"command", row.command}} : endpoint();
        const auto began = Clock::now();
        auto pending = start(op == Op::connect ? "connect" : op == Op::test_ssh ? "test_ssh" : "send_ssh_command", args);
        const auto answer = pending->get();
        expect(*cell(row, op), answer, pending->answered_at - began, op);
        if (op != Op::send) {
            EXPECT_EQ((*state_.lock())->session.get(), stored);
        }

        switch (row.after) {
            case Aftermath::untouched:
                // The failed attempts changed nothing: the session opened before still runs commands.
                EXPECT_EQ(run("echo still"), "still\n");
                EXPECT_EQ(test::open_sockets(), 1);
                break;
            case Aftermath::continues:
                set_fault("");
                EXPECT_EQ(run("echo after"), "after\n");
                break;
            case Aftermath::lost: {
                // The lock is free: the next command on the dead session is answered at once.
                const auto next = call("send_ssh_command", {{"command", "echo x"}});
                ASSERT_FALSE(next.has_value());
                EXPECT_TRUE(next.error().starts_with("Failed to create channel: Error { code: Session(-"))
                    << next.error();
                break;
            }
            case Aftermath::frozen: {
                // disconnect on the frozen session is answered too (its message may still fit the
                // socket's buffer, or time out).
                const auto disconnected = call("disconnect");
                if (!disconnected) {
                    EXPECT_TRUE(disconnected.error().starts_with("Failed to disconnect: ")) << disconnected.error();
                }
                break;
            }
        }
        expect_usable();
        // Each released session closed its socket.
        EXPECT_EQ(test::open_sockets(), 1);
        pool_.join();
        EXPECT_EQ(pending->answers.load(), 1);
    }

    static inline std::string running_;
};

std::string cell_name(const ::testing::TestParamInfo<std::tuple<std::string, Row>>& info) {
    return std::get<0>(info.param) + "_" + std::get<1>(info.param).behaviour;
}

class PeerConnect : public PeerBehaviour {};
class PeerTestSsh : public PeerBehaviour {};
class PeerSend : public PeerBehaviour {};

TEST_P(PeerConnect, Answers) { check(Op::connect); }
TEST_P(PeerTestSsh, Answers) { check(Op::test_ssh); }
TEST_P(PeerSend, Answers) { check(Op::send); }

INSTANTIATE_TEST_SUITE_P(Table, PeerConnect,
                         ::testing::Combine(::testing::ValuesIn(kPeers), ::testing::ValuesIn(column(Op::connect))),
                         cell_name);
INSTANTIATE_TEST_SUITE_P(Table, PeerTestSsh,
                         ::testing::Combine(::testing::ValuesIn(kPeers), ::testing::ValuesIn(column(Op::test_ssh))),
                         cell_name);
INSTANTIATE_TEST_SUITE_P(Table, PeerSend,
                         ::testing::Combine(::testing::ValuesIn(kPeers), ::testing::ValuesIn(column(Op::send))),
                         cell_name);

// The silence limit ends a command that goes quiet, never one whose output keeps flowing.
class Silence : public FaultyDevice {
protected:
    Silence() { limits_ = kShort; }
};

TEST_F(Silence, SilentCommandTimesOutWhileFlowingOutputIsDeliveredWhole) {
    connect_ok();
    EXPECT_EQ(call("send_ssh_command", {{"command", "sleep 3"}}), Answer(std::unexpected(kTimedOut)));
    // Two seconds in all, never more than a quarter of the limit without output.
    EXPECT_EQ(run("for i in 1 2 3 4 5 6 7 8; do echo $i; sleep 0.25; done"), "1\n2\n3\n4\n5\n6\n7\n8\n");
    EXPECT_EQ(run("echo after"), "after\n");
}

// The limits the programs ship with, once each: 10 s for connect's handshake and 30 s for the
// whole connection test against a silent peer, 5 s of silence for a command.
using ShippedLimits = FaultyDevice;

TEST_F(ShippedLimits, SilentPeerAndSilentCommand) {
    connect_ok();
    set_fault("silent");
    const auto began = Clock::now();
    // On the stored session, which the fault of new connections leaves alone.
    auto sending = start("send_ssh_command", {{"command", "sleep 8"}});
    // connect runs on the pool while test_ssh blocks the dispatching thread.
    auto connecting = start("connect", endpoint());
    const auto tested = call("test_ssh", endpoint());
    EXPECT_LT(Clock::now() - began, 50s);
    EXPECT_EQ(tested, Answer(std::unexpected("SSH handshake timed out: no answer from " + address() + " within 30 seconds")));
    EXPECT_EQ(connecting->get(),
              Answer(std::unexpected("SSH handshake timed out: no answer from " + address() + " within 10 seconds")));
    EXPECT_LT(connecting->answered_at - began, 25s);
    EXPECT_EQ(sending->get(), Answer(std::unexpected(kTimedOut)));
    EXPECT_GT(sending->answered_at - began, 4s);
    EXPECT_EQ(run("echo still"), "still\n");
    expect_usable();
}

// A device that refuses or ignores the signal request: Abort still closes the channel, and
// says the command may go on running there.
using IgnoredSignals = FaultyDevice;

TEST_F(IgnoredSignals, CancelClosesTheChannelAndSaysSo) {
    connect_ok();
    set_fault("no-signals");
    const auto asked = Clock::now();
    auto sent = start("send_ssh_command", {{"command", "echo start; sleep 30"}});
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(call("cancel_ssh_command"), Answer(nlohmann::json("Cancel requested")));
    EXPECT_EQ(sent->get(), Answer(std::unexpected(std::string(texts::kCommandCancelledIgnored))));
    // TERM's and KILL's wait and the short close, after the half second before the cancel.
    EXPECT_LT(Clock::now() - asked, 2500ms);
    set_fault("");
    EXPECT_EQ(run("echo after"), "after\n");
}

}  // namespace
}  // namespace orvo
