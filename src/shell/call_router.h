#pragma once
// One page call, from its JSON text to its one answer text (bridge/call_line: the page's
// call-line rules, the shared answer writer). Page services go to their own handler,
// everything else to the command dispatcher.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/answer.h"
#include "core/live_text.h"

namespace orvo::shell {

// Wraps `deliver` so that it runs at most once, and once for certain: a reply dropped
// without an answer still answers with an error.
Reply once_reply(std::function<void(Answer)> deliver);

class CallRouter {
public:
    using Commands =
        std::function<void(const std::string& name, const nlohmann::json& args, Reply, LiveText)>;
    using Services = std::function<void(const nlohmann::json& args, const Reply&)>;
    // Receives the answer text; may be called on any thread.
    using Deliver = std::function<void(std::string answer_text)>;
    // Receives the live text of a call that asked for it ("stream": true) with the call's
    // id, in order and all before its answer; may be called on any thread. A piece of output
    // larger than kEventPieceBytes comes in several calls (see output_pieces).
    using CallLiveText = std::function<void(const nlohmann::json& id, std::string text)>;

    // The page takes each event in one go on its only script thread (parse, decode, add
    // to the view), so a fast command's coalesced output, which can be several MiB, is
    // handed over in pieces that each take a few milliseconds there.
    static constexpr std::size_t kEventPieceBytes = 256 * 1024;

    // A page-service call may carry one text member of its message after its JSON instead of
    // inside it: the call's JSON with "textFollows" naming the member, a line break, then the
    // text as it is. A piece of a saved result or a history line of a MiB then crosses the
    // bridge with no JSON escaping on the page's side and no JSON parsing on this one, where
    // that parsing cost more than everything else. A call whose JSON spans several lines, or
    // lacks the marker, is read whole as before.
    static constexpr std::string_view kTextFollows = "textFollows";
    static constexpr std::string_view kTextNotTaken =
        "invalid call: only a page service message takes a text after the call, as a member it does not have";
    static constexpr std::string_view kTextNotUtf8 = "invalid call: the text after the call is not UTF-8";

    CallRouter(Commands commands, Services services);

    void route(std::string_view call_text, Deliver deliver, CallLiveText call_live_text = {}) const;

    // The id of a call text, or null when it has none.
    static nlohmann::json call_id(std::string_view call_text);

    // `text` (valid UTF-8) cut into pieces of at most `limit` bytes that add up to it: each
    // ends after its last line break, or in a longer line, before a character that would not
    // fit whole. A limit under 4 bytes (the longest character) leaves the text whole.
    static std::vector<std::string> output_pieces(std::string text, std::size_t limit);

private:
    Commands commands_;
    Services services_;
};

}  // namespace orvo::shell
