// Devices behind a gateway: Debian's OpenSSH sshd as the gateway, in front of Dropbear and a
// second OpenSSH as targets, and one sshd that forwards nothing. Needs root, as the servers do.

#include <gtest/gtest.h>

#include <signal.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "commands/commands.h"
#include "core/app_state.h"
#include "peers.h"
#include "settings/settings.h"
#include "ssh/known_hosts.h"

namespace orvo {
namespace {

using test::shell;
using namespace std::chrono_literals;

// One of Debian's servers from servers.sh, stopped when it goes.
struct Server {
    test::TempDir dir;
    // The script gets this same path for start and stop, so it is what ties the destructor to the
    // server started here. The logs and keys read by the methods below lie under it too.
    std::filesystem::path state = dir.path() / "server";
    std::string port, user, pass, said;
    explicit Server(const std::string& kind) {
        // Lets other accounts enter the directory. Server processes that run as another user could
        // not reach their files below it if it were private to root.
        std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
        // Standard error is merged into the output so that a failed start leaves its message in
        // said, which SetUp prints.
        said = shell(std::string(ORVO_SERVERS_SCRIPT) + " start " + kind + " " + state.string() + " 2>&1");
        std::istringstream endpoint(said);
        endpoint >> port >> user >> pass;
        // The script's answer is read as three words, port, user and password. With fewer than
        // three, pass stays empty, and clearing port turns a half-read endpoint into the one sign
        // that SetUp tests.
        if (pass.empty()) port.clear();
    }
    ~Server() { shell(std::string(ORVO_SERVERS_SCRIPT) + " stop " + state.string() + " >/dev/null 2>&1"); }
    std::string log() const { return test::read_file(state / "server.log"); }
    std::string fingerprint(const std::string& type) const {
        // ssh-keygen prints a line such as "256 SHA256:abc root@host (ECDSA)". The part from
        // "SHA256:" up to the next space is kept, here "SHA256:abc", the form the host key
        // messages and trust_host_key use.
        const std::string line = shell("ssh-keygen -lf " + (state / ("host_" + type + ".pub")).string());
        const auto start = line.find("SHA256:");
        return line.substr(start, line.find(' ', start) - start);
    }
    std::string public_key(const std::string& type) const {
        const std::string line = test::read_file(state / ("host_" + type + ".pub"));
        // Cuts the trailing comment: "ecdsa-sha2-nistp256 AAAA root@host" becomes
        // "ecdsa-sha2-nistp256 AAAA". The search starts after the first space, so it ends at the
        // space or newline behind the key itself. The result can follow a name in a known_hosts
        // line.
        return line.substr(0, line.find_first_of(" \n", line.find(' ') + 1));
    }
    std::string client_key() const { return (state / "client_ed25519").string(); }
};

// TCP connections established to a port on 127.0.0.1 (from the gateway, in these tests).
std::size_t connections_to(const std::string& port) {
    // Without a header (-H), each connection is one line, so newlines are the count. Both ends of
    // a loopback connection are sockets on this machine. Filtering on the destination port picks
    // the connecting end alone, so one connection counts as 1, not 2.
    const std::string out = shell("ss -Htn state established '( dport = :" + port + " )'");
    return static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n'));
}

// The processes of a server's user: the gateway's sshd runs one per session as that user.
std::size_t processes_of(const std::string& user) {
    // pgrep prints one PID per line and nothing when no process matches, so a user without
    // processes gives 0.
    const std::string out = shell("pgrep -u " + user);
    return static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n'));
}

// Waits up to `limit` for `done`; whether it came.
template <typename Check>
bool eventually(Check done, std::chrono::milliseconds limit = 10s) {
    // A steady clock keeps the limit right if the system time is changed. The check runs before
    // the deadline is looked at, so it is tried at least once even with a limit of zero, and the
    // wait can overrun by one sleep and one check.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// A fault file for the simulated device, removed when it goes.
struct FaultFile {
    std::filesystem::path path;
    explicit FaultFile(const test::TempDir& dir, const std::string& mode) : path(dir.path() / "faults") { set(mode); }
    // Opening the stream truncates the file, so a new mode replaces the old one. The temporary
    // stream closes at the end of the statement, so the mode is written out before set returns.
    void set(const std::string& mode) const { std::ofstream(path) << mode << "\n"; }
};

// Moves on by one character after a hit, so overlapping matches count: "aa" is found twice in
// "aaa". The tests compare counts of a log phrase taken before and after a step.
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The four servers are started once and shared by the tests, while the state, settings and data
// directory are new for each test. Server logs therefore carry over from one test to the next, and
// tests compare them with a count taken earlier. A gateway opened with open is kept in state_,
// where the following connect finds it.
class ThroughGateway : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Without root the pointers stay null. SetUp skips before it dereferences them, and
        // deleting null in the teardown does nothing.
        if (::geteuid() != 0) return;
        gateway_ = new Server("openssh");
        refusing_ = new Server("openssh-nofwd");
        dropbear_ = new Server("dropbear");
        openssh_ = new Server("openssh-keyonly");
    }
    static void TearDownTestSuite() {
        // Goes through the addresses of the pointers, so that the static members themselves are
        // reset and not copies of them.
        for (Server** server : {&gateway_, &refusing_, &dropbear_, &openssh_}) {
            delete *server;
            *server = nullptr;
        }
    }
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "Debian's servers need root";
        // A fatal failure here keeps the test body from running, so the bodies can rely on four
        // usable endpoints.
        for (const Server* server : {gateway_, refusing_, dropbear_, openssh_})
            ASSERT_FALSE(server->port.empty()) << server->said;
        // Points the application's data at this test's own directory, so host keys recorded by one
        // test are unknown to the next. It has to be set before a command reads or writes
        // known_hosts.
        env_.set("XDG_DATA_HOME", (data_.path() / "data").c_str());
    }
    std::expected<commands::GatewayLogin, CommandError> open(const Server& gateway) {
        return commands::open_gateway(state_, "127.0.0.1", gateway.port, gateway.user, "password", gateway.pass, "", "");
    }
    std::expected<std::string, CommandError> connect(const Server& target) {
        // Names only the target. Whether the connection goes through a gateway depends on what
        // state_ holds: after open it does, and after a disconnect it goes direct.
        return commands::connect(state_, "127.0.0.1", target.port, target.user, target.pass);
    }
    std::string run(const std::string& command) {
        // An error comes back as its text in place of the output. A comparison that fails then
        // shows the reason, and tests can also use run to check for the "No SSH session" message.
        auto answer = commands::send_ssh_command(state_, settings_, command);
        return answer ? answer->output : answer.error().text();
    }
    std::string known_hosts() const { return test::read_file(data_.path() / "data/com.velmora.orvo-support-app/known_hosts"); }
    static std::string alias(const Server& target, const Server& gateway) {
        return "[127.0.0.1]:" + target.port + "@[127.0.0.1]:" + gateway.port;
    }

