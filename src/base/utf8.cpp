/*
 * Checks byte strings against the UTF-8 rules and replaces what breaks them. One sequence check
 * decides everything: the search for the first bad byte, the yes-or-no test and the repair all
 * step through the text with it, so they cannot disagree. The repair runs the search first and
 * builds a new string only when that finds something.
 */
#include "base/utf8.h"

#include <cstdint>
#include <cstring>

namespace orvo {

namespace {

// Length of the valid sequence starting at `i`, or 0 with `bad` set to the length of the
// maximal subpart to replace by one U+FFFD.
std::size_t utf8_sequence(const unsigned char* s, std::size_t n, std::size_t i, std::size_t& bad) {
    const unsigned char c = s[i];
    std::size_t need;
    // Only the first continuation byte has narrower limits: after E0 and F0 they shut out overlong
    // forms, after ED surrogates, after F4 values above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c == 0xE0) {
        need = 2, lo = 0xA0;
    } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
        need = 2;
    } else if (c == 0xED) {
        need = 2, hi = 0x9F;
    } else if (c == 0xF0) {
        need = 3, lo = 0x90;
    } else if (c >= 0xF1 && c <= 0xF3) {
        need = 3;
    } else if (c == 0xF4) {
        need = 3, hi = 0x8F;
    } else {
        // Stray continuation bytes and impossible lead bytes end here, but so does ASCII: callers
        // that step through text must handle bytes below 0x80 first.
        bad = 1;
        return 0;
    }
    std::size_t j = i + 1;
    for (std::size_t k = 0; k < need; ++k, ++j) {
        const unsigned char low = k == 0 ? lo : 0x80, high = k == 0 ? hi : 0xBF;
        if (j >= n || s[j] < low || s[j] > high) {
            // The offending byte is not counted: E2 82 41 gives 2, so the 41 is read again as a
            // character of its own.
            bad = j - i;
            return 0;
        }
    }
    return need + 1;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view text, std::size_t at) {
    std::size_t bad = 0;
    return utf8_sequence(reinterpret_cast<const unsigned char*>(text.data()), text.size(), at, bad);
}

std::size_t first_invalid_utf8(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        // Output is mostly ASCII: skip it eight bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, s + i, 8);
            // The mask tests the top bit of all eight bytes at once, whatever the byte order.
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        // The skipping loop can stop exactly at the end, where s[i] must not be read.
        if (i >= n) break;
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        std::size_t bad = 0;
        const std::size_t len = utf8_sequence(s, n, i, bad);
        if (!len) return i;
        i += len;
    }
    return std::string_view::npos;
}

void repair_utf8(std::string& text) {
    std::size_t i = first_invalid_utf8(text);
    if (i == std::string_view::npos) return;
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::string result;
    result.reserve(n + n / 8);
    result.append(text, 0, i);
    while (i < n) {
        if (s[i] < 0x80) {
            result.push_back(static_cast<char>(s[i++]));
            continue;
        }
        std::size_t bad = 0;
        const std::size_t len = utf8_sequence(s, n, i, bad);
        if (len) {
            result.append(text, i, len);
            i += len;
        } else {
            result.append(replacement);
            // `bad` is at least 1, so the loop always advances.
            i += bad;
        }
    }
    // `s` points into the old text, so it is replaced only after the last read.
    text = std::move(result);
}

bool is_valid_utf8(std::string_view text) { return first_invalid_utf8(text) == std::string_view::npos; }

}  // namespace orvo
