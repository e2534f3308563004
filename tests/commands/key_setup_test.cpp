// The program's own key (made by Debian's ssh-keygen) and setting up key login on a device
// logged in by password: OpenSSH reading the user's ~/.ssh/authorized_keys under
// StrictModes, Dropbear, and an OpenSSH whose sshd reads another file. Needs root, as the
// servers do.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "commands/commands.h"
#include "core/app_state.h"
#include "peers.h"
#include "settings/settings.h"

namespace orvo {
namespace {

using test::shell;

struct Server {
    test::TempDir dir;
    std::filesystem::path state = dir.path() / "server";
    std::string port, user, pass, said;
    explicit Server(const std::string& kind) {
        std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
        // Error output is merged in, so said can explain a failed start in the test's message.
        said = shell(std::string(ORVO_SERVERS_SCRIPT) + " start " + kind + " " + state.string() + " 2>&1");
        std::istringstream endpoint(said);
        endpoint >> port >> user >> pass;
        // Output of fewer than three words leaves pass empty. Clearing port then marks the server
        // as not started, which is what SetUp checks.
        if (pass.empty()) port.clear();
    }
    ~Server() { shell(std::string(ORVO_SERVERS_SCRIPT) + " stop " + state.string() + " >/dev/null 2>&1"); }
    std::filesystem::path home() const { return "/home/" + user; }
};

// The mask drops the file type and keeps the permission, setuid, setgid and sticky bits: 0100600
// becomes 0600. A path that cannot be read gives 0, which matches none of the modes expected here.
unsigned mode_of(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The key data of a public key line.
std::string blob_of(const std::string& line) {
    // In "ssh-ed25519 AAAA name" this is the part between the two spaces. Without a comment the
    // second find gives npos, and the rest of the line is taken.
    const auto start = line.find(' ') + 1;
    return line.substr(start, line.find(' ', start) - start);
}

// The three servers live for the whole suite, so their home folders carry changes from one test to
// the next. The data folder and the session are new for each test.
class KeySetUp : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (::geteuid() != 0) return;
        homekeys_ = new Server("openssh-homekeys");
        dropbear_ = new Server("dropbear");
        elsewhere_ = new Server("openssh");
    }
    static void TearDownTestSuite() {
        // The loop goes over the addresses of the static pointers, so the pointers themselves are
        // reset and not copies of them. Without root they are null, and delete does nothing.
        for (Server** server : {&homekeys_, &dropbear_, &elsewhere_}) {
            delete *server;
            *server = nullptr;
        }
    }
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "Debian's servers need root";
        for (const Server* server : {homekeys_, dropbear_, elsewhere_}) ASSERT_FALSE(server->port.empty()) << server->said;
        env_.set("XDG_DATA_HOME", (data_.path() / "data").c_str());
    }
    // Logs in by password, the kind of session that set_up_key_login requires.
    std::expected<std::string, CommandError> connect(const Server& server) {
        return commands::connect(state_, "127.0.0.1", server.port, server.user, server.pass);
    }
    // A plain key of the test's own, outside the program's folder.
    std::string other_key(const std::string& name) {
        const std::string path = (data_.path() / name).string();
        shell("ssh-keygen -q -t ed25519 -N '' -C " + name + " -f " + path + " </dev/null >/dev/null 2>&1");
        return path;
    }

    static Server* homekeys_;
    static Server* dropbear_;
    static Server* elsewhere_;
    test::TempDir data_;
    test::ScopedEnv env_;
    AppState state_;
    Settings settings_;
    test::DiagCapture diag_;
};
Server* KeySetUp::homekeys_ = nullptr;
Server* KeySetUp::dropbear_ = nullptr;
Server* KeySetUp::elsewhere_ = nullptr;

TEST_F(KeySetUp, TheOwnKeyIsMadeOnceEncryptedAndOnlyItsPassphraseOpensIt) {
    EXPECT_EQ(commands::create_own_key("").error().text(), "The program's own key needs a passphrase");
    auto made = commands::create_own_key("first passphrase");
    ASSERT_TRUE(made) << made.error().text();
    const std::filesystem::path file = made->key_file;
    EXPECT_EQ(file, data_.path() / "data/com.velmora.orvo-support-app/keys/orvo_ed25519");
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(mode_of(file.parent_path()), 0700u);
    EXPECT_TRUE(made->public_key.starts_with("ssh-ed25519 ")) << made->public_key;
    EXPECT_NE(shell("ssh-keygen -lf " + made->key_file + ".pub").find(made->fingerprint), std::string::npos);
    // Encrypted: without its passphrase ssh-keygen cannot read it.
    EXPECT_NE(shell("ssh-keygen -y -P '' -f " + made->key_file + " 2>&1").find("incorrect passphrase"), std::string::npos);

    // A second call with the right passphrase must return the existing key. A newly made one would
    // have another fingerprint and would orphan the lines already placed on devices.
    auto again = commands::create_own_key("first passphrase");
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(again->fingerprint, made->fingerprint);
    // A passphrase that does not fit is an error and must not lead to a replacement key.
    const auto wrong = commands::create_own_key("another passphrase");
    ASSERT_FALSE(wrong);
    EXPECT_TRUE(wrong.error().text().starts_with("The passphrase does not open the program's own key " +
                                                 made->key_file + ": "))
        << wrong.error().text();
    // Both passphrases used here contain this word, so one search covers them.
    for (const auto& line : diag_.err()) EXPECT_EQ(line.find("passphrase"), std::string::npos) << line;
}

