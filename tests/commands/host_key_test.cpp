// Host keys are known under the device's name in any spelling. A changed key refused by
// connect and test_ssh on every peer: peer_behaviour_test.cpp (the HostKeyChanged rows).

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

class HostKeyNames : public ::testing::Test {
protected:
    void SetUp() override { setenv("XDG_DATA_HOME", (folder_.path() / "data").c_str(), 1); }
    test::Device start(const std::filesystem::path& key, const std::string& type, int port = 0) {
        return test::Device({folder_.path() / "sandbox", key, type, port, {}});
    }
    test::TempDir folder_;
    test::DiagCapture diag_;
    AppState state_;
};

// A device is known under its name in any spelling, as OpenSSH knows it: a changed key is not
// a first contact because the name was typed in capitals this time.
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

}  // namespace
}  // namespace orvo
