#pragma once
// The last step of every connect: the new session replaces the stored one.

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <thread>

#include "commands/limits.h"
#include "core/app_state.h"
#include "core/command_error.h"

namespace orvo::commands {

// The way to the device of the next connect: through the gateway kept by open_gateway, or
// direct (no gateway).
struct Route {
    std::shared_ptr<Gateway> gateway;
    std::optional<GatewaySpec> spec;
};
std::expected<Route, CommandError> current_route(AppState& state);

// Abort of a connect through a gateway: while it lives, cancel_ssh_command cuts the gateway's
// tunnels, so that the device's blocking handshake or login ends at once. Does nothing for a
// direct connect, whose time limit bounds it.
class ConnectAbort {
public:
    ConnectAbort(AppState& state, const Route& route);
    ~ConnectAbort();
    ConnectAbort(const ConnectAbort&) = delete;
    ConnectAbort& operator=(const ConnectAbort&) = delete;
    // Whether Abort came; the caller then closes both hops (finish) and answers its text.
    bool cancelled() const { return cut_.load(); }
    CommandError finish(AppState& state, const Route& route) const;

private:
    std::optional<CancelMark::Running> running_;
    std::atomic<bool> cut_{false};
    std::jthread watcher_;
};

// Sets the open session's silence limit, then stores it with the connection
// and the way it logged in, releasing the session stored before (no disconnect message).
// All network work is done before: the lock is taken only here, so a running command is not
// held up.
std::expected<void, CommandError> keep_session(AppState& state, std::unique_ptr<SshSession> session,
                                               Connection connection, LoginMethod method,
                                               std::chrono::milliseconds silence,
                                               Route route = {});

}  // namespace orvo::commands
