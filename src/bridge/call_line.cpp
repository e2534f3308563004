/*
 * Turns a line of JSON into a checked call, and an id with its result back into a line of JSON.
 * Parsing checks the members in a fixed order and stops at the first one the rules refuse; the
 * rules passed in decide how strict it is and which texts it refuses with. Answers and events both
 * put the id first, so the caller can match them to its call.
 */
#include "bridge/call_line.h"

#include <utility>

#include "bridge/json_text.h"

namespace orvo::bridge {

using nlohmann::json;

std::expected<Call, CallRefusal> parse_call(std::string_view line, const CallRules& rules) {
    // The last argument turns exceptions off: malformed JSON comes back as a discarded value,
    // caught on the next line.
    json call = json::parse(line, nullptr, false);
    if (call.is_discarded() || !call.is_object())
        return std::unexpected(CallRefusal{nullptr, std::string(rules.not_an_object)});
    Call parsed;
    parsed.id = nullptr;
    // The id is read before the other members so that their refusals can carry it. Under the
    // numeric rule an id of another type stays null and is refused just below.
    if (auto found = call.find("id"); found != call.end() && (!rules.numeric_id || found->is_number()))
        parsed.id = std::move(*found);
    if (rules.numeric_id && !parsed.id.is_number())
        return std::unexpected(CallRefusal{nullptr, std::string(rules.bad_id)});
    const auto cmd = call.find("cmd");
    if (cmd == call.end() || !cmd->is_string())
        return std::unexpected(CallRefusal{std::move(parsed.id), std::string(rules.bad_cmd)});
    // Moving the text out leaves the member itself in `call`, so the lookups that follow still
    // work.
    parsed.cmd = std::move(cmd->get_ref<std::string&>());
    if (auto args = call.find("args"); args != call.end()) {
        if (rules.args_checked && !args->is_object())
            return std::unexpected(CallRefusal{std::move(parsed.id), std::string(rules.bad_args)});
        parsed.args = std::move(*args);
    } else {
        parsed.args = json::object();
    }
    if (auto stream = call.find("stream"); stream != call.end()) {
        if (!stream->is_boolean())
            return std::unexpected(CallRefusal{std::move(parsed.id), std::string(rules.bad_stream)});
        parsed.stream = stream->get<bool>();
    }
    return parsed;
}

std::string answer_text(const json& id, Answer answer) {
    // Written by hand rather than dump()ed: no copy of the answer, no growing string. A large
    // output is escaped inside its own buffer, which becomes the answer text.
    const nlohmann::ordered_json call_id = id;
    if (answer) return object_text_taking({{"id", call_id}, {"ok", *answer}}, *answer);
    return object_text({{"id", call_id}, {"err", nlohmann::ordered_json(std::move(answer.error()))}});
}

std::string event_text(const json& id, std::string_view event, std::string data) {
    // Named because it is passed twice: as the data member and as the value to be taken over.
    nlohmann::ordered_json text(std::move(data));
    return object_text_taking({{"id", nlohmann::ordered_json(id)}, {"event", nlohmann::ordered_json(event)}, {"data", text}},
                              text);
}

}  // namespace orvo::bridge
