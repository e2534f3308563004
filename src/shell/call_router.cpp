/*
 * Takes one page call from text to answer. route splits off a text that follows the JSON, has the
 * call line parsed, puts the text into the message, and hands the call to the page services or the
 * commands. Errors found before that point are delivered directly; from then on the answer goes
 * through once_reply, whose shared state lets one answer out and supplies an error if none came.
 * Live text goes out beside it, cut by output_pieces.
 */
#include "shell/call_router.h"

#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "base/utf8.h"
#include "bridge/call_line.h"
#include "host/page_services.h"

namespace orvo::shell {

using nlohmann::json;

// The returned Reply and its copies share one Once, so the first answer from whichever copy wins,
// and the last copy to go runs the destructor.
Reply once_reply(std::function<void(Answer)> deliver) {
    struct Once {
        std::atomic<bool> answered{false};
        std::function<void(Answer)> deliver;
        void answer(Answer a) {
            // exchange sets the flag and reads its old value in one step, so of two threads
            // answering together just one sees false and delivers.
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

namespace {

// A call with a text after it: its JSON, the text, and the member of its message the text is.
struct TextAfter {
    // head and text are views into the caller's call text and must not outlive it; member is a
    // copy, since the JSON it comes from is local to text_after.
    std::string_view head;
    std::string_view text;
    std::string member;
};

// The call's parts when a text follows its JSON (see CallRouter::kTextFollows), else nullopt.
std::optional<TextAfter> text_after(std::string_view call_text) {
    const std::size_t end = call_text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view head = call_text.substr(0, end);
    const json call = json::parse(head, nullptr, false);
    // Parsing without exceptions gives a discarded value for bad JSON, which is not an object, so
    // a call whose JSON spans several lines leaves here.
    if (!call.is_object()) return std::nullopt;
    const auto marker = call.find(CallRouter::kTextFollows);
    if (marker == call.end() || !marker->is_string()) return std::nullopt;
    return TextAfter{head, call_text.substr(end + 1), marker->get<std::string>()};
}

}  // namespace

json CallRouter::call_id(std::string_view call_text) {
    if (auto split = text_after(call_text)) call_text = split->head;
    const json call = json::parse(call_text, nullptr, false);
    if (call.is_object() && call.contains("id") && call["id"].is_number()) return call["id"];
    return nullptr;
}

std::vector<std::string> CallRouter::output_pieces(std::string text, std::size_t limit) {
    std::vector<std::string> pieces;
    if (text.size() <= limit || limit < 4) {
        pieces.push_back(std::move(text));
        return pieces;
    }
    const std::string_view all(text);
    std::size_t from = 0;
    // With a limit of 4, `ab`, a line break and `cdefgh` come out as `ab` with its break, then
    // `cdef`, then `gh` after the loop. The condition also keeps the byte at from + limit, which
    // the UTF-8 check reads, inside the text.
    while (all.size() - from > limit) {
        const std::string_view window = all.substr(from, limit);
        std::size_t end = window.rfind('\n');
        if (end != std::string_view::npos) {
            ++end;
        } else {
            // No line break: cut at the limit, or before the character that straddles it
            // (UTF-8 continuation bytes are 10xxxxxx).
            end = limit;
            while (end > 0 && (static_cast<unsigned char>(all[from + end]) & 0xC0) == 0x80) --end;
            if (end == 0) end = limit;  // not UTF-8 after all: keep every byte, in order
        }
        pieces.emplace_back(all.substr(from, end));
        from += end;
    }
    pieces.emplace_back(all.substr(from));
    return pieces;
}

void CallRouter::route(std::string_view call_text, Deliver deliver, CallLiveText call_live_text) const {
    const auto split = text_after(call_text);
    auto call = bridge::parse_call(split ? split->head : call_text, bridge::kPageCallRules);
    if (!call)
        return deliver(bridge::answer_text(call.error().id, std::unexpected(std::move(call.error().text))));
    if (split) {
        auto message = call->args.find("message");
        // The member must be new to the message, so the text cannot replace something the JSON
        // already holds.
        const bool service_message = call->cmd == host::kModuleCommand && message != call->args.end() &&
                                     message->is_object() && !split->member.empty() &&
                                     !message->contains(split->member);
        if (!service_message)
            return deliver(bridge::answer_text(call->id, std::unexpected(std::string(kTextNotTaken))));
        if (!is_valid_utf8(split->text))
            return deliver(bridge::answer_text(call->id, std::unexpected(std::string(kTextNotUtf8))));
        (*message)[split->member] = std::string(split->text);
    }

    // deliver is moved away here: the early returns above call it directly, and everything below
    // must answer through reply.
    Reply reply = once_reply([id = call->id, deliver = std::move(deliver)](Answer a) {
        deliver(bridge::answer_text(id, std::move(a)));
    });
    LiveText live_text;
    if (call->stream && call_live_text)
        live_text = [id = call->id, call_live_text = std::move(call_live_text)](std::string text) {
            for (auto& piece : output_pieces(std::move(text), kEventPieceBytes))
                call_live_text(id, std::move(piece));
        };
    // An exception thrown after the answer changes nothing for the page, because once_reply drops
    // the second answer.
    try {
        if (call->cmd == host::kModuleCommand)
            services_(call->args, reply);
        else
            commands_(call->cmd, call->args, reply, std::move(live_text));
    } catch (const std::exception& e) {
        reply(std::unexpected(std::string("internal error: ") + e.what()));
    }
}

}  // namespace orvo::shell
