// Trust on first use of host keys: a changed key is refused by connect and test_ssh.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "commands/commands.h"
#include "helpers.h"
#include "ssh/known_hosts.h"

namespace orvo {
namespace {

using namespace std::chrono_literals;

class HostKey : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override { setenv("XDG_DATA_HOME", (folder_.path() / "data").c_str(), 1); }
    test::Device start(const std::filesystem::path& key, const std::string& type, int port = 0) {
        return test::Device({folder_.path() / "sandbox", key, type, port, {}});
    }
    test::TempDir folder_;
    test::DiagCapture diag_;
    AppState state_;
};

TEST_P(HostKey, ChangedKeyIsRefusedAndStateKept) {
    int port = 0;
    {
        // Its own state, so that its sessions are closed before the port is taken again.
        AppState first;
        auto device = start(folder_.path() / "key_a", "ecdsa-sha2-nistp256");
        port = device.port();
        ASSERT_EQ(commands::connect(first, "127.0.0.1", device.port_text(), "orvo", "kelp"),
                  std::string("SSH Session Created"));
        // Known now: a second connect to the same key passes.
        ASSERT_TRUE(commands::connect(first, "127.0.0.1", device.port_text(), "orvo", "kelp").has_value());
    }
    const auto known = test::read_file(known_hosts_path());
    EXPECT_EQ(known.rfind("[127.0.0.1]:" + std::to_string(port) + " ecdsa-sha2-nistp256 ", 0), 0u) << known;

    // The same address now presents another key (of this or of another type).
    auto device = start(folder_.path() / "key_b", GetParam(), port);
    const auto answer = commands::connect(state_, "127.0.0.1", device.port_text(), "orvo", "kelp");
    ASSERT_FALSE(answer.has_value());
    const std::string text = answer.error().text();
    EXPECT_EQ(text.rfind("Host key verification failed: the host key of 127.0.0.1:" + std::to_string(port) +
                             " has changed; the device now presents " + GetParam() + " SHA256:",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find(" instead of ecdsa-sha2-nistp256 SHA256:"), std::string::npos) << text;
    EXPECT_EQ(diag_.err().back(), text);
    EXPECT_FALSE((*state_.lock())->session);
    EXPECT_FALSE((*state_.lock())->connection);
    EXPECT_EQ(test::read_file(known_hosts_path()), known);

    // test_ssh checks the key the same way.
    const auto tested = commands::test_ssh("127.0.0.1", device.port_text(), "orvo", "kelp");
    ASSERT_FALSE(tested.has_value());
    EXPECT_EQ(tested.error(), text);
}

// A device is known under its name in any spelling, as OpenSSH knows it: a changed key is not
// a first contact because the name was typed in capitals this time.
class HostKeyNames : public HostKey {};

TEST_F(HostKeyNames, ANameInAnotherCaseIsTheSameDevice) {
    auto device = start(folder_.path() / "key_a", "ecdsa-sha2-nistp256");
    const std::string port = device.port_text();
    const std::string other = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIO8y4yL4+M1uZPQe3S1yg7F8Fd8o4lrGBSENouFmYH5Z";
    std::filesystem::create_directories(known_hosts_path().parent_path());
    std::ofstream(known_hosts_path()) << "[localhost]:" + port + " " + other + "\n";

    const auto refused = commands::connect(state_, "LOCALHOST", port, "orvo", "kelp");
    ASSERT_FALSE(refused.has_value());
    const std::string text = refused.error().text();
    const std::string presents = "has changed; the device now presents ecdsa-sha2-nistp256 ";
    ASSERT_NE(text.find("Host key verification failed: the host key of LOCALHOST:" + port + " " + presents), std::string::npos)
        << text;
    const auto at = text.find(presents) + presents.size();
    const std::string fingerprint = text.substr(at, text.find(' ', at) - at);

    // Trusted under another spelling: one entry, in lower case, in place of the old one.
    EXPECT_EQ(commands::trust_host_key("LocalHost", port, fingerprint), std::string("Host key trusted"));
    const std::string known = test::read_file(known_hosts_path());
    EXPECT_EQ(known.rfind("[localhost]:" + port + " ecdsa-sha2-nistp256 ", 0), 0u) << known;
    EXPECT_EQ(std::count(known.begin(), known.end(), '\n'), 1) << known;
    for (const char* host : {"localhost", "LOCALHOST", "Localhost"})
        EXPECT_EQ(commands::connect(state_, host, port, "orvo", "kelp"), std::string("SSH Session Created")) << host;
    EXPECT_EQ(test::read_file(known_hosts_path()), known);
}

INSTANTIATE_TEST_SUITE_P(KeyTypes, HostKey, ::testing::Values("ecdsa-sha2-nistp256", "ssh-ed25519"));

}  // namespace
}  // namespace orvo
