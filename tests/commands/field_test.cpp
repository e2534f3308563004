// The field: Debian's own OpenSSH sshd and Dropbear on 127.0.0.1 (tests/device/servers.sh),
// one server kind per case, each with a user of its own. Where a server cannot do what a case
// asks, the case states what that server does instead. Needs root for the servers.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "commands/commands.h"
#include "helpers.h"
#include "settings/settings.h"
#include "ssh/known_hosts.h"
#include "ssh/known_hosts_file.h"
#include "commands/command_texts.h"

namespace orvo {
namespace {

using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;

const std::string kServers = ORVO_SERVERS_SCRIPT;

// Standard output of a shell command line.
std::string shell(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// One server started by servers.sh, stopped (its user removed) when it goes.
class Server {
public:
    Server(const std::filesystem::path& state, const std::string& kind) : state_(state) {
        std::istringstream endpoint(shell(kServers + " start " + kind + " " + state.string()));
        endpoint >> port_ >> user_ >> pass_;
    }
    ~Server() { shell(kServers + " stop " + state_.string() + " >/dev/null 2>&1"); }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    bool up() const { return !port_.empty() && !user_.empty(); }
    const std::string& port() const { return port_; }
    const std::string& user() const { return user_; }
    const std::string& pass() const { return pass_; }
    // "ssh-rsa AAAA…" of the server's host key of that type, as ssh-keygen wrote it.
    std::string public_key(const std::string& type) const {
        std::string line = test::read_file(state_ / ("host_" + type + ".pub"));
        return line.substr(0, line.find(' ', line.find(' ') + 1));
    }
    std::string fingerprint(const std::string& type) const {
        const std::string line = shell("ssh-keygen -lf " + (state_ / ("host_" + type + ".pub")).string());
        const auto start = line.find("SHA256:");
        return line.substr(start, line.find(' ', start) - start);
    }
    std::string log() const { return test::read_file(state_ / "server.log"); }
    // The user's processes on the device whose command line is `command`.
    std::string running(const std::string& command) const {
        return shell("pgrep -u " + user_ + " -x -f '" + command + "'");
    }

private:
    std::filesystem::path state_;
    std::string port_, user_, pass_;
};

std::string entry_name(const Server& server) { return "[127.0.0.1]:" + server.port(); }

// Each server kind starts once per suite, on first use, and stops with the suite.
class Field : public ::testing::TestWithParam<std::string> {
protected:
    static void TearDownTestSuite() {
        servers().clear();
        folder().reset();
    }
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the field's servers need root";
        env_.set("XDG_DATA_HOME", (data_.path() / "data").c_str());
    }
    // The server of this case's make; "" for the stock device, or "-rsa", "-kbdint", "-nopass".
    const Server& server(const std::string& variant = "") {
        const std::string kind = GetParam() + variant;
        auto& running = servers()[kind];
        if (!running) {
            if (!folder()) folder() = std::make_unique<test::TempDir>();
            running = std::make_unique<Server>(folder()->path() / kind, kind);
        }
        EXPECT_TRUE(running->up()) << kind << " did not start";
        return *running;
    }
    bool openssh() const { return GetParam() == "openssh"; }
    std::expected<std::string, CommandError> connect(const Server& device, const std::string& pass) {
        return commands::connect(state_, "127.0.0.1", device.port(), device.user(), pass);
    }
    void connect_ok(const Server& device) {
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
    static std::map<std::string, std::unique_ptr<Server>>& servers() {
        static std::map<std::string, std::unique_ptr<Server>> started;
        return started;
    }
    static std::unique_ptr<test::TempDir>& folder() {
        static std::unique_ptr<test::TempDir> state;
        return state;
    }
};

TEST_P(Field, ConnectAndSendOutputStatusAndSignal) {
    const Server* server = &this->server();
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

TEST_P(Field, WrongPasswordAnswersTodaysTexts) {
    const Server* server = &this->server();
    const auto answer = connect(*server, "wrong");
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().text(), "Authentication failed (username/password)");
    const auto tested = commands::test_ssh("127.0.0.1", server->port(), server->user(), "wrong");
    EXPECT_EQ(tested, std::unexpected(std::string(
                          "Failed to authenticate: Error { code: Session(-18), msg: \"Authentication failed "
                          "(username/password)\" }")));
}

TEST_P(Field, KeyboardInteractiveOnlyDevice) {
    if (!openssh()) {
        // Dropbear has no keyboard-interactive login: with passwords refused it offers only
        // public keys, and the password is refused as wrong.
        const Server* server = &this->server("-nopass");
        const auto answer = connect(*server, server->pass());
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error().text(), "Authentication failed (username/password)");
        return;
    }
    const Server* server = &this->server("-kbdint");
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
    const Server* server = &this->server("-rsa");
    connect_ok(*server);
    EXPECT_EQ(run("echo rsa"), "rsa\n");
    const std::string known = test::read_file(known_hosts_path());
    EXPECT_EQ(known, entry_name(*server) + " " + server->public_key("rsa") + "\n");
    auto keys = known_hosts::keys_for(known, entry_name(*server));
    ASSERT_TRUE(keys.has_value() && keys->size() == 1);
    EXPECT_EQ(known_hosts::fingerprint(keys->front().blob), server->fingerprint("rsa"));
}

TEST_P(Field, ChangedKeyIsRefusedUntilTrusted) {
    const Server* server = &this->server();
    // Recorded for this address: a key the device does not have.
    const std::string other = shell("ssh-keygen -q -t ecdsa -N '' -f " + (data_.path() / "other").string() +
                                    " </dev/null >/dev/null 2>&1; cut -d' ' -f1,2 " + (data_.path() / "other.pub").string());
    write_known_hosts(entry_name(*server) + " " + other);
    const auto refused = connect(*server, server->pass());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text().rfind("Host key verification failed: the host key of 127.0.0.1:" + server->port() +
                                               " has changed; the device now presents ecdsa-sha2-nistp256 " +
                                               server->fingerprint("ecdsa") + " instead of ecdsa-sha2-nistp256 ",
                                           0),
              0u)
        << refused.error().text();

