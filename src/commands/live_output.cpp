/*
 * Turns raw output into masked text through a chain: UTF-8 repair, one key replacer, then the
 * other, which appends to ready_. While data flows, pieces reach the callback no closer together
 * than the spacing; finish and cut_off send what is ready without waiting.
 */
#include "commands/live_output.h"

#include <utility>

namespace orvo::commands {

LiveOutput::LiveOutput(const Settings& settings, LiveText live_text, std::chrono::milliseconds spacing)
    : live_text_(std::move(live_text)),
      spacing_(spacing),
      // The same list, in the same order, as mask_keys.
      core_key_(settings.core_api_key, "${API_ORVO_SYSTEM_CORE_KEY}"),
      socket_key_(settings.socket_server_key, "${API_SOCKET_SERVER_KEY}") {}

void LiveOutput::data(std::string_view bytes) {
    std::string text, masked;
    utf8_.feed(bytes, text);
    core_key_.feed(text, masked);
    socket_key_.feed(masked, ready_);
    pass_on_due();
}

std::chrono::milliseconds LiveOutput::pass_on_due() {
    constexpr auto idle = std::chrono::milliseconds::max();
    if (ready_.empty()) return idle;
    const auto since = Clock::now() - last_passed_on_;
    if (!passed_on_ || since >= spacing_) {
        pass_on_ready();
        return idle;
    }
    // Rounded up so the caller does not wake early: 29.6 ms left gives 30.
    return std::chrono::ceil<std::chrono::milliseconds>(spacing_ - since);
}

void LiveOutput::finish() {
    std::string text, masked;
    utf8_.finish(text);
    core_key_.feed(text, masked);
    // The first replacer's held tail must join masked before the second is fed, or it would skip
    // that key's masking.
    core_key_.finish(masked);
    socket_key_.feed(masked, ready_);
    socket_key_.finish(ready_);
    pass_on_ready();
}

void LiveOutput::cut_off() {
    core_key_.drop();
    socket_key_.drop();
    pass_on_ready();
}

void LiveOutput::pass_on_ready() {
    if (ready_.empty()) return;
    last_passed_on_ = Clock::now();
    passed_on_ = true;
    live_text_(std::exchange(ready_, {}));
}

}  // namespace orvo::commands
