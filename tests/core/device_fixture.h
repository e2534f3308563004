#pragma once
// A fixture with one simulated device per suite and, per test, a fresh application-data
// folder (so known_hosts starts empty), a fresh AppState and captured diagnostics.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/task_pool.h"
#include "bridge/dispatcher.h"
#include "core/app_state.h"
#include "helpers.h"
#include "settings/settings.h"

namespace orvo::test {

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
        dispatcher_ = std::make_unique<Dispatcher>(state_, settings_, pool_);
    }
    void TearDown() override {
        pool_.join();
        diag_.reset();
    }

    nlohmann::json endpoint(const std::string& pass = "kelp") const {
        return {{"host", "127.0.0.1"}, {"port", device_->port_text()}, {"user", "orvo"}, {"pass", pass}};
    }
    Answer call(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
        return test::call(*dispatcher_, name, args);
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
    Settings settings_ = Settings::from_env();
    AppState state_;
    TaskPool pool_;
    std::unique_ptr<TempDir> data_;
    std::unique_ptr<DiagCapture> diag_;
    std::unique_ptr<Dispatcher> dispatcher_;
};

}  // namespace orvo::test