    EXPECT_EQ(commands::trust_host_key("127.0.0.1", server->port(), server->fingerprint("ecdsa")),
              std::string("Host key trusted"));
    connect_ok(*server);
}

// A device confirmed by the program under libssh2 1.10 keeps its recorded key: the key type
// already known is asked for, not the one libssh2 would pick first today.
TEST_P(Field, KnownHostsOfTheEarlierProgramStillConnect) {
    const Server* server = &this->server();
    for (const std::string type : {"ed25519", "rsa", "ecdsa"}) {
        const std::string file = entry_name(*server) + " " + server->public_key(type) + "\n";
        write_known_hosts(file);
        const auto answer = connect(*server, server->pass());
        EXPECT_TRUE(answer.has_value()) << type << ": " << answer.error().text();
        EXPECT_EQ(test::read_file(known_hosts_path()), file) << type;
    }
}

TEST_P(Field, AbortStopsASilentCompoundCommand) {
    const Server* server = &this->server();
    connect_ok(*server);
    std::promise<void> started;
    bool told = false;
    auto sent = std::async(std::launch::async, [&] {
        return commands::send_ssh_command(state_, settings_, "echo start; sleep 600", [&](std::string) {
            if (!std::exchange(told, true)) started.set_value();
        });
    });
    ASSERT_EQ(started.get_future().wait_for(10s), std::future_status::ready);
    ASSERT_FALSE(server->running("sleep 600").empty()) << "the command runs";

    const auto asked = clock::now();
    ASSERT_TRUE(commands::cancel_ssh_command(state_).has_value());
    const auto answer = sent.get();
    const auto took = clock::now() - asked;
    ASSERT_FALSE(answer.has_value());
    if (openssh()) {
        // sshd signals the command's process group: the shell and its sleep both end on TERM.
        EXPECT_EQ(answer.error().text(), texts::kCommandCancelledByTerm);
        EXPECT_LT(took, 1500ms);
        std::string left;
        for (int i = 0; i < 20 && !(left = server->running("sleep 600")).empty(); ++i) std::this_thread::sleep_for(50ms);
        EXPECT_EQ(left, "") << "no process is left behind";
    } else {
        // Dropbear signals the shell alone: the shell ends on TERM, and so does the command as
        // the client sees it, but the sleep it started runs on.
        EXPECT_EQ(answer.error().text(), texts::kCommandCancelledByTerm);
        EXPECT_LT(took, 1500ms);
        EXPECT_FALSE(server->running("sleep 600").empty());
    }
    EXPECT_EQ(run("echo after"), "after\n");
}

TEST_P(Field, SilenceLimitAnswersAtOnceAndLeavesTheCommandRunning) {
    const Server* server = &this->server();
    connect_ok(*server);
    // The output comes at once; the 5 s of silence count from it.
    const auto sent = clock::now();
    std::string output;
    const auto answer = commands::send_ssh_command(state_, settings_, "echo start; sleep 20",
                                                   [&](std::string text) { output += text; });
    const auto quiet = clock::now() - sent;
    EXPECT_EQ(output, "start\n");
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().text(), "Timed out waiting on socket");
    EXPECT_GE(quiet, 5s);
    EXPECT_LT(quiet, 6s);
    // The limit never signals: the command goes on, and the session serves the next one.
    EXPECT_FALSE(server->running("sleep 20").empty());
    EXPECT_EQ(run("echo after"), "after\n");
}

INSTANTIATE_TEST_SUITE_P(Servers, Field, ::testing::Values("openssh", "dropbear"),
                         [](const ::testing::TestParamInfo<std::string>& param) { return param.param; });

}  // namespace
}  // namespace orvo