TEST_F(KeySetUp, TheKeyIsAddedOnceWithPrivateModesAndProvedByAKeyLogin) {
    auto own = commands::create_own_key("own passphrase");
    ASSERT_TRUE(own) << own.error().text();
    for (const Server* server : {homekeys_, dropbear_}) {
        SCOPED_TRACE(server->said);
        // No ~/.ssh yet: it is made, as the file, for the user alone.
        shell("rm -rf " + (server->home() / ".ssh").string());
        ASSERT_TRUE(connect(*server));
        // The second round meets a file that already holds the key. It must succeed again without
        // adding a line, which the count of 1 below checks.
        for (int time = 0; time < 2; ++time) {
            auto set_up = commands::set_up_key_login(state_, own->key_file, "own passphrase");
            ASSERT_TRUE(set_up) << set_up.error().text();
            EXPECT_EQ(set_up->message, "Key login set up");
            EXPECT_EQ(set_up->fingerprint, own->fingerprint);
        }
        const auto file = server->home() / ".ssh/authorized_keys";
        EXPECT_EQ(mode_of(file.parent_path()), 0700u);
        EXPECT_EQ(mode_of(file), 0600u);
        // Only the key data is counted, so a second line with another comment would be noticed
        // too.
        EXPECT_EQ(count(test::read_file(file), blob_of(own->public_key)), 1u);

        // A separate state has no password session to fall back on, so this login rests on the key
        // alone.
        AppState fresh;
        EXPECT_TRUE(commands::connect_key(fresh, "127.0.0.1", server->port, server->user, own->key_file,
                                          "own passphrase"));
    }
}

TEST_F(KeySetUp, AProofThatFailsRemovesTheLineAndSaysWhy) {
    // This sshd reads the keys from a file of its own, not the user's.
    const std::string key = other_key("elsewhere");
    ASSERT_TRUE(connect(*elsewhere_));
    const auto refused = commands::set_up_key_login(state_, key, "");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text().starts_with("Key login not set up: the device did not accept the key " + key +
                                                   " after its line was added to ~/.ssh/authorized_keys: "))
        << refused.error().text();
    EXPECT_NE(refused.error().text().find("AuthorizedKeysFile"), std::string::npos) << refused.error().text();
    EXPECT_TRUE(refused.error().text().ends_with("; the line was removed again")) << refused.error().text();
    // Only this test uses this server, so once its line is gone the file must be empty.
    EXPECT_EQ(test::read_file(elsewhere_->home() / ".ssh/authorized_keys"), "");

    // A home others may write: OpenSSH's StrictModes refuses every key there (Debian's sshd lets
    // a private group write).
    const std::string strict = other_key("strict");
    // The home is opened up before the set-up, so the line can be written but the key login that
    // should prove it is refused. Login by password still works.
    shell("chmod 0777 " + homekeys_->home().string());
    ASSERT_TRUE(connect(*homekeys_));
    const auto loose = commands::set_up_key_login(state_, strict, "");
    shell("chmod 0755 " + homekeys_->home().string());
    // The mode is put back before this check because a failed ASSERT leaves the test at once, and
    // the other tests share this home.
    ASSERT_FALSE(loose);
    EXPECT_NE(loose.error().text().find(homekeys_->home().string() +
                                        " can be written by its group or by others, which the SSH server refuses "
                                        "(StrictModes); the line was removed again"),
              std::string::npos)
        << loose.error().text();
    // The key's comment is its name, "strict", so this looks for its line alone. Lines from other
    // tests may remain in the file.
    EXPECT_EQ(count(test::read_file(homekeys_->home() / ".ssh/authorized_keys"), "strict"), 0u);

    // Nothing reaches the device for a key pair that cannot log in, nor from a key session.
    EXPECT_TRUE(commands::set_up_key_login(state_, key + ".missing", "").error().text().starts_with(
        "Key login not set up: "));
    const std::string fine = other_key("fine");
    // The same session and server succeed once the mode is restored, so the refusal above came
    // from the open home.
    ASSERT_TRUE(commands::set_up_key_login(state_, fine, ""));
    // The session itself is valid. It is refused for set-up only because it was opened with a key.
    AppState by_key;
    ASSERT_TRUE(commands::connect_key(by_key, "127.0.0.1", homekeys_->port, homekeys_->user, fine, ""));
    EXPECT_EQ(commands::set_up_key_login(by_key, key, "").error().text(),
              "Key login not set up: it is set up from a session logged in by password");
}

}  // namespace
}  // namespace orvo
