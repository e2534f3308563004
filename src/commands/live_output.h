#pragma once
// Live standard output of send_ssh_command: the bytes as they arrive, made valid UTF-8 and
// key-masked exactly as the whole output would be, passed on in coalesced pieces.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "base/stream_text.h"
#include "core/live_text.h"
#include "settings/settings.h"
#include "ssh/channel_io.h"

namespace orvo::commands {

// At most one piece per this interval: a fast command's output arrives in a few large
// pieces, not in one per packet.
inline constexpr std::chrono::milliseconds kLiveOutputSpacing{50};

class LiveOutput final : public OutputSink {
public:
    using Clock = std::chrono::steady_clock;

    LiveOutput(const Settings& settings, LiveText live_text, std::chrono::milliseconds spacing = kLiveOutputSpacing);

    void data(std::string_view bytes) override;
    std::chrono::milliseconds pass_on_due() override;

    // The whole output has arrived: everything left goes out. The pieces then add up to
    // the masked output of the whole.
    void finish();
    // The output stopped early (cancel, silence, a failed read): what is final goes out; a
    // tail that might have begun a key is dropped, never shown.
    void cut_off();

private:
    void pass_on_ready();

    LiveText live_text_;
    std::chrono::milliseconds spacing_;
    Utf8Stream utf8_;
    ReplaceStream core_key_;
    ReplaceStream socket_key_;
    std::string ready_;  // masked text not passed on yet
    Clock::time_point last_passed_on_{};
    bool passed_on_ = false;
};

}  // namespace orvo::commands
