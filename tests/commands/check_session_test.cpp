// The dead-link check of an idle session and reconnect, against the simulated device behind
// its fault front: keepalives that need an answer, counted as OpenSSH's ServerAliveCountMax
// counts them, notice a link that went silent while no command ran.

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "commands/command_texts.h"
#include "device_fixture.h"

namespace orvo {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class CheckSession : public test::DeviceTest {
protected:
    static std::filesystem::path fault_file() {
        return std::filesystem::temp_directory_path() / ("orvo-check-session-" + std::to_string(::getpid()));
    }
    static void SetUpTestSuite() { start_device({{"ORVO_DEVICE_FAULT_FILE", fault_file().string()}}); }
    static void TearDownTestSuite() {
        DeviceTest::TearDownTestSuite();
        std::filesystem::remove(fault_file());
    }
    void SetUp() override {
        set_fault("");
        limits_.keepalive = 1s;  // the shipped 15 s, scaled down
        DeviceTest::SetUp();
    }
    static void set_fault(const std::string& mode) { std::ofstream(fault_file()) << mode << "\n"; }
};

TEST_F(CheckSession, AnIdleLinkThatGoesSilentIsNoticedAndReconnectLogsInAgain) {
    connect_ok();
    // A healthy idle session answers every keepalive, however long it stays idle.
    const auto healthy_until = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < healthy_until) {
        ASSERT_EQ(call("check_session"), Answer(json("SSH session alive")));
        std::this_thread::sleep_for(250ms);
    }
    EXPECT_EQ(run("echo still here"), "still here\n");

    set_fault("freeze-idle");
    const auto frozen_at = std::chrono::steady_clock::now();
    Answer answer;
    while ((answer = call("check_session")).has_value() && std::chrono::steady_clock::now() - frozen_at < 20s)
        std::this_thread::sleep_for(250ms);
    const auto noticed_after = std::chrono::steady_clock::now() - frozen_at;
    ASSERT_FALSE(answer.has_value()) << "a frozen link was never noticed";
    EXPECT_EQ(answer.error(), "SSH session lost: 127.0.0.1:" + device_->port_text() +
                                  " has not answered 3 keepalives in 3 seconds");
    // Three keepalives a second apart unanswered when the fourth is due: 3 to 4 s.
    EXPECT_GE(noticed_after, 2s);
    EXPECT_LE(noticed_after, 10s);
    // The session is gone; nothing is re-run by itself.
    EXPECT_EQ(run("true"), "ERR " + std::string(texts::kNoSession));
    EXPECT_EQ(call("check_session"), Answer(std::unexpected(std::string(texts::kNoSession))));

    set_fault("");
    ASSERT_EQ(call("reconnect"), Answer(json("SSH Session Created")));
    EXPECT_EQ(run("echo ${CONNECTION_USER} again"), "orvo again\n");
}

TEST_F(CheckSession, ReconnectWithoutAnEarlierConnectionAndACheckWhileACommandRuns) {
    EXPECT_EQ(call("reconnect"), Answer(std::unexpected(std::string(texts::kNothingToReconnect))));
    connect_ok();
    const auto started = sandbox() / "started";
    std::filesystem::remove(started);
    auto running = start("send_ssh_command", {{"command", "touch started; sleep 2; echo done"}});
    for (int i = 0; i < 100 && !std::filesystem::exists(started); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(std::filesystem::exists(started)) << "the command never started";
    // The command holds the session: the check answers at once, without waiting for it.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(call("check_session"), Answer(json("SSH session alive")));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    const auto done = running->get();
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_EQ((*done)["stdout"], "done\n");
}

// The shipped interval, once: a keepalive every 10 s and three unanswered when the fourth is
// due, so a link that freezes is noticed 30 to 40 s later, within the 45 s asked of it.
TEST_F(CheckSession, ShippedIntervalNoticesAFrozenLinkWithin45Seconds) {
    limits_.keepalive = commands::kKeepaliveInterval;
    dispatcher_ = std::make_unique<Dispatcher>(state_, settings_, pool_, limits_);
    connect_ok();
    ASSERT_EQ(call("check_session"), Answer(json("SSH session alive")));
    set_fault("freeze-idle");
    const auto frozen_at = std::chrono::steady_clock::now();
    Answer answer;
    while ((answer = call("check_session")).has_value() && std::chrono::steady_clock::now() - frozen_at < 60s)
        std::this_thread::sleep_for(1s);
    const auto noticed_after = std::chrono::steady_clock::now() - frozen_at;
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "SSH session lost: 127.0.0.1:" + device_->port_text() +
                                  " has not answered 3 keepalives in 30 seconds");
    EXPECT_GE(noticed_after, 25s);
    EXPECT_LE(noticed_after, 45s);
}

}  // namespace
}  // namespace orvo
