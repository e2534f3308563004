/*
 * Rewrites and encodes strings held in memory, working on raw bytes, so a zero byte inside a text
 * is ordinary content. Replacement finds its hits with memmem and then takes one of two routes:
 * compacting inside the text's own buffer, or building a second string that takes the old one's
 * place. Quoting and base64 each build a new string in one pass over the input. The functions
 * share no state.
 */
#include "base/text_util.h"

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
    if (from.empty()) return false;
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* hit = find_in(begin, text.size(), from);
    if (!hit) return false;
    const char* read = begin;
    if (to.size() <= from.size()) {
        // Never longer: compact in place, the write position never passes the read one.
        char* write = text.data() + (hit - begin);
        read = hit;
        // Replacing XX by Y in aXXbXX writes Y at 1, moves b down to 2, writes Y at 3 and cuts the
        // text to aYbY.
        while (hit) {
            // The kept stretch may overlap its new place, hence memmove; the replacement lies
            // outside the text, so memcpy will do for it.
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
    // Room for one replacement's growth; further hits may make the string grow again. The
    // subtraction cannot wrap, as `to` is the longer one here.
    result.reserve(text.size() + (to.size() - from.size()));
    while (hit) {
        result.append(read, hit);
        result.append(to);
        read = hit + from.size();
        hit = find_in(read, static_cast<std::size_t>(end - read), from);
    }
    result.append(read, end);
    // Must come last: `read`, `hit` and `end` point into the old buffer until here.
    text = std::move(result);
    return true;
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
        // The missing bytes count as zero bits. The single byte M (0x4D) gives the indexes 19 and
        // 16, so TQ, and == when padded.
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
