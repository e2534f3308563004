/*
 * Opens a session by password over the current route and stores it through keep_session, which
 * takes over both the session and the route. Each step passes its error on as a CommandError, so
 * the success text is answered only once the session is kept.
 */
#include "commands/command_texts.h"
#include "commands/commands.h"
#include "commands/keep_session.h"
#include "ssh/gateway.h"
#include "ssh/session.h"

namespace orvo::commands {

std::expected<std::string, CommandError> connect(AppState& state, const std::string& host,
                                                 const std::string& port, const std::string& user,
                                                 const std::string& pass,
                                                 std::chrono::milliseconds limit,
                                                 std::chrono::milliseconds silence) {
    auto route = current_route(state);
    if (!route) return std::unexpected(std::move(route.error()));
    std::expected<std::unique_ptr<SshSession>, std::string> opened;
    {
        const ConnectAbort abort(state, *route);
        opened = open_session(host, port, user, pass, Deadline(limit), OpenStyle::connect, route->gateway.get());
        // Tested before `opened`: after a cancel the answer comes from finish, and a session that
        // opened all the same is destroyed on return.
        if (abort.cancelled()) return std::unexpected(abort.finish(state, *route));
    }
    if (!opened) return std::unexpected(CommandError::message(std::move(opened.error())));
    if (auto kept = keep_session(state, std::move(*opened), Connection{host, port, user, pass}, LoginMethod{}, silence,
                                 std::move(*route));
        !kept)
        return std::unexpected(std::move(kept.error()));
    return std::string(texts::kSessionCreated);
}

}  // namespace orvo::commands