    static Server* gateway_;
    static Server* refusing_;
    static Server* dropbear_;
    static Server* openssh_;
    // Members are destroyed in reverse order, so state_ goes while the environment and the data
    // directory still exist. Keep these two ahead of it.
    test::TempDir data_;
    test::ScopedEnv env_;
    AppState state_;
    Settings settings_;
    test::DiagCapture diag_;
};
Server* ThroughGateway::gateway_ = nullptr;
Server* ThroughGateway::refusing_ = nullptr;
Server* ThroughGateway::dropbear_ = nullptr;
Server* ThroughGateway::openssh_ = nullptr;

TEST_F(ThroughGateway, CommandsAndABigOutputRunThroughTheGatewayAndItsKeyIsKeptUnderTheGatewaysName) {
    // "direct-tcpip" is the SSH channel type for a forwarded TCP connection. The gateway's log is
    // shared by the suite, so only growth beyond this count shows that this test was forwarded.
    const auto forwards_before = count(gateway_->log(), "direct-tcpip");
    // On an error, value() throws and ends the test here, so the later steps do not run without a
    // gateway.
    ASSERT_EQ(open(*gateway_).value().message, "Gateway Session Created");
    ASSERT_EQ(connect(*dropbear_).value(), "SSH Session Created");
    // The two variables must name the target and not the gateway, although the connection itself
    // is made to the gateway.
    EXPECT_EQ(run("echo through; echo ${CONNECTION_HOST}:${CONNECTION_PORT}"),
              "through\n127.0.0.1:" + dropbear_->port + "\n");
    // 16 MiB: more than any buffer or window on the way holds.
    EXPECT_EQ(run("head -c 16777216 /dev/zero | tr '\\0' a | wc -c; head -c 16777216 /dev/zero | tr '\\0' b").size(),
              std::string("16777216\n").size() + 16777216u);
    EXPECT_GT(count(gateway_->log(), "direct-tcpip"), forwards_before) << "the gateway forwarded nothing";

    // Under the gateway's name only: a direct connection to the same address is another device.
    const std::string hosts = known_hosts();
    // The space closes the name field, so a port that merely begins with the same digits does not
    // match.
    EXPECT_NE(hosts.find(alias(*dropbear_, *gateway_) + " "), std::string::npos) << hosts;
    EXPECT_EQ(hosts.find("[127.0.0.1]:" + dropbear_->port + " "), std::string::npos) << hosts;
    auto via = commands::recorded_host_keys_via("127.0.0.1", dropbear_->port, "127.0.0.1", gateway_->port);
    ASSERT_TRUE(via) << via.error().text();
    EXPECT_EQ(via->name, alias(*dropbear_, *gateway_));
    ASSERT_EQ(via->lines.size(), 1u);
    EXPECT_TRUE(via->lines[0].starts_with(alias(*dropbear_, *gateway_) + " "));
    // A device without a recorded key is no error: the lookup succeeds with an empty list.
    EXPECT_TRUE(commands::recorded_host_keys("127.0.0.1", dropbear_->port).value().lines.empty());
    EXPECT_EQ(commands::recorded_host_keys_via("127.0.0.1", "0", "127.0.0.1", gateway_->port).error().text(),
              "invalid port: 0");

    EXPECT_EQ(commands::check_session(state_, std::chrono::seconds(0)).value(), "SSH session alive");
    EXPECT_EQ(commands::disconnect(state_).value(), "SSH Session Disconnected");
    // Both hops are closed: the next connect goes direct.
    EXPECT_EQ(run("true"), "No SSH session: connect to a device first");
    // No gateway is opened before this connect. The key now appearing under the plain name shows
    // that the connection was direct.
    ASSERT_EQ(connect(*dropbear_).value(), "SSH Session Created");
    EXPECT_NE(known_hosts().find("[127.0.0.1]:" + dropbear_->port + " "), std::string::npos);
}

