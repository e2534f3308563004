#include "bridge/dispatcher.h"

#include "app_state.h"
#include "bridge/args.h"
#include "bridge/guarded.h"
#include "commands/commands.h"
#include "settings.h"
#include "task_pool.h"
#include "texts.h"

namespace orvo {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

template <class T>
Answer text_answer(std::expected<T, CommandError> result) {
    if (!result) return std::unexpected(std::move(result.error()).text());
    return ordered_json(std::move(*result));
}

Answer run_greet(const json& args) {
    auto name = bridge::string_arg(args, "name", "greet");
    if (!name) return std::unexpected(std::move(name.error()));
    return ordered_json(commands::greet(*name));
}

// The four texts of connect and test_ssh, read in table order.
struct Endpoint {
    std::string host, port, user, pass;
};

std::expected<Endpoint, std::string> endpoint_args(const json& args, std::string_view command) {
    Endpoint e;
    for (auto [key, field] : {std::pair{"host", &e.host}, std::pair{"port", &e.port},
                              std::pair{"user", &e.user}, std::pair{"pass", &e.pass}}) {
        auto value = bridge::string_arg(args, key, command);
        if (!value) return std::unexpected(std::move(value.error()));
        *field = std::move(*value);
    }
    return e;
}

Answer run_test_ssh(const json& args) {
    auto e = endpoint_args(args, "test_ssh");
    if (!e) return std::unexpected(std::move(e.error()));
    auto result = commands::test_ssh(e->host, e->port, e->user, e->pass);
    if (!result) return std::unexpected(std::move(result.error()));
    return ordered_json(std::move(*result));
}

Answer run_connect(AppState& state, const json& args) {
    auto e = endpoint_args(args, "connect");
    if (!e) return std::unexpected(std::move(e.error()));
    return text_answer(commands::connect(state, e->host, e->port, e->user, e->pass));
}

Answer run_send(AppState& state, const Settings& settings, const json& args, const OutputEvents& events) {
    auto command = bridge::string_arg(args, "command", "send_ssh_command");
    if (!command) return std::unexpected(std::move(command.error()));
    auto result = commands::send_ssh_command(state, settings, *command, events);
    if (!result) return std::unexpected(std::move(result.error()).text());
    // The output can be large: move it into the answer rather than copy it. Members live in
    // a vector that would copy them when it grows, so it is given its final size first.
    ordered_json answer = ordered_json::object();
    answer.get_ref<ordered_json::object_t&>().reserve(2);
    // Streamed, the output has gone as events already; it does not cross the bridge twice.
    if (!events) answer["stdout"] = std::move(result->output);
    answer["exitStatus"] = result->exit_status;
    return answer;
}

}  // namespace

Dispatcher::Dispatcher(AppState& state, const Settings& settings, TaskPool& pool)
    : state_(state), settings_(settings), pool_(pool) {
    // libssh2 is initialised by the first connection attempt (once, whichever thread makes
    // it), so a program that never connects never pays for the crypto library's set-up.
}

void Dispatcher::dispatch(const std::string& name, const nlohmann::json& args, Reply reply,
                          OutputEvents events) {
    if (name == "greet") {
        bridge::answer_guarded(name, reply, [&] { return run_greet(args); });
        return;
    }
    if (name == "cancel_ssh_command") {
        // Answered here and now: a pool busy with the running command must not hold it up.
        bridge::answer_guarded(name, reply, [&] { return text_answer(commands::cancel_ssh_command(state_)); });
        return;
    }
    if (name == "test_ssh") {
        bridge::answer_guarded(name, reply, [&] { return run_test_ssh(args); });
        return;
    }

    std::function<Answer(const json&)> handler;
    if (name == "connect") {
        handler = [this](const json& a) { return run_connect(state_, a); };
    } else if (name == "disconnect") {
        handler = [this](const json&) { return text_answer(commands::disconnect(state_)); };
    } else if (name == "login") {
        handler = [this](const json&) { return text_answer(commands::login(state_, settings_)); };
    } else if (name == "send_ssh_command") {
        handler = [this, events = std::move(events)](const json& a) {
            return run_send(state_, settings_, a, events);
        };
    } else {
        std::string text = std::string(texts::kCommandPrefix) + name + std::string(texts::kNotFoundSuffix);
        bridge::answer_guarded(name, reply, [&]() -> Answer { return std::unexpected(text); });
        return;
    }
    pool_.post([name, args, reply = std::move(reply), handler = std::move(handler)] {
        bridge::answer_guarded(name, reply, [&] { return handler(args); });
    });
}

}  // namespace orvo
