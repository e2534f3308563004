/*
 * Logs in by key file or by SSH agent and keeps the resulting session in the state. Both commands
 * take the same path: fetch the current route, open the session while a ConnectAbort watches for a
 * cancel, then hand session, route and a LoginMethod to keep_session. The LoginMethod records what
 * the login used, and the Connection is stored with an empty password.
 */
#include "commands/command_texts.h"
#include "commands/commands.h"
#include "commands/keep_session.h"
#include "ssh/gateway.h"
#include "ssh/key_login.h"

namespace orvo::commands {

std::expected<std::string, CommandError> connect_key(AppState& state, const std::string& host,
                                                     const std::string& port, const std::string& user,
                                                     const std::string& key_file, const std::string& passphrase,
                                                     std::chrono::milliseconds limit,
                                                     std::chrono::milliseconds silence) {
    auto route = current_route(state);
    if (!route) return std::unexpected(std::move(route.error()));
    std::expected<std::unique_ptr<SshSession>, std::string> opened;
    {
        // Lives only in this block, so it is gone before *route, which it was built on, is moved
        // into keep_session.
        const ConnectAbort abort(state, *route);
        opened = open_session_with_key(host, port, user, key_file, passphrase, limit, route->gateway.get());
        if (abort.cancelled()) return std::unexpected(abort.finish(state, *route));
    }
    // Reached only when nothing was cancelled, so the text here is the login's own failure.
    if (!opened) return std::unexpected(CommandError::message(std::move(opened.error())));
    LoginMethod method{LoginMethod::Kind::key, key_file, passphrase, {}};
    // No password until set_connection_password gives one.
    if (auto kept = keep_session(state, std::move(*opened), Connection{host, port, user, {}}, std::move(method), silence,
                                 std::move(*route));
        !kept)
        return std::unexpected(std::move(kept.error()));
    return std::string(texts::kSessionCreated);
}

std::expected<AgentLogin, CommandError> connect_agent(AppState& state, const std::string& host,
                                                      const std::string& port, const std::string& user,
                                                      const std::string& identity,
                                                      std::chrono::milliseconds limit,
                                                      std::chrono::milliseconds silence) {
    auto route = current_route(state);
    if (!route) return std::unexpected(std::move(route.error()));
    std::expected<AgentSession, std::string> opened;
    {
        const ConnectAbort abort(state, *route);
        opened = open_session_with_agent(host, port, user, identity, limit, route->gateway.get());
        if (abort.cancelled()) return std::unexpected(abort.finish(state, *route));
    }
    if (!opened) return std::unexpected(CommandError::message(std::move(opened.error())));
    // Records the fingerprint of the key that logged in, which may differ from the `identity`
    // asked for.
    LoginMethod method{LoginMethod::Kind::agent, {}, {}, opened->identity};
    // `method` is passed as a copy, unlike in connect_key: its identity is still needed for the
    // answer below. Only the session is moved out of `opened`.
    if (auto kept = keep_session(state, std::move(opened->session), Connection{host, port, user, {}}, method, silence,
                                 std::move(*route));
        !kept)
        return std::unexpected(std::move(kept.error()));
    return AgentLogin{std::string(texts::kSessionCreated), std::move(method.identity)};
}

}  // namespace orvo::commands
