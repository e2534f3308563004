#include "shell/call_router.h"

#include <atomic>
#include <exception>
#include <memory>

#include "host/page_services.h"

namespace orvo::shell {

using nlohmann::json;

Reply once_reply(std::function<void(Answer)> deliver) {
    struct Once {
        std::atomic<bool> answered{false};
        std::function<void(Answer)> deliver;
        void answer(Answer a) {
            if (answered.exchange(true)) return;
            try {
                deliver(std::move(a));
            } catch (...) {
                // Nothing left to tell the page through.
            }
        }
        ~Once() { answer(std::unexpected(std::string("the call ended without an answer"))); }
    };
    auto once = std::make_shared<Once>();
    once->deliver = std::move(deliver);
    return [once](Answer a) { once->answer(std::move(a)); };
}

CallRouter::CallRouter(Commands commands, Services services)
    : commands_(std::move(commands)), services_(std::move(services)) {}

std::string CallRouter::answer_text(const json& id, const Answer& answer) {
    json out = {{"id", id}};
    if (answer)
        out["ok"] = *answer;
    else
        out["err"] = answer.error();
    // Command output may hold bytes that are not UTF-8; they must not lose the answer.
    return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

json CallRouter::call_id(std::string_view call_text) {
    const json call = json::parse(call_text, nullptr, false);
    if (call.is_object() && call.contains("id") && call["id"].is_number()) return call["id"];
    return nullptr;
}

void CallRouter::route(std::string_view call_text, Deliver deliver) const {
    const json call = json::parse(call_text, nullptr, false);
    const json id = call_id(call_text);
    auto refuse = [&](const std::string& why) { deliver(answer_text(id, std::unexpected(why))); };

    if (!call.is_object()) return refuse("invalid call: not a JSON object");
    if (!id.is_number()) return refuse("invalid call: `id` must be a number");
    auto cmd = call.find("cmd");
    if (cmd == call.end() || !cmd->is_string()) return refuse("invalid call: `cmd` must be a text");
    const json args = call.value("args", json::object());
    if (!args.is_object()) return refuse("invalid call: `args` must be a record");

    Reply reply = once_reply([id, deliver = std::move(deliver)](Answer a) { deliver(answer_text(id, a)); });
    try {
        if (cmd->get<std::string>() == host::kModuleCommand)
            services_(args, reply);
        else
            commands_(cmd->get<std::string>(), args, reply);
    } catch (const std::exception& e) {
        reply(std::unexpected(std::string("internal error: ") + e.what()));
    }
}

}  // namespace orvo::shell