TEST_F(ThroughGateway, AKeyLoginReachesAKeyOnlyTargetAndReconnectOpensTheGatewayAgain) {
    ASSERT_TRUE(open(*gateway_));
    auto key = commands::connect_key(state_, "127.0.0.1", openssh_->port, openssh_->user, openssh_->client_key(), "");
    ASSERT_TRUE(key) << key.error().text();
    EXPECT_EQ(run("echo key"), "key\n");

    // The gateway kept for the next connect goes; the session keeps its own hold on it.
    EXPECT_EQ(commands::close_gateway(state_).value(), "Gateway Session Closed");
    EXPECT_EQ(run("echo still"), "still\n");
    // Closing when no gateway is kept gives the same answer as the first close, so callers need
    // not know whether there is one.
    EXPECT_EQ(commands::close_gateway(state_).value(), "Gateway Session Closed");

    // Counted after the first connect, so that only a forward made by reconnect can raise it.
    const auto forwards = count(gateway_->log(), "direct-tcpip");
    // Takes no address or login. Both closes above have dropped the gateway kept for the next
    // connect, so reconnect has to use what was kept with the session.
    auto again = commands::reconnect(state_);
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(run("echo again"), "again\n");
    EXPECT_GT(count(gateway_->log(), "direct-tcpip"), forwards) << "reconnect did not go through the gateway";
}

