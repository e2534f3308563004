#pragma once
// A fixture with one simulated device per suite and, per test, a fresh application-data
// folder (so known_hosts starts empty), a fresh AppState, captured diagnostics and a
// dispatcher with the programs' time limits (a fixture sets shorter ones in limits_).

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/task_pool.h"
#include "bridge/dispatcher.h"
#include "commands/limits.h"
#include "core/app_state.h"
#include "helpers.h"
#include "settings/settings.h"

namespace orvo::test {

// Sockets this process holds open: the stored session's, and any a release failed to close.
inline int open_sockets() {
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
    std::chrono::steady_clock::time_point answered_at;

    Reply reply() {
        return [this](Answer answer) {
            if (answers.fetch_add(1) == 0) {
                answered_at = std::chrono::steady_clock::now();
                promise.set_value(std::move(answer));
            }
        };
    }
    Answer get(std::chrono::seconds limit = std::chrono::seconds(60)) {
        if (future.wait_for(limit) != std::future_status::ready) {
            ADD_FAILURE() << "not answered within " << limit.count() << " s";
            return std::unexpected("no answer");
        }
        return future.get();
    }
};


class DeviceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { start_device({}); }
    // A suite with its own device environment calls this from its own SetUpTestSuite.
    static void start_device(std::map<std::string, std::string> env) {
        folder_ = new TempDir();
        std::filesystem::create_directories(folder_->path() / "sandbox" / "bin");
        // sandbox/bin comes first on the device's PATH so a test can stand in for a program.
        env["PATH"] = (folder_->path() / "sandbox" / "bin").string() + ":" + std::getenv("PATH");
        device_ = new Device({folder_->path() / "sandbox", folder_->path() / "host_key", "ecdsa-sha2-nistp256", 0,
                              std::move(env)});
    }
    // Also when a suite switches to another device.
    static void TearDownTestSuite() {
        delete device_;
        delete folder_;
        device_ = nullptr;
        folder_ = nullptr;
    }
    void SetUp() override {
        data_ = std::make_unique<TempDir>();
        setenv("XDG_DATA_HOME", data_->path().c_str(), 1);
        diag_ = std::make_unique<DiagCapture>();
        dispatcher_ = std::make_unique<Dispatcher>(state_, settings_, pool_, limits_);
    }
    void TearDown() override {
        pool_.join();
        diag_.reset();
    }

    // The device's login, or another password.
    nlohmann::json endpoint(const std::optional<std::string>& pass = std::nullopt) const {
        return {{"host", "127.0.0.1"}, {"port", device_->port_text()}, {"user", user_}, {"pass", pass.value_or(pass_)}};
    }
    Answer call(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
        return test::call(*dispatcher_, name, args);
    }
    // Dispatches a call without waiting for its answer.
    std::unique_ptr<Pending> start(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
        auto pending = std::make_unique<Pending>();
        dispatcher_->dispatch(name, args, pending->reply());
        return pending;
    }
    // Runs a command and answers its stdout, or the error text prefixed with "ERR ".
    std::string run(const std::string& command) {
        const auto answer = call("send_ssh_command", {{"command", command}});
        if (!answer) return "ERR " + answer.error();
        EXPECT_EQ((*answer)["exitStatus"], 0);
        return (*answer)["stdout"].get<std::string>();
    }
    void connect_ok() {
        const auto answer = call("connect", endpoint());
        ASSERT_TRUE(answer.has_value()) << answer.error();
        ASSERT_EQ(*answer, "SSH Session Created");
    }
    std::filesystem::path sandbox() const { return folder_->path() / "sandbox"; }

    static inline TempDir* folder_ = nullptr;
    static inline Device* device_ = nullptr;
    // The login the device takes; a suite whose device_ relays to another server sets that server's.
    static inline std::string user_ = "orvo";
    static inline std::string pass_ = "kelp";
    commands::Limits limits_;
    Settings settings_ = Settings::from_env();
    AppState state_;
    TaskPool pool_;
    std::unique_ptr<TempDir> data_;
    std::unique_ptr<DiagCapture> diag_;
    std::unique_ptr<Dispatcher> dispatcher_;
};

}  // namespace orvo::test
