// Calls racing each other. Every call must be answered exactly once, and the program, its
// lock and its stored session must stay usable afterwards.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "core/app_state.h"
#include "bridge/dispatcher.h"
#include "device_fixture.h"
#include "settings/settings.h"
#include "base/task_pool.h"

namespace orvo {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

using Race = test::DeviceTest;

TEST_F(Race, InterleavedCallsAreEachAnsweredOnceAndLeaveOneSession) {
    connect_ok();
    std::vector<std::unique_ptr<test::Pending>> all;
    for (int round = 0; round < 4; ++round) {
        std::vector<test::Pending*> calls;
        const auto add = [&](const std::string& name, const json& args = json::object()) {
            all.push_back(start(name, args));
            calls.push_back(all.back().get());
        };
        add("send_ssh_command", {{"command", "sleep 0.3; echo a"}});
        add("connect", endpoint());
        add("send_ssh_command", {{"command", "echo b"}});
        add("connect", endpoint());
        add("disconnect");
        add("send_ssh_command", {{"command", "echo c"}});
        add("login");
        for (auto* c : calls) EXPECT_NE(c->get(), Answer(std::unexpected("no answer")));
        // Both connects succeed; which one stays stored depends on who took the lock last.
        EXPECT_EQ(calls[1]->get(0s), Answer(json("SSH Session Created")));
        EXPECT_EQ(calls[3]->get(0s), Answer(json("SSH Session Created")));
        // Each released session closed its socket.
        EXPECT_EQ(test::open_sockets(), 1);
        connect_ok();
        EXPECT_EQ(run("echo round"), "round\n");
    }
    pool_.join();
    for (auto& c : all) EXPECT_EQ(c->answers.load(), 1);
}

// connect and disconnect each wait for a running command's answer before they replace or
// close the session: the command ends on the device first and keeps its output.
struct LockWait {
    std::string call;
    std::string answer;
};

class WaitsForARunningCommand : public test::DeviceTest, public ::testing::WithParamInterface<LockWait> {};

TEST_P(WaitsForARunningCommand, BeforeTakingTheSession) {
    connect_ok();
    const auto marker = sandbox() / "running";
    std::filesystem::remove(marker);
    auto command = start("send_ssh_command", {{"command", "touch running; sleep 2; rm running; echo done"}});
    // Once the command runs on the device, its call holds the lock.
    for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i) std::this_thread::sleep_for(25ms);
    ASSERT_TRUE(std::filesystem::exists(marker));

    // The call's own network work takes a fraction of a second; it must wait for most of the
    // command's two seconds, and the command must keep its session meanwhile.
    const auto began = std::chrono::steady_clock::now();
    const auto& [name, expected] = GetParam();
    auto waiting = start(name, name == "connect" ? endpoint() : json::object());
    EXPECT_EQ(waiting->get(), Answer(json(expected)));
    EXPECT_GT(waiting->answered_at - began, 1200ms);
    // Its message went out only after the command had finished on the device (the two
    // answers themselves may cross once the lock is released).
    EXPECT_FALSE(std::filesystem::exists(marker));
    const auto answer = command->get();
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ((*answer)["stdout"], "done\n");
}

INSTANTIATE_TEST_SUITE_P(Calls, WaitsForARunningCommand,
                         ::testing::Values(LockWait{"connect", "SSH Session Created"},
                                           LockWait{"disconnect", "SSH Session Disconnected"}),
                         [](const ::testing::TestParamInfo<LockWait>& param) { return param.param.call; });

TEST_F(Race, TwoConnectsBothSucceedAndOneSessionIsKept) {
    auto first = start("connect", endpoint());
    auto second = start("connect", endpoint());
    EXPECT_EQ(first->get(), Answer(json("SSH Session Created")));
    EXPECT_EQ(second->get(), Answer(json("SSH Session Created")));
    EXPECT_EQ(test::open_sockets(), 1);
    EXPECT_EQ(run("echo one"), "one\n");
}

}  // namespace
}  // namespace orvo
