/*
 * Rewrites and encodes byte strings: literal replacement, UTF-8 checking and repair, quoting and
 * base64. The UTF-8 functions share one classifier, utf8_sequence, which either measures a valid
 * sequence or tells how many bytes to give up, so check and repair agree on what is valid. Repair
 * runs the check first and builds a new string only when that finds a bad position. No state is
 * kept between calls.
 */
#include "text_util.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace orvo {

namespace {

const char* find_in(const char* text, std::size_t size, std::string_view needle) {
    // glibc's memmem skips ahead by up to the needle's length; keys are long, outputs large.
    return static_cast<const char*>(::memmem(text, size, needle.data(), needle.size()));
}

}  // namespace

bool replace_all(std::string& text, std::string_view from, std::string_view to) {
    // memmem finds an empty needle right where it starts, so the loops below would never advance.
    if (from.empty()) return false;
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* hit = find_in(begin, text.size(), from);
    if (!hit) return false;
    const char* read = begin;
    if (to.size() <= from.size()) {
        // Never longer: compact in place, the write position never passes the read one.
        char* write = text.data() + (hit - begin);
        // Text before the first hit already stands in its place, so the first pass moves nothing.
        read = hit;
        while (hit) {
            // Source and target can overlap, hence memmove. With "XX" to "Y", "aXXbXXc" gets Y at
            // 1, b moved from 3 to 2, Y at 3 and the tail c at 4, giving "aYbYc".
            std::memmove(write, read, static_cast<std::size_t>(hit - read));
            write += hit - read;
            std::memcpy(write, to.data(), to.size());
            write += to.size();
            read = hit + from.size();
            hit = find_in(read, static_cast<std::size_t>(end - read), from);
        }
        std::memmove(write, read, static_cast<std::size_t>(end - read));
        write += end - read;
        text.resize(static_cast<std::size_t>(write - text.data()));
        return true;
    }
    std::string result;
    // Room for the growth of one replacement; further hits may make the string grow again.
    result.reserve(text.size() + (to.size() - from.size()));
    while (hit) {
        result.append(read, hit);
        result.append(to);
        read = hit + from.size();
        hit = find_in(read, static_cast<std::size_t>(end - read), from);
    }
    result.append(read, end);
    // Assigned last, because `read`, `hit` and `end` point into the old buffer.
    text = std::move(result);
    return true;
}

namespace {

// Length of the valid sequence starting at `i`, or 0 with `bad` set to the length of the
// maximal subpart to replace by one U+FFFD.
std::size_t utf8_sequence(const unsigned char* s, std::size_t n, std::size_t i, std::size_t& bad) {
    const unsigned char c = s[i];
    std::size_t need;
    // These bounds hold for the second byte only; later ones may be anything from 80 to BF. C0 and
    // C1 are not accepted as lead bytes, since they could only spell ASCII in two bytes.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c == 0xE0) {
        // A lower second byte would be an overlong form of a code point below U+0800.
        need = 2, lo = 0xA0;
    } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
        need = 2;
    } else if (c == 0xED) {
        // A higher second byte would encode a surrogate, U+D800 to U+DFFF.
        need = 2, hi = 0x9F;
    } else if (c == 0xF0) {
        need = 3, lo = 0x90;
    } else if (c >= 0xF1 && c <= 0xF3) {
        need = 3;
    } else if (c == 0xF4) {
        // A higher second byte would go past U+10FFFF.
        need = 3, hi = 0x8F;
    } else {
        // ASCII bytes land here too, so the loops below handle them before calling;
        // utf8_sequence_length answers 0 for them.
        bad = 1;
        return 0;
    }
    std::size_t j = i + 1;
    for (std::size_t k = 0; k < need; ++k, ++j) {
        const unsigned char low = k == 0 ? lo : 0x80, high = k == 0 ? hi : 0xBF;
        if (j >= n || s[j] < low || s[j] > high) {
            // The offending byte is not counted, so it is examined afresh: E2 82 41 gives 2 and
            // keeps the "A", while ED A0 80 gives 1 three times over.
            bad = j - i;
            return 0;
        }
    }
    return need + 1;
}

}  // namespace

// `at` must be less than the size of `text`, as the lead byte is read without a check.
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
            // A set top bit in one of the eight bytes means non-ASCII; the steps below then go on
            // byte by byte up to it.
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        // Text whose ASCII run ends exactly on an eight-byte step has nothing left to read.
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
    // A one-byte error grows to three bytes, so some headroom is reserved; 80 bytes get 90, enough
    // for five such repairs.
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
    text = std::move(result);
}

std::string debug_quoted(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "\\u{";
                    if (c >= 0x10) out += hex[c >> 4];
                    out += hex[c & 0xF];
                    out += '}';
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

std::string base64(std::string_view bytes, bool pad) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Without the step through unsigned char, a byte from 80 up could be sign-extended and spoil
    // the neighbouring bits.
    const auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += alphabet[v >> 6 & 63];
        out += alphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest) {
        // Missing bytes count as zero bits: "M" gives "TQ==" and "Ma" gives "TWE=", or "TQ" and
        // "TWE" without padding.
        std::uint32_t v = at(i) << 16;
        if (rest == 2) v |= at(i + 1) << 8;
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        if (rest == 2) out += alphabet[v >> 6 & 63];
        if (pad) out.append(rest == 1 ? "==" : "=");
    }
    return out;
}

}  // namespace orvo
