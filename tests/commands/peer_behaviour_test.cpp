// How connect, test_ssh and send_ssh_command meet the peers of a technician's field
// (peers.h: the simulated device, Debian's OpenSSH sshd and Dropbear), two tables with a
// column per peer:
// - Misbehaviour: one row per behaviour, one column per operation, with short time limits.
//   The network's faults are acted out by the simulated device's fault front, before its own
//   SSH server or before a real one. Every call must be answered exactly once, and the program
//   must stay usable afterwards. ShippedLimits checks the programs' own limits once.
// - The field: logins, host keys, Abort and the silence limit with the shipped limits. Where
//   a server cannot do what a case asks, the case states what that server does instead.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "commands/command_texts.h"
#include "commands/commands.h"
#include "commands/limits.h"
#include "device_fixture.h"
#include "peers.h"
#include "ssh/known_hosts.h"
#include "ssh/known_hosts_file.h"
#include "ssh/remote_exec.h"

namespace orvo {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr commands::Limits kShort{.handshake = 2s, .test = 2s, .silence = 2s};

using test::kPeers;
using test::Peer;

enum class Op { connect, test_ssh, send };

// What an operation answers. In `text`, $ADDRESS stands for the peer's host:port.
struct Expect {
    enum Kind { output, error, error_prefix, error_pattern, any_error, read_failure } kind;
    // The output for `output`, else the error text, its beginning or a regular expression
    // that matches it whole.
    std::string text;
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
    std::string pass;   // the password connect and test_ssh offer, if not the device's
    std::string known;  // a host key recorded for the device's address in place of its own, if any
};

const std::string kHandshakeFailed = "SSH handshake failed: Error { code: Session(-";
const std::string kTimedOut = "Timed out waiting on socket";
// libssh2's texts when the connection goes away under a read (FIN or reset alike): the read
// itself fails, or the window adjustment the read loop sends to keep the output coming.
const std::string kReadFailed = "transport read";
const std::string kWindowAdjustFailed = "Unable to send transfer-window adjustment packet, deferring";
const std::string kMuchOutput = "head -c 100000000 /dev/zero";  // far more than leaves before a fault

// Keys no peer has, recorded as if the device had presented them before, with their
// fingerprints as ssh-keygen -l shows them.
const std::string kOtherEcdsaKey =
    "ecdsa-sha2-nistp256 AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBOxQ7+kC/OlJlrQnzvHKOYfE0ikHl/d80JfOquBjnGhTBarm0Nppu3xmMYhPNzQQMbDZQuoiKpUhSw1VPUUfk2U=";
const std::string kOtherEd25519Key = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAINGaxiCoOyyVbZooWUJPxgyTB0xvHIzOljJtymeN7VZs";
// The refusal of a changed key, naming the key recorded (type and fingerprint) as the old one.
std::string changed_key(const std::string& recorded) {
    return R"(Host key verification failed: the host key of $ADDRESS has changed; the device now presents \S+ )"
           R"(SHA256:[A-Za-z0-9+/]+ instead of )" +
           recorded +
           R"(\. The connection was refused before the password was sent; trust the new key only if the device )"
           R"(shows the same fingerprint\.)";
}
const std::string kWrongPassword = "Authentication failed (username/password)";

// clang-format off
const std::vector<Row> kRows = {
    {"NotSsh", "http", "", "echo still",
     Expect{Expect::error_prefix, kHandshakeFailed},
     Expect{Expect::error_prefix, kHandshakeFailed},
     Expect{Expect::output, "still\n"},
     Aftermath::untouched, "", ""},
    {"Silent", "silent", "", "echo still",
     Expect{Expect::error, "SSH handshake timed out: no answer from $ADDRESS within 2 seconds", kShort.handshake},
     Expect{Expect::error, "SSH handshake timed out: no answer from $ADDRESS within 2 seconds", kShort.test},
     Expect{Expect::output, "still\n"},
     Aftermath::untouched, "", ""},
    {"SilentCommand", "", "sleep 10", "sleep 8",
     std::nullopt,
     Expect{Expect::error, "Connection test timed out: no answer from $ADDRESS within 2 seconds", kShort.test},
     Expect{Expect::error, kTimedOut, kShort.silence},
     Aftermath::continues, "", ""},
    {"ExitSignal", "exit-signal <b>HUP</b>", "echo \"fake $*\"", "echo hi",
     std::nullopt,
     Expect{Expect::output, "fake addr show\n"},
     Expect{Expect::error, "Command error, terminated by signal <b>HUP</b>"},
     Aftermath::continues, "", ""},
    {"FrozenMidOutput", "freeze", "", kMuchOutput,
     std::nullopt, std::nullopt,
     Expect{Expect::error, kTimedOut, kShort.silence},
     Aftermath::frozen, "", ""},
    {"DroppedMidOutput", "drop", "", kMuchOutput,
     std::nullopt, std::nullopt,
     Expect{Expect::read_failure, kReadFailed},
     Aftermath::lost, "", ""},
    {"ResetMidOutput", "reset", "", kMuchOutput,
     std::nullopt, std::nullopt,
     Expect{Expect::read_failure, kReadFailed},
     Aftermath::lost, "", ""},
    // The login and the host key: refused before anything is stored.
    {"WrongPassword", "", "", "",
     Expect{Expect::error, kWrongPassword},
     Expect{Expect::error, "Failed to authenticate: Error { code: Session(-18), msg: \"" + kWrongPassword + "\" }"},
     std::nullopt,
     Aftermath::untouched, "wrong", ""},
    // The simulated device has an ECDSA key only, so there the type changes too: a change
    // libssh2's own check would not see.
    {"HostKeyChanged", "", "", "",
     Expect{Expect::error_pattern, changed_key("ecdsa-sha2-nistp256 SHA256:V9rsi0jOgmRm8cE3e1ZmxXz1Uz3m2THYJfD464rN4BU")},
     Expect{Expect::error_pattern, changed_key("ecdsa-sha2-nistp256 SHA256:V9rsi0jOgmRm8cE3e1ZmxXz1Uz3m2THYJfD464rN4BU")},
     std::nullopt,
     Aftermath::untouched, "", kOtherEcdsaKey},
    {"HostKeyChangedFromEd25519", "", "", "",
     Expect{Expect::error_pattern, changed_key("ssh-ed25519 SHA256:cJnxuwv\\+7kStAyr6g8pwX9RGDvZy3f\\+GWS9o93xP6IY")},
     Expect{Expect::error_pattern, changed_key("ssh-ed25519 SHA256:cJnxuwv\\+7kStAyr6g8pwX9RGDvZy3f\\+GWS9o93xP6IY")},
     std::nullopt,
     Aftermath::untouched, "", kOtherEd25519Key},
};
// clang-format on

void PrintTo(const Row& row, std::ostream* out) { *out << row.behaviour; }

const std::optional<Expect>& cell(const Row& row, Op op) {
    return op == Op::connect ? row.connect : op == Op::test_ssh ? row.test_ssh : row.send;
}

// Cells that act in the simulated device's own commands (its exit-signal fault, the stand-in
// for `ip` in its sandbox) run on it alone; a real server behind the fault front takes the rest.
bool runs_on(const std::string& peer, const Row& row, Op op) {
    return test::simulated(peer) || !(row.fault.starts_with("exit-signal") || (op == Op::test_ssh && !row.ip.empty()));
}

std::vector<std::tuple<std::string, Row>> column(Op op) {
    std::vector<std::tuple<std::string, Row>> cells;
    for (const auto& peer : kPeers)
        for (const auto& row : kRows)
            if (cell(row, op) && runs_on(peer, row, op)) cells.emplace_back(peer, row);
    return cells;
}

// The simulated device reads its fault modes afresh from this file on every use.
std::filesystem::path fault_file() {
    return std::filesystem::temp_directory_path() / ("orvo-faults-" + std::to_string(getpid()));
}
void set_fault(const std::string& mode) { std::ofstream(fault_file()) << mode << "\n"; }

// The fixture's device with a fault file, and its limits. Before a real server, the device is
// the fault front alone, relaying to that server.
class FaultyDevice : public test::DeviceTest {
protected:
    static void start_peer(const std::string& peer) {
        if (test::simulated(peer)) {
            start_device({{"ORVO_DEVICE_FAULT_FILE", fault_file().string()}});
            return;
        }
        servers_ = std::make_unique<test::TempDir>();
        server_ = std::make_unique<Peer>(peer, "", servers_->path() / peer);
        if (!server_->up()) {
            unavailable_ = server_->failure();  // SetUp fails or skips the cell
            return;
        }
        user_ = server_->user();
        pass_ = server_->pass();
        start_device({{"ORVO_DEVICE_FAULT_FILE", fault_file().string()}, {"ORVO_DEVICE_UPSTREAM", server_->port()}});
    }
    static void stop_peer() {
        DeviceTest::TearDownTestSuite();
        server_.reset();
        servers_.reset();
        user_ = "orvo";
        pass_ = "kelp";
        unavailable_.clear();
    }
    static void SetUpTestSuite() { start_peer("SimulatedDevice"); }
    static void TearDownTestSuite() {
        stop_peer();
        std::filesystem::remove(fault_file());
    }
    void SetUp() override {
        if (!device_) {
            if (test::servers_required()) FAIL() << unavailable_;
            GTEST_SKIP() << unavailable_;
        }
        set_fault("");
        DeviceTest::SetUp();
    }
    void TearDown() override {
        if (!device_) return;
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
    // The program recovers: a new connect works and runs a command. With the shipped limits:
    // what counts here is recovering, and a real server busy with the connection a fault
    // just tore down can take longer than the short limits to open a channel.
    void expect_usable() {
        set_fault("");
        Dispatcher shipped(state_, settings_, pool_);
        const auto connected = test::call(shipped, "connect", endpoint());
        ASSERT_EQ(connected, Answer(nlohmann::json("SSH Session Created")));
        const auto answer = test::call(shipped, "send_ssh_command", {{"command", "echo usable"}});
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_EQ((*answer)["stdout"], "usable\n");
    }
    std::string address() const { return "127.0.0.1:" + device_->port_text(); }

    static inline std::unique_ptr<test::TempDir> servers_;
    static inline std::unique_ptr<Peer> server_;
    static inline std::string unavailable_;
};

class PeerBehaviour : public FaultyDevice, public ::testing::WithParamInterface<std::tuple<std::string, Row>> {
protected:
    PeerBehaviour() { limits_ = kShort; }
    // The peer of the first cell is started here, another when a cell names it.
    static void SetUpTestSuite() {}
    void SetUp() override {
        const std::string& peer = std::get<0>(GetParam());
        if (running_ != peer) {
            stop_peer();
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
        if (const auto at = text.find("$ADDRESS"); at != std::string::npos)
            text.replace(at, 8, expected.kind == Expect::error_pattern ? std::regex_replace(address(), std::regex(R"(\.)"), R"(\.)") : address());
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
            case Expect::error_pattern:
                ASSERT_FALSE(answer.has_value());
                EXPECT_TRUE(std::regex_match(answer.error(), std::regex(text))) << answer.error() << "\ndoes not match\n" << text;
                break;
            case Expect::read_failure:
                // A lost connection is a read failure, never a time limit's answer (the silence
                // limit's text comes in several forms: a bare one, or after the step it stopped).
                ASSERT_FALSE(answer.has_value())
                    << "output of " << (*answer)["stdout"].get_ref<const std::string&>().size()
                    << " bytes was reported as a success";
                EXPECT_TRUE(answer.error() == text || answer.error() == kWindowAdjustFailed) << answer.error();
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
        const std::string recorded = test::read_file(known_hosts_path());
        if (!row.known.empty()) {
            std::ofstream(known_hosts_path()) << "[127.0.0.1]:" << device_->port_text() << " " << row.known << "\n";
        }
        const std::string known = test::read_file(known_hosts_path());
        set_fault(row.fault);
        const json login = endpoint(row.pass.empty() ? std::nullopt : std::optional<std::string>(row.pass));

        if (op == Op::connect) {
            // A failed connect stores nothing, in a program without a session as well.
            AppState fresh;
            Dispatcher other(fresh, settings_, pool_, limits_);
            const auto began = Clock::now();
            const auto answer = test::call(other, "connect", login);
            expect(*row.connect, answer, Clock::now() - began, op);
            EXPECT_FALSE((*fresh.lock())->session);
            EXPECT_FALSE((*fresh.lock())->connection);
        }
        const json args = op == Op::send ? json{{"command", row.command}} : login;
        const auto began = Clock::now();
        auto pending = start(op == Op::connect ? "connect" : op == Op::test_ssh ? "test_ssh" : "send_ssh_command", args);
        const auto answer = pending->get();
        expect(*cell(row, op), answer, pending->answered_at - began, op);
        if (op != Op::send) {
            EXPECT_EQ((*state_.lock())->session.get(), stored);
        }
        if (!row.known.empty()) {
            // Nothing was written over the recorded key, and the refusal was logged.
            EXPECT_EQ(test::read_file(known_hosts_path()), known);
            ASSERT_FALSE(diag_->err().empty());
            EXPECT_EQ(diag_->err().back(), answer ? "" : answer.error());
            std::ofstream(known_hosts_path()) << recorded;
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
                         ::testing::ValuesIn(column(Op::connect)),
                         cell_name);
INSTANTIATE_TEST_SUITE_P(Table, PeerTestSsh,
                         ::testing::ValuesIn(column(Op::test_ssh)),
                         cell_name);
INSTANTIATE_TEST_SUITE_P(Table, PeerSend,
                         ::testing::ValuesIn(column(Op::send)),
                         cell_name);

// The silence limit ends a command that goes quiet, never one whose output keeps flowing.
class Silence : public FaultyDevice {
protected:
    Silence() { limits_ = kShort; }
};

TEST_F(Silence, SilentCommandTimesOutWhileFlowingOutputIsDeliveredWhole) {
    connect_ok();
    EXPECT_EQ(call("send_ssh_command", {{"command", "sleep 3"}}), Answer(std::unexpected(kTimedOut)));
    // Two seconds in all, never more than an eighth of the limit without output.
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
    // TERM's and KILL's wait and the short close: far sooner than the command's own end (30 s)
    // and the silence limit (5 s); how soon exactly is a benchmark's figure.
    EXPECT_LT(Clock::now() - asked, 4500ms);
    set_fault("");
    EXPECT_EQ(run("echo after"), "after\n");
}

// ---- The field ------------------------------------------------------------------------------

std::string entry_name(const Peer& server) { return "[127.0.0.1]:" + server.port(); }

// Each peer and variant starts once per suite, on first use, and stops with the suite.
class Field : public ::testing::TestWithParam<std::string> {
protected:
    static void TearDownTestSuite() {
        peers().clear();
        folder().reset();
    }
    void SetUp() override {
        if (!test::simulated(GetParam()) && ::geteuid() != 0) {
            if (test::servers_required()) FAIL() << GetParam() << ": Debian's servers need root, and this run must start them";
            GTEST_SKIP() << GetParam() << ": Debian's servers need root";
        }
        env_.set("XDG_DATA_HOME", (data_.path() / "data").c_str());
    }
    // This case's peer; variant "" for a stock device, or "rsa" or "kbdint" (see peers.h).
    const Peer& server(const std::string& variant = "") {
        const std::string kind = GetParam() + (variant.empty() ? "" : "-" + variant);
        auto& running = peers()[kind];
        if (!running) {
            if (!folder()) folder() = std::make_unique<test::TempDir>();
            running = std::make_unique<Peer>(GetParam(), variant, folder()->path() / kind);
        }
        // A peer that did not start ends the case with its reason and log (a failure).
        if (!running->up()) throw std::runtime_error(running->failure());
        return *running;
    }
    bool openssh() const { return GetParam() == "OpenSSH"; }
    bool dropbear() const { return GetParam() == "Dropbear"; }
    std::expected<std::string, CommandError> connect(const Peer& device, const std::string& pass) {
        return commands::connect(state_, "127.0.0.1", device.port(), device.user(), pass);
    }
    void connect_ok(const Peer& device) {
        const auto answer = connect(device, device.pass());
        ASSERT_TRUE(answer.has_value()) << answer.error().text();
        ASSERT_EQ(*answer, "SSH Session Created");
    }
    std::string run(const std::string& command) {
        auto answer = commands::send_ssh_command(state_, settings_, command);
        return answer ? answer->output : answer.error().text();
    }
    void write_known_hosts(const std::string& text) {
        std::filesystem::create_directories(known_hosts_path().parent_path());
        std::ofstream(known_hosts_path()) << text;
    }

    test::TempDir data_;
    test::ScopedEnv env_;
    AppState state_;
    Settings settings_;
    test::DiagCapture diag_;

private:
    static std::map<std::string, std::unique_ptr<Peer>>& peers() {
        static std::map<std::string, std::unique_ptr<Peer>> started;
        return started;
    }
    static std::unique_ptr<test::TempDir>& folder() {
        static std::unique_ptr<test::TempDir> state;
        return state;
    }
};

TEST_P(Field, ConnectAndSendOutputStatusAndSignal) {
    const Peer* server = &this->server();
    connect_ok(*server);
    EXPECT_EQ(run("echo out; echo err >&2"), "out\n");
    EXPECT_EQ(run("exit 3"), "Command error, exited with status 3");
    EXPECT_EQ(run("kill -9 $$"), "Command error, terminated by signal KILL");
    const auto tested = commands::test_ssh("127.0.0.1", server->port(), server->user(), server->pass());
    ASSERT_TRUE(tested.has_value()) << tested.error();
    // The device's own key types are recorded as its first key; libssh2 asks for ECDSA first.
    EXPECT_EQ(test::read_file(known_hosts_path()),
              entry_name(*server) + " " + server->public_key("ecdsa") + "\n");
    if (openssh()) {
        // libssh2 1.11 and sshd agree on the strict key exchange (the Terrapin fix).
        EXPECT_NE(server->log().find("will use strict KEX ordering"), std::string::npos);
    }
}

TEST_P(Field, KeyboardInteractiveOnlyDevice) {
    if (dropbear()) {
        // Dropbear has no keyboard-interactive login: with passwords refused it offers only
        // public keys, and the password is refused as wrong.
        const Peer* server = &this->server("kbdint");
        const auto answer = connect(*server, server->pass());
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error().text(), "Authentication failed (username/password)");
        return;
    }
    const Peer* server = &this->server("kbdint");
    connect_ok(*server);
    EXPECT_EQ(run("echo in"), "in\n");
    const auto diag_lines_before = diag_.out().size() + diag_.err().size();
    const auto answer = connect(*server, "wrong");
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().text(), "Authentication failed (username/password)");
    EXPECT_EQ(diag_.out().size() + diag_.err().size(), diag_lines_before) << "connect's failure is silent";
    const auto tested = commands::test_ssh("127.0.0.1", server->port(), server->user(), "wrong");
    EXPECT_EQ(tested, std::unexpected(std::string(
                          "Failed to authenticate: Error { code: Session(-18), msg: \"Authentication failed "
                          "(username/password)\" }")));
    const auto passed = commands::test_ssh("127.0.0.1", server->port(), server->user(), server->pass());
    EXPECT_TRUE(passed.has_value()) << passed.error();
}

TEST_P(Field, RsaOnlyDeviceConnectsAndIsRecordedAsSshKeygenSeesIt) {
    const Peer* server = &this->server("rsa");
    connect_ok(*server);
    EXPECT_EQ(run("echo rsa"), "rsa\n");
    const std::string known = test::read_file(known_hosts_path());
    EXPECT_EQ(known, entry_name(*server) + " " + server->public_key("rsa") + "\n");
    auto keys = known_hosts::keys_for(known, entry_name(*server));
    ASSERT_TRUE(keys.has_value() && keys->size() == 1);
    EXPECT_EQ(known_hosts::fingerprint(keys->front().blob), server->fingerprint("rsa"));
}

// The refusal itself is a row of the table above; here the fingerprint each server shows
// (ssh-keygen's) is the one trust_host_key takes.
TEST_P(Field, ChangedKeyIsTrustedByTheDevicesFingerprint) {
    const Peer* server = &this->server();
    // Recorded for this address: a key the device does not have.
    const std::string other = test::shell("ssh-keygen -q -t ecdsa -N '' -f " + (data_.path() / "other").string() +
                                    " </dev/null >/dev/null 2>&1; cut -d' ' -f1,2 " + (data_.path() / "other.pub").string());
    write_known_hosts(entry_name(*server) + " " + other);
    ASSERT_FALSE(connect(*server, server->pass()).has_value());
    EXPECT_EQ(commands::trust_host_key("127.0.0.1", server->port(), server->fingerprint("ecdsa")),
              std::string("Host key trusted"));
    connect_ok(*server);
}

// A device confirmed by the program under libssh2 1.10 keeps its recorded key: the key type
// already known is asked for, not the one libssh2 would pick first today.
TEST_P(Field, KnownHostsOfTheEarlierProgramStillConnect) {
    const Peer* server = &this->server();
    // Each key type the device has (the simulated device has one).
    for (const std::string& type : server->key_types()) {
        const std::string file = entry_name(*server) + " " + server->public_key(type) + "\n";
        write_known_hosts(file);
        const auto answer = connect(*server, server->pass());
        EXPECT_TRUE(answer.has_value()) << type << ": " << answer.error().text();
        EXPECT_EQ(test::read_file(known_hosts_path()), file) << type;
    }
}

TEST_P(Field, AbortStopsASilentCompoundCommand) {
    const Peer* server = &this->server();
    connect_ok(*server);
    std::promise<void> started;
    bool told = false;
    auto sent = std::async(std::launch::async, [&] {
        return commands::send_ssh_command(state_, settings_, "echo start; sleep 600", [&](std::string) {
            if (!std::exchange(told, true)) started.set_value();
        });
    });
    ASSERT_EQ(started.get_future().wait_for(10s), std::future_status::ready);
    // "start" can arrive before the shell has started the sleep.
    std::string runs;
    for (int i = 0; i < 40 && (runs = server->running("sleep 600")).empty(); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_FALSE(runs.empty()) << "the command runs";

    const auto asked = Clock::now();
    ASSERT_TRUE(commands::cancel_ssh_command(state_).has_value());
    const auto answer = sent.get();
    const auto took = Clock::now() - asked;
    ASSERT_FALSE(answer.has_value());
    if (!dropbear()) {
        // sshd and the simulated device signal the command's process group: the shell and its
        // sleep both end on TERM. The simulated device, a Python process, can take longer than
        // TERM's grace to tell on a loaded machine, and then the KILL that follows ends them.
        if (openssh() || answer.error().text() != texts::kCommandCancelledByKill) {
            EXPECT_EQ(answer.error().text(), texts::kCommandCancelledByTerm);
            EXPECT_LT(took, 4s);  // before the silence limit; the text says TERM did it
        }
        std::string left;
        for (int i = 0; i < 20 && !(left = server->running("sleep 600")).empty(); ++i) std::this_thread::sleep_for(50ms);
        EXPECT_EQ(left, "") << "no process is left behind";
    } else {
        // Dropbear signals the shell alone: the shell ends on TERM, and so does the command as
        // the client sees it, but the sleep it started runs on, as the text says it may.
        EXPECT_EQ(answer.error().text(), texts::kCommandCancelledShellByTerm);
        EXPECT_LT(took, 4s);
        EXPECT_FALSE(server->running("sleep 600").empty());
    }
    EXPECT_EQ(run("echo after"), "after\n");
}

TEST_P(Field, SilenceLimitAnswersAtOnceAndLeavesTheCommandRunning) {
    const Peer* server = &this->server();
    connect_ok(*server);
    // The output comes at once; the 5 s of silence count from it.
    const auto sent = Clock::now();
    std::string output;
    const auto answer = commands::send_ssh_command(state_, settings_, "echo start; sleep 20",
                                                   [&](std::string text) { output += text; });
    const auto quiet = Clock::now() - sent;
    EXPECT_EQ(output, "start\n");
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().text(), "Timed out waiting on socket");
    EXPECT_GE(quiet, 5s);
    EXPECT_LT(quiet, 15s) << "the answer waited for the command's end";
    // The limit never signals: the command goes on, and the session serves the next one.
    EXPECT_FALSE(server->running("sleep 20").empty());
    EXPECT_EQ(run("echo after"), "after\n");
    // Replacing the session frees it at once: the device never answers the close of the
    // channel whose command still runs, and nothing waits for that answer (a real sshd held a
    // new connect for another 5 s here).
    const auto replaced = Clock::now();
    connect_ok(*server);
    EXPECT_LT(Clock::now() - replaced, 3s);
}

// ---- Abort: what the device reports decides the answer ---------------------------------------

struct Aborted {
    std::string output;  // what the command printed, live
    std::expected<commands::CommandResult, CommandError> answer;
    Clock::duration took;  // from the cancel to the answer
};

// Sends `command`, presses Abort once it has printed its first line, and collects the rest.
Aborted abort_after_first_line(AppState& state, const Settings& settings, const std::string& command) {
    std::promise<void> started;
    std::mutex mutex;
    std::string output;
    auto sent = std::async(std::launch::async, [&] {
        return commands::send_ssh_command(state, settings, command, [&](std::string text) {
            std::lock_guard lock(mutex);
            if (output.empty()) started.set_value();
            output += text;
        });
    });
    if (started.get_future().wait_for(10s) != std::future_status::ready) ADD_FAILURE() << "no output from " << command;
    // The shell sets its trap before it prints; the loop is under way a moment later.
    std::this_thread::sleep_for(300ms);
    const auto asked = Clock::now();
    EXPECT_TRUE(commands::cancel_ssh_command(state).has_value());
    auto answer = sent.get();
    const auto took = Clock::now() - asked;
    std::lock_guard lock(mutex);
    return {output, std::move(answer), took};
}

// A command that ends by itself as Abort comes (here: it handles TERM and exits) is answered
// as it ended, its last output included; one that the signal ends keeps what it printed
// before. Dropbear's TERM reaches the shell alone, which is what runs the trap.
TEST_P(Field, AbortAnswersHowTheCommandEnded) {
    const Peer* server = &this->server();
    connect_ok(*server);
    const std::string loop = "echo start; while :; do sleep 0.1; done";
    const struct {
        std::string name, trap;
        std::expected<std::string, std::string> answer;  // the output of a success, or the error
    } cases[] = {
        {"exits with a status", "trap 'echo bye; exit 7' TERM; ", std::unexpected("Command error, exited with status 7")},
        {"exits with success", "trap 'echo bye; exit 0' TERM; ", std::string()},
        {"ends on the signal after printing", "trap 'echo bye; trap - TERM; kill -TERM $$' TERM; ",
         std::unexpected(std::string(dropbear() ? texts::kCommandCancelledShellByTerm : texts::kCommandCancelledByTerm))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Aborted aborted = abort_after_first_line(state_, settings_, c.trap + loop);
        EXPECT_EQ(aborted.output, "start\nbye\n");
        if (c.answer) {
            ASSERT_TRUE(aborted.answer.has_value()) << aborted.answer.error().text();
            EXPECT_EQ(aborted.answer->output, *c.answer);
        } else {
            ASSERT_FALSE(aborted.answer.has_value());
            EXPECT_EQ(aborted.answer.error().text(), c.answer.error());
        }
    }
    EXPECT_EQ(run("echo after"), "after\n");
}

// A command that ignores TERM (its sleep inherits the ignored signal) ends only on KILL, which
// the README puts at about two seconds after Abort; the bound here leaves room for a busy
// machine, the lower one proves TERM was given its grace.
TEST_P(Field, AbortEndsACommandThatIgnoresTermWithKill) {
    const Peer* server = &this->server();
    connect_ok(*server);
    const Aborted aborted = abort_after_first_line(state_, settings_, "trap '' TERM; echo start; while :; do sleep 600; done");
    EXPECT_EQ(aborted.output, "start\n");
    ASSERT_FALSE(aborted.answer.has_value());
    EXPECT_EQ(aborted.answer.error().text(),
              dropbear() ? texts::kCommandCancelledShellByKill : texts::kCommandCancelledByKill);
    EXPECT_GE(aborted.took, std::chrono::milliseconds(kTermGraceMs));
    EXPECT_LT(aborted.took, 10s);
    if (dropbear()) {
        // KILL reached the shell alone: the sleep it started runs on, as the text says it may.
        EXPECT_FALSE(server->running("sleep 600").empty());
    } else {
        std::string left;
        for (int i = 0; i < 20 && !(left = server->running("sleep 600")).empty(); ++i) std::this_thread::sleep_for(50ms);
        EXPECT_EQ(left, "") << "no process is left behind";
    }
    EXPECT_EQ(run("echo after"), "after\n");
}

INSTANTIATE_TEST_SUITE_P(Peers, Field, ::testing::ValuesIn(kPeers),
                         [](const ::testing::TestParamInfo<std::string>& param) { return param.param; });

}  // namespace
}  // namespace orvo
