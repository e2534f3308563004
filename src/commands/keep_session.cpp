#include "commands/keep_session.h"

#include "commands/command_texts.h"
#include "commands/commands.h"
#include "ssh/gateway.h"
#include "commands/files_common.h"
#include "ssh/session.h"

namespace orvo::commands {

std::expected<Route, CommandError> current_route(AppState& state) {
    auto guard = state.lock();
    if (!guard) return std::unexpected(std::move(guard.error()));
    return Route{(*guard)->gateway, (*guard)->gateway ? (*guard)->gateway_spec : std::nullopt};
}

ConnectAbort::ConnectAbort(AppState& state, const Route& route) {
    if (!route.gateway) return;
    running_.emplace(state.cancel_mark());
    watcher_ = std::jthread([this, gateway = route.gateway](std::stop_token stop) {
        while (!stop.stop_requested()) {
            if (running_->cancelled()) {
                cut_ = true;
                gateway->cut();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
}

ConnectAbort::~ConnectAbort() {
    if (watcher_.joinable()) {
        watcher_.request_stop();
        watcher_.join();
    }
}

CommandError ConnectAbort::finish(AppState& state, const Route& route) const {
    // The gateway goes too, unless open_gateway replaced it meanwhile.
    if (auto guard = state.lock(); guard && (*guard)->gateway == route.gateway) {
        (*guard)->gateway.reset();
        (*guard)->gateway_spec.reset();
    }
    return CommandError::message(std::string(texts::kConnectCancelled) + route.gateway->where() +
                                 std::string(texts::kConnectCancelledEnd));
}

std::expected<void, CommandError> keep_session(AppState& state, std::unique_ptr<SshSession> session,
                                               Connection connection, LoginMethod method,
                                               std::chrono::milliseconds silence,
                                               Route route) {
    libssh2_session_set_timeout(session->raw(), static_cast<long>(silence.count()));
    // Keepalives that need an answer, sent only by check_session, which counts the silence
    // after them. libssh2 keeps no interval of its own: with one, each blocking wait longer
    // than the time to the next keepalive (a device hashing a big file, say) ended early in
    // "Timed out waiting on socket".
    libssh2_keepalive_config(session->raw(), 1, 0);

    auto guard = state.lock();
    if (!guard) return std::unexpected(std::move(guard.error()));  // releases the new session
    auto& data = **guard;
    data.session = std::move(session);
    data.connection = std::move(connection);
    data.login_method = std::move(method);
    data.session_via = std::move(route.gateway);
    data.session_gateway = std::move(route.spec);
    data.keepalives_sent.clear();
    // Partial files a dropped transfer left on this device go now.
    files_connected(data);
    return {};
}

}  // namespace orvo::commands
