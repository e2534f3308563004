// A reinstalled device: its new host key is refused until the technician confirms its
// fingerprint with trust_host_key, which rewrites only that device's known_hosts entries.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "commands/commands.h"
#include "helpers.h"
#include "ssh/known_hosts.h"
#include "ssh/known_hosts_file.h"

namespace orvo {
namespace {

// Entries of other hosts (one hashed by ssh-keygen -H) and a comment that must survive.
const std::string kOtherLines =
    "# kept by hand\n"
    "[10.0.0.9]:22 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIO8y4yL4+M1uZPQe3S1yg7F8Fd8o4lrGBSENouFmYH5Z laptop\n"
    "|1|JaUgPkCNcdXx7c3Yd3gi2R630b0=|PzUa0RP30E6fdcP9HLpjRzBFE3M= ssh-ed25519 "
    "AAAAC3NzaC1lZDI1NTE5AAAAIO8y4yL4+M1uZPQe3S1yg7F8Fd8o4lrGBSENouFmYH5Z\n"
    "\n";

// The members stand in the order of the capture groups, since changed_key() fills them by
// position.
struct ChangedKey {
    std::string type, fingerprint, old_type, old_fingerprint;
};

// Reads the keys out of the refusal's fixed form.
std::optional<ChangedKey> changed_key(const std::string& text) {
    // regex_match must cover the whole text, so any change to the refusal's wording gives nullopt
    // here and fails the tests that read keys from it.
    static const std::regex form(
        R"(^Host key verification failed: the host key of \S+ has changed; the device now presents (\S+) )"
        R"((SHA256:[A-Za-z0-9+/]+) instead of (\S+) (SHA256:[A-Za-z0-9+/]+)\. The connection was refused before )"
        R"(the password was sent; trust the new key only if the device shows the same fingerprint\.$)");
    // The matches point into text. Returning them as strings copies them, so a caller may pass a
    // temporary, as the last step of the first test does.
    std::smatch m;
    if (!std::regex_match(text, m, form)) return std::nullopt;
    return ChangedKey{m[1], m[2], m[3], m[4]};
}

// The commands are called directly, without a dispatcher. connect() uses a new AppState each time,
// so what one call leaves for the next is on disk, in known_hosts. Both helpers flatten success
// and error into one text, which lets a test compare either with a plain string.
class TrustHostKey : public ::testing::Test {
protected:
    void SetUp() override { setenv("XDG_DATA_HOME", (folder_.path() / "data").c_str(), 1); }
    // Another key file name gives the device another host key. A restarted device must be given
    // its earlier port, because the port is part of its name in known_hosts.
    std::unique_ptr<test::Device> start(const std::string& key, const std::string& type, int port = 0) {
        return std::make_unique<test::Device>(test::Device::Options{
            folder_.path() / "sandbox", folder_.path() / key, type, port, {{"ORVO_DEVICE_AUTH_LOG", auth_log().string()}}});
    }
    // The device is told to log logins here. While the file does not exist, no password has been
    // offered; a successful login leaves the user's name in it.
    std::filesystem::path auth_log() const { return folder_.path() / "auth.log"; }
    std::string connect(const std::string& port) {
        AppState state;
        const auto answer = commands::connect(state, "127.0.0.1", port, "orvo", "kelp");
        return answer ? *answer : answer.error().text();
    }
    std::string trust(const std::string& port, const std::string& fingerprint) {
        const auto answer = commands::trust_host_key("127.0.0.1", port, fingerprint);
        return answer ? *answer : answer.error().text();
    }
    test::TempDir folder_;
    test::DiagCapture diag_;
};

TEST_F(TrustHostKey, ConfirmedFingerprintReplacesOnlyThatDevicesEntry) {
    std::filesystem::create_directories(known_hosts_path().parent_path());
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // connect reads the file.
    std::ofstream(known_hosts_path()) << kOtherLines;
    auto device = start("key_a", "ecdsa-sha2-nistp256");
    const std::string port = device->port_text();
    const std::string name = "[127.0.0.1]:" + port;
    ASSERT_EQ(connect(port), "SSH Session Created");
    const auto first = test::read_file(known_hosts_path());
    // An unknown device is recorded on its first connect, below the existing lines, which stay as
    // they were byte for byte.
    ASSERT_TRUE(first.starts_with(kOtherLines + name + " ecdsa-sha2-nistp256 ")) << first;
    const auto old_fingerprint = known_hosts::fingerprint(known_hosts::keys_for(first, name)->at(0).blob);

    // Reinstalled: same address, new key (of another type, which libssh2 would not compare).
    device.reset();
    // The first connect logged in and left this file. It has to go, or its absence could not show
    // that the changed key was refused before the password was sent.
    std::filesystem::remove(auth_log());
    device = start("key_b", "ssh-ed25519", std::stoi(port));
    const std::string refused = connect(port);
    const auto changed = changed_key(refused);
    ASSERT_TRUE(changed) << refused;
    EXPECT_EQ(changed->type, "ssh-ed25519");
    EXPECT_EQ(changed->old_type, "ecdsa-sha2-nistp256");
    EXPECT_EQ(changed->old_fingerprint, old_fingerprint);
    EXPECT_FALSE(std::filesystem::exists(auth_log())) << "the password was offered to an unconfirmed key";
    EXPECT_EQ(test::read_file(known_hosts_path()), first);

    // Another fingerprint (the old one, or a typo) changes nothing.
    EXPECT_EQ(trust(port, old_fingerprint), "Host key not trusted: 127.0.0.1:" + port + " now presents ssh-ed25519 " +
                                                changed->fingerprint +
                                                ", not the key that was confirmed; nothing was changed");
    // The fingerprint is compared whole: one with an added = is refused with the same text as the
    // old one.
    EXPECT_EQ(trust(port, changed->fingerprint + "="), trust(port, old_fingerprint));
    EXPECT_EQ(test::read_file(known_hosts_path()), first);
    EXPECT_FALSE(std::filesystem::exists(auth_log()));

    // The fingerprint shown is trusted; the file's mode is kept.
    std::filesystem::permissions(known_hosts_path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(trust(port, changed->fingerprint), "Host key trusted");
    // Trusting a key reads it from the device without logging in, so there is still no log.
    EXPECT_FALSE(std::filesystem::exists(auth_log()));
    const auto trusted = test::read_file(known_hosts_path());
    struct stat info {};
    ASSERT_EQ(stat(known_hosts_path().c_str(), &info), 0);
    // The mask leaves only the permission bits. A file rewritten with default permissions would
    // typically show more than the owner's read and write.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const auto keys = known_hosts::keys_for(trusted, name);
    // A single key under this name means that the old one was removed, even though it was of
    // another type.
    ASSERT_EQ(keys->size(), 1u) << trusted;
    EXPECT_EQ(known_hosts::fingerprint(keys->front().blob), changed->fingerprint);
    EXPECT_TRUE(trusted.starts_with(kOtherLines + name + " ssh-ed25519 ")) << trusted;
    // An equal number of line breaks shows that the entry was replaced, with no line added or
    // lost.
    EXPECT_EQ(std::count(trusted.begin(), trusted.end(), '\n'), std::count(first.begin(), first.end(), '\n'));
    EXPECT_EQ(connect(port), "SSH Session Created");
    // The log was absent until now, so this one line stands for the login of the connect just
    // above.
    EXPECT_EQ(test::read_file(auth_log()), "orvo\n");

    // Changed once more: refused again, naming the key trusted last as the old one.
    device.reset();
    device = start("key_c", "ssh-ed25519", std::stoi(port));
    const auto again = changed_key(connect(port));
    ASSERT_TRUE(again);
    // The comparison is with the key confirmed last, not with the one recorded on the very first
    // connect.
    EXPECT_EQ(again->old_fingerprint, changed->fingerprint);
    EXPECT_NE(again->fingerprint, changed->fingerprint);
    EXPECT_EQ(test::read_file(known_hosts_path()), trusted);
}

TEST_F(TrustHostKey, GarbledFileIsReportedAndLeftAlone) {
    auto device = start("key_a", "ecdsa-sha2-nistp256");
    const std::string port = device->port_text();
    std::filesystem::create_directories(known_hosts_path().parent_path());
    const std::string garbled = "# fine\n[127.0.0.1]:" + port + " ecdsa-sha2-nistp256 not*base64\n";
    std::ofstream(known_hosts_path()) << garbled;
    const std::string expected = "Host key check failed: cannot use " + known_hosts_path().string() +
                                 ": line 2 holds a key that is not valid base64; the file was left as it is";
    EXPECT_EQ(connect(port), expected);
    EXPECT_FALSE(std::filesystem::exists(auth_log()));

    // The device's real fingerprint, so that only the file stands in the way.
    const auto probe_dir = folder_.path() / "probe";
    // In an empty data folder the device counts as unknown, so connect succeeds and records its
    // key there. The folder is switched back before trust(), which has to meet the garbled file.
    setenv("XDG_DATA_HOME", probe_dir.c_str(), 1);
    ASSERT_EQ(connect(port), "SSH Session Created");
    const auto probe = test::read_file(known_hosts_path());
    const auto fingerprint = known_hosts::fingerprint(
        known_hosts::keys_for(probe, "[127.0.0.1]:" + port)->at(0).blob);
    setenv("XDG_DATA_HOME", (folder_.path() / "data").c_str(), 1);

    EXPECT_EQ(trust(port, fingerprint), expected);
    EXPECT_EQ(test::read_file(known_hosts_path()), garbled);
}

TEST_F(TrustHostKey, UnreachableDeviceAnswersConnectsText) {
    const test::RefusingPort refusing;
    const std::string port = refusing.text();
    // trust_host_key has to reach the device before it can compare anything, so the made-up
    // fingerprint plays no part and the failure reads the same as connect's.
    EXPECT_EQ(trust(port, "SHA256:x"), connect(port));
    EXPECT_TRUE(trust(port, "SHA256:x").starts_with("Failed to connect: Os { code: 111, kind: ConnectionRefused"));
    EXPECT_FALSE(std::filesystem::exists(known_hosts_path()));
}

}  // namespace
}  // namespace orvo
