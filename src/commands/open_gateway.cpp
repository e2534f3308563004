/*
 * Opens and closes the SSH gateway kept in the shared state. open_gateway packs its arguments into
 * a GatewaySpec for open_gateway_as, which checks method and endpoint, logs in, starts a Gateway
 * on the new session and then locks the state to store the gateway with its spec. close_gateway
 * takes both out again.
 */
#include "commands/command_texts.h"
#include "commands/commands.h"
#include "ssh/gateway.h"
#include "ssh/key_login.h"
#include "ssh/session.h"
#include "ssh/ssh_texts.h"
#include "ssh/tcp.h"

namespace orvo::commands {

namespace {

CommandError error(std::string text) { return CommandError::message(std::move(text)); }

struct OpenedGateway {
    std::unique_ptr<SshSession> session;
    std::string identity;
};

// Logs in to the gateway as its method says; the same texts as connect, connect_key and
// connect_agent.
std::expected<OpenedGateway, std::string> log_in_to_gateway(const GatewaySpec& spec, std::chrono::milliseconds limit) {
    if (spec.method == "password") {
        auto session = open_session(spec.host, spec.port, spec.user, spec.secret, Deadline(limit), OpenStyle::connect);
        if (!session) return std::unexpected(std::move(session.error()));
        return OpenedGateway{std::move(*session), {}};
    }
    if (spec.method == "key") {
        auto session = open_session_with_key(spec.host, spec.port, spec.user, spec.key_file, spec.secret, limit);
        if (!session) return std::unexpected(std::move(session.error()));
        return OpenedGateway{std::move(*session), {}};
    }
    // Whatever is neither "password" nor "key" lands here, so the caller has to refuse unknown
    // methods first. The agent login also returns an identity, which the other two leave empty.
    auto agent = open_session_with_agent(spec.host, spec.port, spec.user, spec.identity, limit);
    if (!agent) return std::unexpected(std::move(agent.error()));
    return OpenedGateway{std::move(agent->session), std::move(agent->identity)};
}

}  // namespace

std::expected<GatewayLogin, CommandError> open_gateway_as(AppState& state, GatewaySpec spec,
                                                          std::chrono::milliseconds limit) {
    if (spec.method != "password" && spec.method != "key" && spec.method != "agent")
        return std::unexpected(
            error(std::string(texts::kBadLoginMethod) + spec.method + std::string(texts::kBadLoginMethodEnd)));
    // Parsed before the login, so that a bad host or port costs no connection. The gateway gets
    // the parsed parts, the login the strings as given.
    auto endpoint = parse_endpoint(spec.host + ":" + spec.port);
    if (!endpoint) return std::unexpected(error(std::string(texts::kFailedToConnect) + endpoint.error()));
    auto opened = log_in_to_gateway(spec, limit);
    if (!opened) return std::unexpected(error(std::move(opened.error())));
    // The stored spec names the identity the login returned, not the one asked for. With the other
    // methods opened->identity is empty and must not overwrite the caller's value.
    if (spec.method == "agent") spec.identity = opened->identity;
    auto gateway = Gateway::start(std::move(opened->session), endpoint->host, endpoint->port);

    // Locked this late because the login may take as long as `limit`, and the state would be held
    // all that time. If the lock fails, the state keeps its old gateway and spec.
    auto guard = state.lock();
    if (!guard) return std::unexpected(std::move(guard.error()));
    // A gateway opened before goes, unless the stored session still runs through it.
    (*guard)->gateway = std::move(gateway);
    (*guard)->gateway_spec = std::move(spec);
    return GatewayLogin{std::string(texts::kGatewayCreated), std::move(opened->identity)};
}

std::expected<GatewayLogin, CommandError> open_gateway(AppState& state, const std::string& host, const std::string& port,
                                                       const std::string& user, const std::string& method,
                                                       const std::string& secret, const std::string& key_file,
                                                       const std::string& identity, std::chrono::milliseconds limit) {
    return open_gateway_as(state, GatewaySpec{host, port, user, method, secret, key_file, identity}, limit);
}

std::expected<std::string, CommandError> close_gateway(AppState& state) {
    // Outlives the locked block below, so that the state lets go under the lock and this last
    // reference goes after it. With no gateway open it stays empty, and the answer is the same.
    std::shared_ptr<Gateway> closing;
    {
        auto guard = state.lock();
        if (!guard) return std::unexpected(std::move(guard.error()));
        closing = std::move((*guard)->gateway);
        (*guard)->gateway_spec.reset();
    }
    // Released outside the lock: the gateway's goodbye may take a moment.
    closing.reset();
    return std::string(texts::kGatewayClosed);
}

}  // namespace orvo::commands