TEST_F(ThroughGateway, AGatewayThatForwardsNothingAndBadCallsGetClearErrors) {
    // Logging in to this gateway works; the refusal only shows when connect asks for the forward.
    ASSERT_TRUE(open(*refusing_));
    EXPECT_EQ(connect(*dropbear_).error().text(),
              "Failed to connect: the gateway 127.0.0.1:" + refusing_->port + " refused to forward to 127.0.0.1:" +
                  dropbear_->port + " (AllowTcpForwarding may be off)");
    EXPECT_EQ(commands::close_gateway(state_).value(), "Gateway Session Closed");

    EXPECT_EQ(commands::open_gateway(state_, "127.0.0.1", gateway_->port, gateway_->user, "telepathy", "", "", "")
                  .error()
                  .text(),
              "invalid login method: telepathy (password, key or agent)");
    EXPECT_EQ(commands::open_gateway(state_, "127.0.0.1", gateway_->port, gateway_->user, "password", "wrong", "", "")
                  .error()
                  .text(),
              "Authentication failed (username/password)");
    // A target the gateway cannot reach: nothing listens there.
    ASSERT_TRUE(open(*gateway_));
    // Only the start of the message is compared, as the reason after the colon is left open. The
    // wording must differ from the refusal above: here the gateway is willing to forward but finds
    // no listener.
    const auto unreachable = commands::connect(state_, "127.0.0.1", "1", "nobody", "x");
    ASSERT_FALSE(unreachable);
    EXPECT_TRUE(unreachable.error().text().starts_with("Failed to connect: the gateway 127.0.0.1:" + gateway_->port +
                                                       " could not reach 127.0.0.1:1: "))
        << unreachable.error().text();
}

TEST_F(ThroughGateway, AChangedTargetKeyBehindTheGatewayIsRefusedThenTrustedThroughIt) {
    // The target's entry under the gateway's name holds another device's ECDSA key.
    std::filesystem::create_directories(data_.path() / "data/com.velmora.orvo-support-app");
    // Written before the first connect. The gateway's key is a well-formed key of the type the
    // target presents, so the mismatch lies in the key itself and not in its type or format.
    std::ofstream(data_.path() / "data/com.velmora.orvo-support-app/known_hosts")
        << alias(*dropbear_, *gateway_) << " " << gateway_->public_key("ecdsa") << "\n";
    ASSERT_TRUE(open(*gateway_));
    const auto refused = connect(*dropbear_);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text().starts_with("Host key verification failed: the host key of 127.0.0.1:" +
                                                   dropbear_->port + " has changed; the device now presents "
                                                   "ecdsa-sha2-nistp256 " + dropbear_->fingerprint("ecdsa")))
        << refused.error().text();

    // This is the fingerprint of the key on record, not of the one the target presents, so it must
    // be turned down. The 22 characters compared are exactly the length of "Host key not trusted:
    // ".
    EXPECT_EQ(commands::trust_host_key(state_, "127.0.0.1", dropbear_->port, gateway_->fingerprint("ecdsa"))
                  .error()
                  .text()
                  .substr(0, 22),
              "Host key not trusted: ");
    EXPECT_EQ(commands::trust_host_key(state_, "127.0.0.1", dropbear_->port, dropbear_->fingerprint("ecdsa")).value(),
              "Host key trusted");
    // The gateway is not opened again: it stayed in state_ through the refused connect and both
    // trust calls.
    ASSERT_EQ(connect(*dropbear_).value(), "SSH Session Created");
    // The direct name was never written.
    EXPECT_EQ(known_hosts().find("[127.0.0.1]:" + dropbear_->port + " "), std::string::npos);
}

