#pragma once
// Text helpers shared by the commands: literal replacement, UTF-8 repair, quoting for
// error descriptions and base64.

#include <cstddef>
#include <string>
#include <string_view>

namespace orvo {

// Replaces every occurrence of `from` in `text`, scanning left to right, occurrences not
// overlapping and inserted text not scanned again. Leaves `text` untouched (no copy) and
// answers false when `from` does not occur or is empty. A replacement no longer than `from`
// works in place. `from` and `to` must not point into `text`.
bool replace_all(std::string& text, std::string_view from, std::string_view to);

// Length of the valid multi-byte UTF-8 sequence starting at `at`, or 0 when there is none.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at);

// Position of the first byte that does not start a valid UTF-8 sequence, or npos.
std::size_t first_invalid_utf8(std::string_view text);

// Makes `text` valid UTF-8 in place: each maximal invalid subsequence becomes U+FFFD.
// Valid text is left as it is, without a copy.
void repair_utf8(std::string& text);

// A text between double quotes with backslash escapes for quotes, backslashes and control
// characters (\n, \r, \t, \0, otherwise \u{hex}), as used in error descriptions.
std::string debug_quoted(std::string_view text);

std::string base64(std::string_view bytes, bool pad = true);

}  // namespace orvo
