#pragma once
// UTF-8 checks and repair, one set of rules for every text the program reads or sends on:
// shortest forms only, no surrogates, nothing above U+10FFFF.

#include <cstddef>
#include <string>
#include <string_view>

namespace orvo {

// Length of the valid multi-byte UTF-8 sequence starting at `at`, or 0 when there is none.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at);

// Position of the first byte that does not start a valid UTF-8 sequence, or npos.
std::size_t first_invalid_utf8(std::string_view text);

bool is_valid_utf8(std::string_view text);

// Makes `text` valid UTF-8 in place: each maximal invalid subsequence becomes U+FFFD.
// Valid text is left as it is, without a copy.
void repair_utf8(std::string& text);

}  // namespace orvo
