#include "shell/call_router.h"

#include <atomic>
#include <exception>
#include <memory>

#include "bridge/json_text.h"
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

std::string CallRouter::answer_text(const json& id, Answer answer) {
    // Written by hand rather than dump()ed: no copy of the answer, no growing string, and
    // bytes that are not UTF-8 become U+FFFD instead of losing the answer. A large output
    // is escaped inside its own buffer, which becomes the answer text.
    const nlohmann::ordered_json call_id = id;
    if (answer) return bridge::object_text_taking({{"id", call_id}, {"ok", *answer}}, *answer);
    return bridge::object_text({{"id", call_id}, {"err", nlohmann::ordered_json(std::move(answer.error()))}});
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

    Reply reply = once_reply(
        [id, deliver = std::move(deliver)](Answer a) { deliver(answer_text(id, std::move(a))); });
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
