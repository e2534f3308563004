// Key and agent login against Debian's OpenSSH sshd with password logins off: keys made by
// ssh-keygen in each format, plain and encrypted, and an ssh-agent started here with eight
// keys of which only the last is authorised (OpenSSH's MaxAuthTries stays at its default, 6).
// Needs root, as the servers do.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/task_pool.h"
#include "bridge/dispatcher.h"
#include "commands/commands.h"
#include "core/app_state.h"
#include "peers.h"
#include "settings/settings.h"
#include "ssh/known_hosts_file.h"

namespace orvo {
namespace {

using test::shell;

// One OpenSSH sshd with PasswordAuthentication no, per suite.
struct KeyOnlyServer {
    // state is initialised from dir, so dir must be declared first. Members are destroyed only
    // after the destructor body, so the stop script still finds its folder.
    test::TempDir dir;
    std::filesystem::path state = dir.path() / "server";
    std::string port, user, pass;
    KeyOnlyServer() {
        // sshd reads the authorised keys as the device's user, who must reach the file.
        std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
        // The script's output is split at whitespace into port, user and password. If it prints
        // nothing, the three strings stay empty, and SetUp takes an empty port as a failed start.
        std::istringstream endpoint(shell(std::string(ORVO_SERVERS_SCRIPT) + " start openssh-keyonly " + state.string()));
        endpoint >> port >> user >> pass;
    }
    ~KeyOnlyServer() { shell(std::string(ORVO_SERVERS_SCRIPT) + " stop " + state.string() + " >/dev/null 2>&1"); }
    // Keys are appended and never taken out, so a key authorised by one test stays accepted for
    // the rest of the suite. A test that needs a refusal must use a key name that is not
    // authorised anywhere. The temporary stream closes at the end of the statement, so the file is
    // complete before the next login.
    void authorise(const std::string& key) {
        std::ofstream(state / "authorized_keys", std::ios::app) << test::read_file(key + ".pub");
    }
    // The log grows over the whole suite. A test that cares about new entries has to compare
    // counts taken before and after its own logins.
    std::string log() const { return test::read_file(state / "server.log"); }
};

// "SHA256:…" of a public key file, as ssh-add -l and ssh-keygen -l print it.
std::string fingerprint_of(const std::string& public_key) {
    // For a line such as "256 SHA256:abc name (ED25519)" this cuts out "SHA256:abc", up to the
    // next space. Without "SHA256:" in the line, start is npos and substr throws
    // std::out_of_range, which fails the test.
    const std::string line = shell("ssh-keygen -lf " + public_key);
    const auto start = line.find("SHA256:");
    return line.substr(start, line.find(' ', start) - start);
}

// The search resumes one character after each hit, so overlapping matches count: "aa" is found
// twice in "aaa".
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The server and the key folder are shared by the suite, while the data folder, the session state
// and the settings are new for each test. Sessions and saved data therefore do not pass from one
// test to the next, but authorised keys and log entries do.
class KeyLogin : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Without root both pointers stay null. SetUp then skips each test, and deleting the null
        // pointers at the end does nothing.
        if (::geteuid() != 0) return;
        server_ = new KeyOnlyServer;
        keys_ = new test::TempDir;
    }
    static void TearDownTestSuite() {
        delete server_;
        delete keys_;
        server_ = nullptr;
        keys_ = nullptr;
    }
    void SetUp() override {
        // GTEST_SKIP returns from SetUp, so this check has to come before server_ is dereferenced
        // below.
        if (::geteuid() != 0) GTEST_SKIP() << "Debian's servers need root";
        ASSERT_FALSE(server_->port.empty()) << "sshd did not start";
        env_.set("XDG_DATA_HOME", (data_.path() / "data").c_str());
    }
    // A key made by ssh-keygen in the suite's key folder.
    static std::string keygen(const std::string& name, const std::string& options) {
        // A key is generated once for each name. A second call with the same name returns the
        // existing file whatever its options say, so a name must go with one set of options.
        const std::string path = (keys_->path() / name).string();
        if (!std::filesystem::exists(path))
            shell("ssh-keygen -q " + options + " -C " + name + " -f " + path + " </dev/null >/dev/null 2>&1");
        return path;
    }
    std::expected<std::string, CommandError> connect_key(const std::string& key, const std::string& passphrase) {
        return commands::connect_key(state_, "127.0.0.1", server_->port, server_->user, key, passphrase);
    }
    // Output and error text come back as the same kind of string, so a test can compare a refusal
    // and an answer alike. The output keeps its final newline, hence the "\n" in the expected
    // values.
    std::string run(const std::string& command) {
        auto answer = commands::send_ssh_command(state_, settings_, command);
        return answer ? answer->output : answer.error().text();
    }

