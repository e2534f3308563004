// Trust on first use of host keys, and handshakes with peers that do not speak SSH.

#include <gtest/gtest.h>

#include <chrono>

#include "commands/commands.h"
#include "helpers.h"
#include "ssh/known_hosts.h"

namespace orvo {
namespace {

using namespace std::chrono_literals;

class HostKey : public ::testing::TestWithParam<std::string> {
protected:
    // The last argument makes setenv replace the value an earlier test left, since nothing here
    // restores it.
    void SetUp() override { setenv("XDG_DATA_HOME", (folder_.path() / "data").c_str(), 1); }
    // With port 0 the test reads the real port back from the device; a given port lets a second
    // device take over the first one's address.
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
    // Kept whole, both to check the entry now and to compare with the file after the refusal.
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
    // The old type is fixed because the first device used ecdsa-sha2-nistp256 in both runs; only
    // the new type follows the parameter.
    EXPECT_NE(text.find(" instead of ecdsa-sha2-nistp256 SHA256:"), std::string::npos) << text;
    EXPECT_EQ(diag_.err().back(), text);
    EXPECT_FALSE((*state_.lock())->session);
    EXPECT_FALSE((*state_.lock())->connection);
    // The refused key is neither added nor put in place of the stored one.
    EXPECT_EQ(test::read_file(known_hosts_path()), known);

    // test_ssh checks the key the same way.
    const auto tested = commands::test_ssh("127.0.0.1", device.port_text(), "orvo", "kelp");
    ASSERT_FALSE(tested.has_value());
    EXPECT_EQ(tested.error(), text);
}

// The first value keeps the type and changes only the key, so comparing type names alone would not
// pass; the second changes both.
INSTANTIATE_TEST_SUITE_P(KeyTypes, HostKey, ::testing::Values("ecdsa-sha2-nistp256", "ssh-ed25519"));

TEST(Handshake, PeerThatDoesNotSpeakSsh) {
    test::TempDir data;
    setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    test::DiagCapture diag;
    AppState state;
    test::FakeServer http("HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n");
    const auto answer = commands::connect(state, "127.0.0.1", std::to_string(http.port()), "u", "p");
    ASSERT_FALSE(answer.has_value());
    // The prefix stops after the minus sign, so any negative session code passes and the test does
    // not depend on the library's exact number.
    EXPECT_EQ(answer.error().text().rfind("SSH handshake failed: Error { code: Session(-", 0), 0u)
        << answer.error().text();
    EXPECT_FALSE((*state.lock())->session);
}

TEST(Handshake, SilentPeerIsGivenUpAfterTheLimit) {
    test::TempDir data;
    setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    test::DiagCapture diag;
    AppState state;
    test::FakeServer silent("");
    const std::string address = "127.0.0.1:" + std::to_string(silent.port());
    const auto start = std::chrono::steady_clock::now();
    const auto answer = commands::connect(state, "127.0.0.1", std::to_string(silent.port()), "u", "p", 2s);
    // Only an upper bound, well above the 2 second limit, so that a slow machine does not fail the
    // test.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().text(), "SSH handshake timed out: no answer from " + address + " within 2 seconds");

    const auto tested = commands::test_ssh("127.0.0.1", std::to_string(silent.port()), "u", "p", 2s);
    ASSERT_FALSE(tested.has_value());
    EXPECT_EQ(tested.error(), "SSH handshake timed out: no answer from " + address + " within 2 seconds");
}

}  // namespace
}  // namespace orvo
