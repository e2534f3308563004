#pragma once
// Test helpers: temporary folders, the simulated device as a child process, captured
// diagnostic lines and a synchronous call through the dispatcher.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/diagnostics.h"
#include "bridge/dispatcher.h"
#include "test_support.h"

namespace orvo::test {

// The simulated device on 127.0.0.1, stopped by its PID.
class Device {
public:
    struct Options {
        std::filesystem::path sandbox;
        std::filesystem::path host_key;
        std::string key_type = "ecdsa-sha2-nistp256";
        int port = 0;
        std::map<std::string, std::string> env;  // extra environment of the device
    };
    explicit Device(Options options);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    int port() const { return port_; }
    std::string port_text() const { return std::to_string(port_); }
    void stop();

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// Collects the diagnostic lines while it lives.
class DiagCapture {
public:
    DiagCapture();
    ~DiagCapture();
    std::vector<std::string> out() const;
    std::vector<std::string> err() const;

private:
    mutable std::mutex mutex_;
    std::string out_, err_;
};

// Dispatches one call and waits for its answer.
Answer call(Dispatcher& dispatcher, const std::string& name, const nlohmann::json& args = nlohmann::json::object(),
            std::chrono::seconds limit = std::chrono::seconds(60));

// A listening TCP socket on 127.0.0.1 that accepts and then either says `greeting` and
// closes, or stays silent.
class FakeServer {
public:
    explicit FakeServer(std::string greeting);
    ~FakeServer();
    int port() const { return port_; }

private:
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::vector<int> accepted_;
};

// A free TCP port on 127.0.0.1 (nothing listens on it afterwards). Another process may take
// it meanwhile: for a port that must refuse, hold a RefusingPort instead.
int unused_port();

// A TCP port on 127.0.0.1 held bound without listening while this lives, so a connection to
// it is refused and no other process can take it.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    int port() const { return port_; }
    std::string text() const { return std::to_string(port_); }

private:
    int fd_ = -1;
    int port_ = 0;
};

std::string read_file(const std::filesystem::path& path);

}  // namespace orvo::test