    static KeyOnlyServer* server_;
    static test::TempDir* keys_;
    test::TempDir data_;
    test::ScopedEnv env_;
    AppState state_;
    Settings settings_;
    test::DiagCapture diag_;
};
KeyOnlyServer* KeyLogin::server_ = nullptr;
test::TempDir* KeyLogin::keys_ = nullptr;

// Each row makes a key, authorises it, logs in and runs a command. The encrypted ones are then
// tried with a wrong and with an empty passphrase, which must give two different messages.
TEST_F(KeyLogin, EachKindOfKeyLogsInWithItsPassphraseAndNotWithAWrongOne) {
    struct Case {
        const char* name;
        const char* options;
        const char* passphrase;
    };
    // Rows with -m PEM use the older PEM container, the others the OpenSSH format. An empty
    // passphrase marks a plain key and switches off the wrong-passphrase checks below.
    const Case cases[] = {
        {"ed25519-pp", "-t ed25519 -N 'pass phrase 1'", "pass phrase 1"},
        {"ecdsa-pp", "-t ecdsa -N 'pass phrase 2'", "pass phrase 2"},
        {"rsa-pp", "-t rsa -b 2048 -N 'pass phrase 3'", "pass phrase 3"},
        {"rsa-pem-pp", "-t rsa -b 2048 -m PEM -N 'pass phrase 4'", "pass phrase 4"},
        {"ecdsa-pem-pp", "-t ecdsa -m PEM -N 'pass phrase 5'", "pass phrase 5"},
        {"ed25519", "-t ed25519 -N ''", ""},
        {"rsa-pem", "-t rsa -b 2048 -m PEM -N ''", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string key = keygen(c.name, c.options);
        server_->authorise(key);
        const auto answer = connect_key(key, c.passphrase);
        ASSERT_TRUE(answer.has_value()) << answer.error().text();
        EXPECT_EQ(*answer, "SSH Session Created");
        // The placeholder must be filled in before the command runs. Left to the remote shell as
        // an unset variable, it would print only an empty line.
        EXPECT_EQ(run("echo ${CONNECTION_USER}"), server_->user + "\n");
        if (*c.passphrase) {
            EXPECT_EQ(connect_key(key, "wrong").error().text(), "Wrong passphrase for the key file " + key);
            EXPECT_EQ(connect_key(key, "").error().text(),
                      "The key file " + key + " is encrypted: enter its passphrase");
        }
    }
    // RSA signs with SHA-2: OpenSSH 9.2 refuses SHA-1 "ssh-rsa" signatures by default.
    EXPECT_NE(server_->log().find("Accepted publickey for " + server_->user), std::string::npos);
    // The log holds the Ed25519, ECDSA and RSA logins together, so an accepted key alone says
    // nothing about RSA. These two checks look for the RSA key type and for the name of a SHA-2
    // signature.
    EXPECT_NE(server_->log().find("RSA SHA256:"), std::string::npos);
    EXPECT_NE(server_->log().find("rsa-sha2-"), std::string::npos);
    // No passphrase reached the diagnostics.
    for (const auto& line : diag_.err()) EXPECT_EQ(line.find("pass phrase"), std::string::npos) << line;
    // The passphrases in the table are spelt with a space, "pass phrase", while the error messages
    // say "passphrase". The search therefore finds a leaked value and not an ordinary message.
    for (const auto& line : diag_.out()) EXPECT_EQ(line.find("pass phrase"), std::string::npos) << line;
}

// A key login involves no device password, so the placeholder for it has no value until
// set_connection_password supplies one.
TEST_F(KeyLogin, AKeySessionIsGivenThePasswordOfTheConnectionBeforeAnyCommandUsesIt) {
    const std::string key = keygen("ed25519-connpass", "-t ed25519 -N ''");
    server_->authorise(key);
    ASSERT_TRUE(connect_key(key, ""));
    // Refused before anything is sent: never the placeholder empty without a word.
    EXPECT_EQ(run("echo sent > marker-connpass; echo ${CONNECTION_PASS}"),
              "This command uses ${CONNECTION_PASS}: enter the password of the connection");
    // The refused command would have created this marker in its first half, before reaching the
    // placeholder. "none" shows that not even that half ran on the device.
    EXPECT_EQ(run("cat marker-connpass 2>/dev/null || echo none"), "none\n");
    EXPECT_EQ(commands::set_connection_password(state_, "").error().text(),
              "The password of the connection cannot be empty");

    // The value contains an apostrophe and a space, so the echo matches only if both come through
    // the shell unchanged.
    EXPECT_EQ(commands::set_connection_password(state_, "it's s3cret").value(), "Connection password set");
    EXPECT_EQ(run("echo \"${CONNECTION_PASS}\""), "it's s3cret\n");
    // A new login the same way keeps it.
    ASSERT_TRUE(commands::reconnect(state_));
    EXPECT_EQ(run("echo \"${CONNECTION_PASS}\""), "it's s3cret\n");
}

TEST_F(KeyLogin, RefusedKeyAndPasswordAgainstAKeyOnlyDevice) {
    // This key is never passed to authorise, so the server has no line for it whichever tests ran
    // before.
    const std::string stranger = keygen("stranger", "-t ed25519 -N ''");
    EXPECT_EQ(connect_key(stranger, "").error().text(),
              "Authentication failed (username/public key): the device refused the key " + stranger + " for user " +
                  server_->user);
    // A public key chosen instead: answered before any connection.
    EXPECT_EQ(connect_key(stranger + ".pub", "").error().text(),
              "The key file " + stranger + ".pub is a public key: choose the private key beside it (the same name "
                                           "without .pub)");
    // The user and password are those the start script reported, so it is the login method that is
    // refused.
    const auto by_password = commands::connect(state_, "127.0.0.1", server_->port, server_->user, server_->pass);
    ASSERT_FALSE(by_password.has_value());
    EXPECT_EQ(by_password.error().text(), "Authentication failed (username/password)");
    // None of the failed logins may leave a session behind in state_.
    EXPECT_EQ(run("true"), "No SSH session: connect to a device first");
}

TEST_F(KeyLogin, ReconnectAfterARestartOfTheDeviceLogsInWithTheSameKey) {
    const std::string key = keygen("restart", "-t ecdsa -N 'pass phrase 6'");
    server_->authorise(key);
    ASSERT_TRUE(connect_key(key, "pass phrase 6").has_value());

    // The device goes down: the daemon and the processes of its connections (they outlive it).
    std::string daemon = shell("cat " + (server_->state / "server.pid").string());
    // The output of cat ends in a newline, which would split the shell command below after the
    // PID. If the text is all blanks, npos + 1 is 0 and the whole string is erased.
    daemon.erase(daemon.find_last_not_of(" \n") + 1);
    // The connection processes are looked up while the daemon is still their parent. Were the
    // daemon ended first, they would get another parent and --ppid would not find them.
    shell("for p in $(ps -o pid= --ppid " + daemon + ") $(pgrep -u " + server_->user +
          "); do kill -KILL $p; done; kill " + daemon + "; sleep 0.5");
    std::expected<std::string, CommandError> checked;
    // The loop goes on while the session still answers and stops at the first error. Forty rounds
    // with pauses of 250 ms give 10 seconds, plus the time the checks themselves take.
    for (int i = 0; i < 40 && (checked = commands::check_session(state_, std::chrono::seconds(1))); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    ASSERT_FALSE(checked.has_value()) << "the closed connection was never noticed";
    EXPECT_TRUE(checked.error().text().starts_with("SSH session lost: ")) << checked.error().text();
    // Nothing listens now, so the error must be one of connecting and not of authentication. The
    // failed attempt must also leave the login details in state_, since the reconnect further down
    // relies on them.
    const auto refused = commands::reconnect(state_);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().text().starts_with("Failed to connect: ")) << refused.error().text();

    // The same configuration file brings the server back on the same port, and -E appends to the
    // same log. The pause gives it time to listen before the next login.
    shell("/usr/sbin/sshd -f " + (server_->state / "sshd_config").string() + " -E " +
          (server_->state / "server.log").string() + "; sleep 0.5");
    // No key or passphrase is given here: the encrypted key is opened with what state_ kept from
    // the first login.
    const auto again = commands::reconnect(state_);
    ASSERT_TRUE(again.has_value()) << again.error().text();
    EXPECT_EQ(*again, "SSH Session Created");
    EXPECT_EQ(run("echo back"), "back\n");
}

TEST_F(KeyLogin, DropbearTakesAnEncryptedKeyAndRefusesAWrongPassphrase) {
    test::TempDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    const auto state = dir.path() / "dropbear";
    std::istringstream endpoint(shell(std::string(ORVO_SERVERS_SCRIPT) + " start dropbear " + state.string()));
    // The guard stops Dropbear on every return, including a failed ASSERT. It is declared after
    // dir, so it runs before the folder is removed, and before the port check, so a partly started
    // server is stopped as well.
    struct Stop {
        std::filesystem::path state;
        ~Stop() { shell(std::string(ORVO_SERVERS_SCRIPT) + " stop " + state.string() + " >/dev/null 2>&1"); }
    } stop{state};
    std::string port, user, pass;
    endpoint >> port >> user >> pass;
    ASSERT_FALSE(port.empty()) << "dropbear did not start";
    const std::string key = keygen("dropbear-ed25519", "-t ed25519 -N 'pass phrase 7'");
    // Dropbear reads the user's own authorised keys.
    std::ofstream("/home/" + user + "/.ssh/authorized_keys", std::ios::app) << test::read_file(key + ".pub");
    const auto answer = commands::connect_key(state_, "127.0.0.1", port, user, key, "pass phrase 7");
    // EXPECT instead of ASSERT lets the wrong-passphrase check at the end run even if this login
    // fails. The command needs a session, so it depends on the answer.
    EXPECT_EQ(answer, std::string("SSH Session Created")) << (answer ? "" : answer.error().text());
    if (answer) {
        EXPECT_EQ(run("echo ${CONNECTION_USER}"), user + "\n");
    }
    EXPECT_EQ(commands::connect_key(state_, "127.0.0.1", port, user, key, "wrong").error().text(),
              "Wrong passphrase for the key file " + key);
}

// ssh-agent on a socket of its own, ended by its PID.
class Agent {
public:
    explicit Agent(const std::filesystem::path& socket) : socket_(socket) {
        const std::string out = shell("ssh-agent -s -a " + socket.string());
        const auto at = out.find("SSH_AGENT_PID=");
        // ssh-agent -s prints shell assignments such as "SSH_AGENT_PID=1234; export
        // SSH_AGENT_PID;". The name with its equals sign is 14 characters long, and stoi stops at
        // the semicolon.
        if (at != std::string::npos) pid_ = std::stoi(out.substr(at + 14));
    }
    ~Agent() {
        // pid_ stays -1 if no agent was started. kill(-1, ...) would signal every process this
        // user may signal, and the tests run as root, so the check is essential.
        if (pid_ > 0) ::kill(pid_, SIGTERM);
    }
    void add(const std::string& key) {
        shell("SSH_AUTH_SOCK=" + socket_.string() + " ssh-add -q " + key + " </dev/null >/dev/null 2>&1");
    }
    std::string socket() const { return socket_.string(); }

private:
    std::filesystem::path socket_;
    int pid_ = -1;
};

TEST_F(KeyLogin, AgentFindsTheOnlyAuthorisedOfEightKeysWithoutTooManyFailures) {
    Agent agent(data_.path() / "agent.sock");
    std::vector<std::string> keys;
    // The authorised key is added last, so seven others come before it. Offering all of them on
    // one connection would reach the limit of six failures first.
    for (int i = 1; i <= 8; ++i) {
        keys.push_back(keygen("agent-" + std::to_string(i), "-t ed25519 -N ''"));
        agent.add(keys.back());
    }
    server_->authorise(keys.back());
    const std::string last = fingerprint_of(keys.back() + ".pub");
    env_.set("SSH_AUTH_SOCK", agent.socket().c_str());

    // Other tests write to the same log, so only the difference counts.
    const std::size_t failures_before = count(server_->log(), "Too many authentication failures");
    auto answer = commands::connect_agent(state_, "127.0.0.1", server_->port, server_->user, "");
    ASSERT_TRUE(answer.has_value()) << answer.error().text();
    EXPECT_EQ(answer->message, "SSH Session Created");
    EXPECT_EQ(answer->identity, last);
    EXPECT_EQ(run("echo in"), "in\n");
    EXPECT_EQ(count(server_->log(), "Too many authentication failures"), failures_before);

    // The remembered key goes first: one offer, no refusal. Through the bridge, the answer
    // names the key beside the usual text.
    const std::size_t refusals_before = count(server_->log(), "Failed publickey for " + server_->user);
    // The dispatcher is given the pool, so the pool is declared first and destroyed last.
    TaskPool pool;
    Dispatcher dispatcher(state_, settings_, pool);
    const auto bridged = test::call(dispatcher, "connect_agent",
                                    {{"host", "127.0.0.1"}, {"port", server_->port}, {"user", server_->user},
                                     {"identity", last}});
    pool.join();
    ASSERT_TRUE(bridged.has_value()) << bridged.error();
    EXPECT_EQ(bridged->dump(), R"({"message":"SSH Session Created","identity":")" + last + R"("})");
    // In the agent's own order the seven unauthorised keys would be refused first and raise this
    // count.
    EXPECT_EQ(count(server_->log(), "Failed publickey for " + server_->user), refusals_before);

    // Eight keys, none authorised for this user: two connections, five offers and three.
    const auto reply = commands::connect_agent(state_, "127.0.0.1", server_->port, "nobody-here", last);
    // The remembered key is only tried first and does not limit the search: although it is passed
    // here, the message counts all eight keys.
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().text(),
              "Authentication failed (username/agent): the device refused every key of the SSH agent (8) for user "
              "nobody-here");
}

TEST_F(KeyLogin, AgentErrors) {
    env_.set("SSH_AUTH_SOCK", nullptr);
    EXPECT_EQ(commands::connect_agent(state_, "127.0.0.1", server_->port, server_->user, "").error().text(),
              "No SSH agent: SSH_AUTH_SOCK is not set");
    // This agent runs but is never given a key, which must be told apart from having no agent at
    // all.
    Agent empty(data_.path() / "empty.sock");
    env_.set("SSH_AUTH_SOCK", empty.socket().c_str());
    EXPECT_EQ(commands::connect_agent(state_, "127.0.0.1", server_->port, server_->user, "").error().text(),
              "The SSH agent holds no keys: add one with ssh-add");
}

}  // namespace
}  // namespace orvo
