// Faults of the device and the network, provoked on purpose through the simulated device's
// fault modes, and calls racing each other. Every call must be answered exactly once, and
// the program, its lock and its stored session must stay usable afterwards.

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "base/task_pool.h"
#include "bridge/dispatcher.h"
#include "core/app_state.h"
#include "device_fixture.h"
#include "helpers.h"
#include "settings/settings.h"

namespace orvo {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Sockets this process holds open: the stored session's, and any a release failed to close.
int open_sockets() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* entry = readdir(dir)) {
        char target[64] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        if (readlink(link.c_str(), target, sizeof target - 1) > 0 && std::string_view(target).starts_with("socket:"))
            ++count;
    }
    closedir(dir);
    return count;
}

// A call in flight: counts its answers, so that a second answer is caught too.
struct Pending {
    std::promise<Answer> promise;
    std::shared_future<Answer> future = promise.get_future().share();
    std::atomic<int> answers{0};
    Clock::time_point answered_at;

    Reply reply() {
        return [this](Answer answer) {
            if (answers.fetch_add(1) == 0) {
                answered_at = Clock::now();
                promise.set_value(std::move(answer));
            }
        };
    }
    Answer get(std::chrono::seconds limit = 60s) {
        if (future.wait_for(limit) != std::future_status::ready) {
            ADD_FAILURE() << "not answered within " << limit.count() << " s";
            return std::unexpected("no answer");
        }
        return future.get();
    }
};

// The device fixture's device, with a fault file the tests switch.
class FaultTest : public test::DeviceTest {
protected:
    static void SetUpTestSuite() { start_device({{"ORVO_DEVICE_FAULT_FILE", fault_file().string()}}); }
    static void TearDownTestSuite() {
        DeviceTest::TearDownTestSuite();
        std::filesystem::remove(fault_file());
    }
    void SetUp() override {
        set_fault("");
        DeviceTest::SetUp();
    }
    void TearDown() override {
        set_fault("");
        DeviceTest::TearDown();
    }

    static std::filesystem::path fault_file() { return std::filesystem::temp_directory_path() / ("orvo-faults-" + std::to_string(getpid())); }
    static void set_fault(const std::string& mode) { std::ofstream(fault_file()) << mode << "\n"; }

    std::unique_ptr<Pending> start(const std::string& name, const json& args = json::object()) {
        auto pending = std::make_unique<Pending>();
        dispatcher_->dispatch(name, args, pending->reply());
        return pending;
    }
    // Unlike the fixture's, any exit status is accepted: some faults end the command.
    std::string run(const std::string& command) {
        const auto answer = call("send_ssh_command", {{"command", command}});
        if (!answer) return "ERR " + answer.error();
        return (*answer)["stdout"].get<std::string>();
    }
    // The program recovers: a new connect works and runs a command.
    void expect_usable() {
        set_fault("");
        connect_ok();
        EXPECT_EQ(run("echo usable"), "usable\n");
    }
};

using Fault = FaultTest;

TEST_F(Fault, PeerThatSpeaksHttpIsRefusedAndTheStoredSessionStays) {
    connect_ok();
    set_fault("http");
    const auto connected = call("connect", endpoint());
    ASSERT_FALSE(connected.has_value());
    EXPECT_TRUE(connected.error().starts_with("SSH handshake failed: Error { code: Session(-")) << connected.error();
    const auto tested = call("test_ssh", endpoint());
    ASSERT_FALSE(tested.has_value());
    EXPECT_TRUE(tested.error().starts_with("SSH handshake failed: Error { code: Session(-")) << tested.error();
    // The failed attempts changed nothing: the session opened before still runs commands.
    EXPECT_EQ(run("echo still"), "still\n");
    EXPECT_EQ(open_sockets(), 1);
    expect_usable();
}

