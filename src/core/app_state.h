#pragma once
// The one record shared by the backend commands, behind one exclusive lock that carries a
// damaged mark: a handler that leaves by an exception while holding the lock marks it, and
// every later taker is refused with "the mutex was poisoned".

#include <atomic>
#include <chrono>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/cancel_mark.h"
#include "core/command_error.h"

namespace orvo {

class SshSession;
class Gateway;

// The four texts a stored session was opened with, exactly as received.
struct Connection {
    std::string host;
    std::string port;
    std::string user;
    std::string pass;
};

// How the stored session logged in, so that it can log in again the same way. A password
// login keeps its password in Connection::pass.
struct LoginMethod {
    enum class Kind { password, key, agent };
    Kind kind = Kind::password;
    std::string key_file;    // key: the private key file
    std::string passphrase;  // key: its passphrase, empty for a plain key
    std::string identity;    // agent: the fingerprint of the key that logged in
};

// How a gateway was opened (open_gateway's arguments), so that it can be opened again.
struct GatewaySpec {
    std::string host;
    std::string port;
    std::string user;
    std::string method;    // "password", "key" or "agent"
    std::string secret;    // the password, or the key's passphrase
    std::string key_file;
    std::string identity;  // agent: the key that logged in
};

struct StateData {
    std::unique_ptr<SshSession> session;
    std::optional<Connection> connection;
    LoginMethod login_method;
    // The gateway the next connect goes through (open_gateway), and how it was opened.
    std::shared_ptr<Gateway> gateway;
    std::optional<GatewaySpec> gateway_spec;
    // The gateway the stored session went through and how it was opened (for a second
    // connection and for reconnect); none for a direct one.
    std::shared_ptr<Gateway> session_via;
    std::optional<GatewaySpec> session_gateway;
    // When the last few keepalives of the stored session went out (check_session).
    std::vector<std::chrono::steady_clock::time_point> keepalives_sent;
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

    // As lock, without waiting: nullopt while another holds the lock (a command runs).
    std::optional<std::expected<Guard, CommandError>> try_lock();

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
