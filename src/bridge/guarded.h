#pragma once
// Runs one command handler and answers it exactly once, whatever happens inside.

#include <exception>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "bridge/bridge_texts.h"
#include "bridge/dispatcher.h"

namespace orvo::bridge {

// `handler` returns an Answer. An exception becomes an error answer (a lock held at that
// moment is marked damaged by its guard); an exception thrown by `reply` itself is dropped,
// because the call has been answered.
template <class Handler>
void answer_guarded(std::string_view command, const Reply& reply, Handler&& handler) {
    Answer answer;
    try {
        answer = handler();
    } catch (const std::exception& e) {
        std::string text = std::string(texts::kCommandPrefix) + std::string(command) +
                           std::string(texts::kHandlerFailed) + e.what();
        repair_utf8(text);
        answer = std::unexpected(std::move(text));
    } catch (...) {
        answer = std::unexpected(std::string(texts::kCommandPrefix) + std::string(command) +
                                 std::string(texts::kHandlerFailed) + "unknown error");
    }
    try {
        reply(std::move(answer));
    } catch (...) {
    }
}

}  // namespace orvo::bridge
