#pragma once
// The system clipboard, as the page's `writeText` needs it. Called on the UI thread.

#include <expected>
#include <string>

namespace orvo::host {

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Replaces the whole content (every earlier format) with the Unicode text.
    virtual std::expected<void, std::string> write_text(const std::string& text) = 0;
};

}  // namespace orvo::host