TEST_F(Fault, SilentPeerIsGivenUpWithinTheTimeLimits) {
    connect_ok();
    set_fault("silent");
    const std::string address = "127.0.0.1:" + device_->port_text();
    const auto began = Clock::now();
    // connect runs on the pool while test_ssh blocks the dispatching thread.
    auto connecting = start("connect", endpoint());
    const auto tested = call("test_ssh", endpoint());
    EXPECT_LT(Clock::now() - began, 50s);
    EXPECT_EQ(tested, Answer(std::unexpected("SSH handshake timed out: no answer from " + address + " within 30 seconds")));
    EXPECT_EQ(connecting->get(),
              Answer(std::unexpected("SSH handshake timed out: no answer from " + address + " within 10 seconds")));
    EXPECT_LT(connecting->answered_at - began, 25s);
    EXPECT_EQ(run("echo still"), "still\n");
    expect_usable();
}

class Dropped : public FaultTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(Dropped, ConnectionLostMidOutputAnswersAnErrorAndFreesTheLock) {
    connect_ok();
    set_fault(GetParam());
    // Far more output than the device sends before it drops the connection.
    auto sending = start("send_ssh_command", {{"command", "head -c 100000000 /dev/zero"}});
    const auto answer = sending->get(30s);
    ASSERT_FALSE(answer.has_value()) << "output of " << (*answer)["stdout"].get_ref<const std::string&>().size()
                                     << " bytes was reported as a success";
    EXPECT_FALSE(answer.error().empty());
    // The lock is free: the next command on the dead session is answered at once.
    const auto next = call("send_ssh_command", {{"command", "echo x"}});
    ASSERT_FALSE(next.has_value());
    EXPECT_TRUE(next.error().starts_with("Failed to create channel: Error { code: Session(-")) << next.error();
    expect_usable();
    EXPECT_EQ(sending->answers.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(Modes, Dropped, ::testing::Values("drop", "reset"));

TEST_F(Fault, FrozenNetworkTimesOutAndANewConnectReplacesTheSession) {
    connect_ok();
    set_fault("freeze");
    const auto answer = call("send_ssh_command", {{"command", "head -c 100000000 /dev/zero"}});
    EXPECT_EQ(answer, Answer(std::unexpected("Timed out waiting on socket")));
    // disconnect on the frozen session is answered too (its message may still fit the
    // socket's buffer, or time out).
    const auto disconnected = call("disconnect");
    if (!disconnected) {
        EXPECT_TRUE(disconnected.error().starts_with("Failed to disconnect: ")) << disconnected.error();
    }
    expect_usable();
    EXPECT_EQ(open_sockets(), 1);
}

TEST_F(Fault, SilentCommandTimesOutWhileFlowingOutputIsDeliveredWhole) {
    connect_ok();
    EXPECT_EQ(call("send_ssh_command", {{"command", "sleep 10"}}), Answer(std::unexpected("Timed out waiting on socket")));
    // Eight seconds in all, never more than a second of silence.
    EXPECT_EQ(run("for i in 1 2 3 4 5 6 7 8; do echo $i; sleep 1; done"), "1\n2\n3\n4\n5\n6\n7\n8\n");
    EXPECT_EQ(run("echo after"), "after\n");
}

TEST_F(Fault, ExitSignalChosenByTheDeviceIsReportedAsText) {
    connect_ok();
    set_fault("exit-signal <b>HUP</b>");
    EXPECT_EQ(call("send_ssh_command", {{"command", "echo hi"}}),
              Answer(std::unexpected("Command error, terminated by signal <b>HUP</b>")));
    set_fault("");
    EXPECT_EQ(run("echo fine"), "fine\n");
}

using Race = FaultTest;

TEST_F(Race, InterleavedCallsAreEachAnsweredOnceAndLeaveOneSession) {
    connect_ok();
    std::vector<std::unique_ptr<Pending>> all;
    for (int round = 0; round < 4; ++round) {
        std::vector<Pending*> calls;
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
        EXPECT_EQ(open_sockets(), 1);
        connect_ok();
        EXPECT_EQ(run("echo round"), "round\n");
    }
    pool_.join();
    for (auto& c : all) EXPECT_EQ(c->answers.load(), 1);
}

TEST_F(Race, DisconnectDuringACommandWaitsForItsAnswer) {
    connect_ok();
    const auto marker = folder_->path() / "sandbox" / "running";
    std::filesystem::remove(marker);
    auto command = start("send_ssh_command", {{"command", "touch running; sleep 1.5; rm running; echo done"}});
    for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i) std::this_thread::sleep_for(25ms);
    ASSERT_TRUE(std::filesystem::exists(marker));
    auto disconnecting = start("disconnect");
    EXPECT_EQ(disconnecting->get(), Answer(json("SSH Session Disconnected")));
    // The disconnect message went out only after the command had finished on the device
    // (the two answers themselves may cross once the lock is released).
    EXPECT_FALSE(std::filesystem::exists(marker));
    const auto answer = command->get();
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ((*answer)["stdout"], "done\n");
}

TEST_F(Race, TwoConnectsBothSucceedAndOneSessionIsKept) {
    auto first = start("connect", endpoint());
    auto second = start("connect", endpoint());
    EXPECT_EQ(first->get(), Answer(json("SSH Session Created")));
    EXPECT_EQ(second->get(), Answer(json("SSH Session Created")));
    EXPECT_EQ(open_sockets(), 1);
    EXPECT_EQ(run("echo one"), "one\n");
}

// The headless tool in a child process, so that its peak memory is its own.
using BigOutput = FaultTest;

TEST_F(BigOutput, IsDeliveredWholeWithBoundedMemory) {
    constexpr std::size_t size = 256u << 20;
    const auto dir = data_->path();
    {
        std::ofstream in(dir / "calls.jsonl");
        in << json({{"id", 1}, {"cmd", "connect"}, {"args", endpoint()}}).dump() << "\n"
           << json({{"id", 2}, {"cmd", "send_ssh_command"},
                    {"args", {{"command", "head -c " + std::to_string(size) + " /dev/zero | tr '\\0' x"}}}})
                  .dump()
           << "\n";
    }
    const pid_t child = fork();
    if (child == 0) {
        const int in = open((dir / "calls.jsonl").c_str(), O_RDONLY);
        const int out = open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open("/dev/null", O_WRONLY);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execl(ORVO_BRIDGE_TOOL, ORVO_BRIDGE_TOOL, "--sequential", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    ASSERT_EQ(wait4(child, &status, 0, &usage), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    std::ifstream out(dir / "out", std::ios::binary);
    std::string first, second;
    std::getline(out, first);
    EXPECT_EQ(first, R"({"id":1,"ok":"SSH Session Created"})");
    std::getline(out, second);
    // Checked as text: parsing 256 MiB of JSON here would only measure the parser.
    const std::string key = R"("stdout":")";
    const auto at = second.find(key);
    ASSERT_NE(at, std::string::npos) << second.substr(0, 200);
    const auto begin = at + key.size();
    const auto end = second.find('"', begin);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(end - begin, size);
    EXPECT_EQ(second.find_first_not_of('x', begin), end);
    second.erase(begin, end - begin);
    EXPECT_EQ(json::parse(second), json::parse(R"({"id":2,"ok":{"stdout":"","exitStatus":0}})"));

    // Peak resident memory of the whole tool (ru_maxrss is in KiB): the output gathered once
    // and streamed out; a second whole copy on the way would break the bound.
    const std::size_t peak = static_cast<std::size_t>(usage.ru_maxrss) * 1024;
    RecordProperty("peak_rss_mib", std::to_string(peak >> 20));
    std::cout << "peak resident memory for " << (size >> 20) << " MiB of output: " << (peak >> 20) << " MiB\n";
    EXPECT_LT(peak, 2 * size);
}

}  // namespace
}  // namespace orvo
