#pragma once
// The one record shared by the backend commands, behind one exclusive lock that carries a
// damaged mark: a handler that leaves by an exception while holding the lock marks it, and
// every later taker is refused with "the mutex was poisoned".

#include <atomic>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/cancel_mark.h"
#include "core/command_error.h"

namespace orvo {

class SshSession;

// The four texts a stored session was opened with, exactly as received.
struct Connection {
    std::string host;
    std::string port;
    std::string user;
    std::string pass;
};

struct StateData {
    std::unique_ptr<SshSession> session;
    std::optional<Connection> connection;
    bool logged_in = false;
    std::optional<std::string> token;

    StateData();
    ~StateData();
    StateData(StateData&&) noexcept;
    StateData& operator=(StateData&&) noexcept;
};

class AppState {
public:
    class Guard {
    public:
        Guard(Guard&& other) noexcept;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard();

        StateData& operator*() const { return *data_; }
        StateData* operator->() const { return data_; }

    private:
        friend class AppState;
        Guard(AppState& owner, std::unique_lock<std::mutex> lock);
        AppState* owner_;
        StateData* data_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_at_entry_;
    };

    AppState();
    ~AppState();
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // Blocks until the lock is free. A damaged lock is released at once and refused.
    std::expected<Guard, CommandError> lock();

    // For inspection (tests, diagnostics): the state as the failed handler left it.
    Guard lock_even_if_poisoned();

    bool poisoned() const { return poisoned_.load(); }

    // Outside the lock: a cancel must reach the command that holds it.
    CancelMark& cancel_mark() { return cancel_mark_; }

private:
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
    StateData data_;
    CancelMark cancel_mark_;
};

}  // namespace orvo
