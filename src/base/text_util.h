#pragma once
// Text helpers shared by the commands: literal replacement, quoting for error descriptions
// and base64. UTF-8 checks live in base/utf8.h.

#include <cstddef>
#include <string>
#include <string_view>

namespace orvo {

// Replaces every occurrence of `from` in `text`, scanning left to right, occurrences not
// overlapping and inserted text not scanned again. Leaves `text` untouched (no copy) and
// answers false when `from` does not occur or is empty. A replacement no longer than `from`
// works in place. `from` and `to` must not point into `text`.
bool replace_all(std::string& text, std::string_view from, std::string_view to);

// A text between double quotes with backslash escapes for quotes, backslashes and control
// characters (\n, \r, \t, \0, otherwise \u{hex}), as used in error descriptions.
std::string debug_quoted(std::string_view text);

std::string base64(std::string_view bytes, bool pad = true);

}  // namespace orvo