// An ssh-agent of the test's own on a private socket, holding the given keys; ended by its PID.
struct Agent {
    // Declared before socket, whose initializer needs the directory's path.
    test::TempDir dir;
    std::string socket = (dir.path() / "agent.sock").string();
    std::string pid;
    explicit Agent(const std::vector<std::string>& keys) {
        const std::string said = shell("ssh-agent -s -a " + socket + " 2>&1");
        const auto at = said.find("SSH_AGENT_PID=");
        // ssh-agent -s prints shell code such as "SSH_AGENT_PID=4242; export SSH_AGENT_PID;". The
        // name with its equals sign is 14 characters long, so the digits start at at + 14. The
        // semicolon is at at + 18, and 18 - 14 gives the length 4.
        if (at != std::string::npos) pid = said.substr(at + 14, said.find(';', at) - at - 14);
        // The variable is set for this one ssh-add command only. A test that wants its own process
        // to use the agent has to set it itself.
        for (const auto& key : keys) shell("SSH_AUTH_SOCK=" + socket + " ssh-add " + key + " 2>/dev/null");
    }
    ~Agent() {
        // An empty pid means the agent did not start; std::stoi would throw on it.
        if (!pid.empty()) ::kill(std::stoi(pid), SIGTERM);
    }
};

TEST_F(ThroughGateway, EachLoginMethodOfTheGatewayReachesTheTarget) {
    Agent agent({gateway_->client_key()});
    ASSERT_FALSE(agent.pid.empty()) << "ssh-agent did not start";
    env_.set("SSH_AUTH_SOCK", agent.socket.c_str());
    // The second field of the ssh-keygen line is the fingerprint. The output still ends in a
    // newline, which is cut off where the agent case is built.
    const std::string agent_key = shell("ssh-keygen -lf " + gateway_->client_key() + ".pub | cut -d' ' -f2");
    struct Case {
        std::string method, secret, key_file, identity;
    };
    for (const Case& c : {Case{"password", gateway_->pass, "", ""}, Case{"key", "", gateway_->client_key(), ""},
                          Case{"agent", "", "", agent_key.substr(0, agent_key.find('\n'))}}) {
        SCOPED_TRACE(c.method);
        auto opened = commands::open_gateway(state_, "127.0.0.1", gateway_->port, gateway_->user, c.method, c.secret,
                                             c.key_file, "");
        ASSERT_TRUE(opened) << opened.error().text();
        EXPECT_EQ(opened->message, "Gateway Session Created");
        // The agent's key that logged in is answered, to be remembered for the gateway.
        EXPECT_EQ(opened->identity, c.identity);
        ASSERT_EQ(connect(*dropbear_).value(), "SSH Session Created");
        EXPECT_EQ(run("echo " + c.method), c.method + "\n");
        // Ends the round without a session or a kept gateway, so the next login method has to
        // carry the connection by itself.
        EXPECT_EQ(commands::disconnect(state_).value(), "SSH Session Disconnected");
    }
}

TEST_F(ThroughGateway, AbortDuringAConnectToASilentTargetClosesBothHopsAndTheStateIsUsable) {
    // A target that accepts the gateway's forward and never says a word.
    test::TempDir folder;
    std::filesystem::create_directories(folder.path() / "sandbox");
    // The mode is in the file before the device starts, so the device is silent from its first
    // connection.
    const FaultFile faults(folder, "silent");
    test::Device silent({folder.path() / "sandbox", folder.path() / "host_key", "ecdsa-sha2-nistp256", 0,
                         {{"ORVO_DEVICE_FAULT_FILE", faults.path.string()}}});
    // Sessions from earlier tests may still be winding down, so the check at the end asks for no
    // more than this number instead of zero.
    const auto sessions_before = processes_of(gateway_->user);
    ASSERT_TRUE(open(*gateway_));
    // connect blocks while the target says nothing, so it runs on a second thread and leaves this
    // one free to cancel through the same state_.
    auto connecting = std::async(std::launch::async, [&] {
        return commands::connect(state_, "127.0.0.1", silent.port_text(), "orvo", "kelp");
    });
    // Waits until the gateway has connected to the target. An abort sent earlier could hit the
    // connect before the second hop exists, which is not the case tested here.
    ASSERT_TRUE(eventually([&] { return connections_to(silent.port_text()) > 0; })) << "the gateway never forwarded";

    const auto aborted_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(commands::cancel_ssh_command(state_));
    // The wait keeps get() below from blocking on a connect that ignored the abort. The 3 s limit
    // that follows is the actual demand on speed.
    ASSERT_EQ(connecting.wait_for(5s), std::future_status::ready) << "Abort did not end the connect";
    EXPECT_LT(std::chrono::steady_clock::now() - aborted_at, 3s);
    const auto answer = connecting.get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text(), "Connect cancelled: the connection through the gateway 127.0.0.1:" +
                                         gateway_->port + " was closed, and the gateway's session with it");
    // Both hops are gone: the forward to the target and the gateway's session on its host.
    EXPECT_TRUE(eventually([&] { return connections_to(silent.port_text()) == 0; })) << "the target's hop stayed open";
    // The gateway's sshd ends its session process in its own time after the connection closes, so
    // the count is polled.
    EXPECT_TRUE(eventually([&] { return processes_of(gateway_->user) <= sessions_before; }))
        << "the gateway's session stayed open";

    // Usable at once: no session, no gateway kept, and the next gateway and connect work.
    EXPECT_EQ(run("true"), "No SSH session: connect to a device first");
    ASSERT_TRUE(open(*gateway_));
    ASSERT_EQ(connect(*dropbear_).value(), "SSH Session Created");
    EXPECT_EQ(run("echo after abort"), "after abort\n");
}

