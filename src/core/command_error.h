#pragma once
// The failure value of the session commands: one text, delivered to the caller as the
// call's error.

#include <string>
#include <utility>

#include "core/texts.h"

namespace orvo {

class CommandError {
public:
    enum class Kind { io, poisoned, message };

    static CommandError io(std::string text) { return {Kind::io, std::move(text)}; }
    static CommandError poisoned() { return {Kind::poisoned, std::string(texts::kPoisoned)}; }
    static CommandError message(std::string text) { return {Kind::message, std::move(text)}; }

    Kind kind() const { return kind_; }
    const std::string& text() const& { return text_; }
    std::string text() && { return std::move(text_); }

private:
    CommandError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

}  // namespace orvo
