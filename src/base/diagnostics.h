#pragma once
// The commands' diagnostic lines. In the window program progress goes to standard output
// and failures to standard error; the headless tool sends both to standard error so that
// its standard output carries only answers. Tests capture them.

#include <functional>
#include <string>
#include <string_view>

namespace orvo::diag {

enum class Stream { out, err };

// Receives each piece of text whole (a line with its line break, or a text without one).
using Sink = std::function<void(Stream, std::string_view)>;

// Replaces the sink; an empty sink restores standard output and standard error.
void set_sink(Sink sink);

// One line on the progress stream.
void out(std::string_view line);
// One line on the failure stream.
void err(std::string_view line);
// Text on the failure stream without a line break.
void err_raw(std::string_view text);

// Writes `text` as one line on the failure stream and hands it back, to be answered as
// the call's error.
std::string logged(std::string text);

}  // namespace orvo::diag