TEST_F(ThroughGateway, AGatewayLinkThatGoesSilentWhileIdleIsNoticedAsALostSession) {
    // The fault front of the simulated device in front of the gateway's sshd.
    test::TempDir folder;
    std::filesystem::create_directories(folder.path() / "sandbox");
    // Starts without a fault, so that login and the first commands pass through the front
    // unharmed.
    const FaultFile faults(folder, "");
    test::Device front({folder.path() / "sandbox", folder.path() / "front_key", "ecdsa-sha2-nistp256", 0,
                        {{"ORVO_DEVICE_FAULT_FILE", faults.path.string()}, {"ORVO_DEVICE_UPSTREAM", gateway_->port}}});
    // The open helper would use the gateway's own port. Here the login must go to the front, which
    // is given that port as its upstream.
    auto opened = commands::open_gateway(state_, "127.0.0.1", front.port_text(), gateway_->user, "password",
                                         gateway_->pass, "", "");
    ASSERT_TRUE(opened) << opened.error().text();
    ASSERT_EQ(connect(*dropbear_).value(), "SSH Session Created");
    // The shipped 10 s interval scaled down to 1 s, as the direct check's tests do.
    EXPECT_EQ(commands::check_session(state_, 1s).value(), "SSH session alive");
    EXPECT_EQ(run("echo through the front"), "through the front\n");

    // Rewrites the file while the device is running, so the link fails only once the session is up
    // and has answered a check.
    faults.set("freeze-idle");
    const auto frozen_at = std::chrono::steady_clock::now();
    std::expected<std::string, CommandError> answer;
    // The assignment stores the latest answer and the loop ends at the first error. The 20 s limit
    // ends it if checks keep succeeding, and the assertion below then reports that. With a pause
    // of 250 ms, a loss is seen soon after it is declared.
    while ((answer = commands::check_session(state_, 1s)) && std::chrono::steady_clock::now() - frozen_at < 20s)
        std::this_thread::sleep_for(250ms);
    const auto noticed_after = std::chrono::steady_clock::now() - frozen_at;
    ASSERT_FALSE(answer) << "a silent gateway link was never noticed";
    EXPECT_EQ(answer.error().text(),
              "SSH session lost: 127.0.0.1:" + dropbear_->port + " has not answered 3 keepalives in 3 seconds");
    // Three keepalives a second apart unanswered when the fourth is due.
    EXPECT_GE(noticed_after, 2s);
    // With keepalives a second apart the loss is expected after about 4 s. The keepalives do not
    // start in step with the freeze and the loop adds its own pause, so the time is held between
    // bounds and not to one value.
    EXPECT_LE(noticed_after, 10s);
    // The check that reports the loss also leaves the state without a session, so the next command
    // is told to connect first.
    EXPECT_EQ(run("true"), "No SSH session: connect to a device first");
}

}  // namespace
}  // namespace orvo
