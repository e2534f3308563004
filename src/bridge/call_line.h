#pragma once
// The call line and the answer line shared by the window's script bridge and orvo-bridge:
// {"id": …, "cmd": "<name>", "args": {…}} in, {"id": …, "ok": <value>} or
// {"id": …, "err": "<text>"} out. A call with "stream": true beside them asks for live
// output, which comes as event lines {"id": …, "event": "stdout", "data": "<text>"}
// before the answer.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bridge/dispatcher.h"

namespace orvo::bridge {

// Where the two surfaces differ in what they accept and in the texts they refuse with.
struct CallRules {
    bool numeric_id;     // only numbers are ids (the page); else any JSON value (the tool)
    bool args_checked;   // `args` must be an object (the page); else handed on as it is
    std::string_view not_an_object;
    std::string_view bad_id;
    std::string_view bad_cmd;
    std::string_view bad_args;
    std::string_view bad_stream;
};

inline constexpr CallRules kPageCallRules{true, true, "invalid call: not a JSON object",
                                          "invalid call: `id` must be a number",
                                          "invalid call: `cmd` must be a text",
                                          "invalid call: `args` must be a record",
                                          "invalid call: `stream` must be true or false"};
inline constexpr CallRules kToolCallRules{false, false, "invalid call: not a JSON object", {},
                                          "invalid call: \"cmd\" must be a string", {},
                                          "invalid call: \"stream\" must be true or false"};

struct Call {
    nlohmann::json id;
    std::string cmd;
    nlohmann::json args;  // {} when the line has none
    bool stream = false;  // live output asked for
};

// A refused call line: the error text and the id to answer it under (null when the line
// holds none the rules accept).
struct CallRefusal {
    nlohmann::json id;
    std::string text;
};

std::expected<Call, CallRefusal> parse_call(std::string_view line, const CallRules& rules);

// The answer line for a call id, without a line break. Takes the answer over: a large
// output is written once, into a text allocated at its final size. Bytes that are not UTF-8
// become U+FFFD instead of losing the answer.
std::string answer_text(const nlohmann::json& id, Answer answer);

// The event line of a call's live output, without a line break.
std::string event_text(const nlohmann::json& id, std::string_view event, std::string data);

}  // namespace orvo::bridge
