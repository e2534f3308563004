#pragma once
// The failure value of the session commands: one text, delivered to the caller as the
// call's error.

#include <string>
#include <utility>

#include "core/texts.h"

namespace orvo {

class CommandError {
public:
    static CommandError io(std::string text) { return CommandError(std::move(text)); }
    static CommandError poisoned() { return CommandError(std::string(texts::kPoisoned)); }
    static CommandError message(std::string text) { return CommandError(std::move(text)); }

    const std::string& text() const& { return text_; }
    std::string text() && { return std::move(text_); }

private:
    explicit CommandError(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

}  // namespace orvo
