#include "bridge/json_text.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/utf8.h"

namespace orvo::bridge {

namespace {

// What each byte becomes inside a JSON string; size 0 means the byte stands for itself.
// Entries are 8 bytes wide so that one fixed-size copy writes any of them.
struct Escape {
    char text[8];
    std::uint8_t size;
};

constexpr std::array<Escape, 256> kEscapes = [] {
    constexpr char hex[] = "0123456789abcdef";
    std::array<Escape, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = {{'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]}, 6};
    table['\b'] = {{'\\', 'b'}, 2};
    table['\f'] = {{'\\', 'f'}, 2};
    table['\n'] = {{'\\', 'n'}, 2};
    table['\r'] = {{'\\', 'r'}, 2};
    table['\t'] = {{'\\', 't'}, 2};
    table['"'] = {{'\\', '"'}, 2};
    table['\\'] = {{'\\', '\\'}, 2};
    return table;
}();

// Room a writer may use past the end of what it writes (one block or one escape entry).
constexpr std::size_t kSlack = 16;
constexpr std::size_t kBlock = 16;

// Per 16 bytes: which need an escape, which are not ASCII.
struct BlockMasks {
    unsigned special, high;
};

inline BlockMasks block_masks(const unsigned char* p) {
#if defined(__SSE2__)
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);
    const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
    const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
    return {static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(control, _mm_or_si128(quote, backslash)))),
            static_cast<unsigned>(_mm_movemask_epi8(v))};
#else
    BlockMasks m{0, 0};
    for (unsigned k = 0; k < kBlock; ++k) {
        m.special |= static_cast<unsigned>(kEscapes[p[k]].size != 0) << k;
        m.high |= static_cast<unsigned>(p[k] >> 7) << k;
    }
    return m;
#endif
}

// Length of `text` quoted and escaped, or nothing when it is not valid UTF-8. One pass for
// both questions; blocks of plain ASCII cost one comparison.
std::optional<std::size_t> quoted_size(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t extra = 0, i = 0;
    while (i < n) {
        if (i + kBlock <= n) {
            const BlockMasks m = block_masks(s + i);
            if (m.high == 0) {
                for (unsigned bits = m.special; bits; bits &= bits - 1)
                    extra += kEscapes[s[i + static_cast<unsigned>(std::countr_zero(bits))]].size - 1u;
                i += kBlock;
                continue;
            }
        }
        if (s[i] < 0x80) {
            if (const auto size = kEscapes[s[i]].size) extra += size - 1u;
            ++i;
            continue;
        }
        const std::size_t len = utf8_sequence_length(text, i);
        if (!len) return std::nullopt;
        i += len;
    }
    return n + 2 + extra;
}

// Writes `text` escaped (no quotes) at `out` and answers its end. Needs kSlack bytes of room
// past the end: blocks are copied whole before the escape position is known, which never
// reaches past the escaped text because every byte yields at least one.
char* escape_into(char* out, std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i + kBlock <= n) {
        const unsigned special = block_masks(s + i).special;
        std::memcpy(out, s + i, kBlock);
        if (!special) {
            i += kBlock, out += kBlock;
            continue;
        }
        const auto k = static_cast<unsigned>(std::countr_zero(special));
        out += k, i += k;
        const Escape& e = kEscapes[s[i++]];
        std::memcpy(out, e.text, sizeof e.text);
        out += e.size;
    }
    for (; i < n; ++i) {
        const Escape& e = kEscapes[s[i]];
        if (e.size) {
            std::memcpy(out, e.text, sizeof e.text);
            out += e.size;
        } else {
            *out++ = static_cast<char>(s[i]);
        }
    }
    return out;
}

// Writes `text` escaped (no quotes) so that it ends at `end`, from the last byte to the
// first, and answers its start. The text may lie in the same buffer, starting at or before
// the answer's start: every byte then lands at or after its own place, only over bytes
// already read.
char* escape_backward(const char* text, std::size_t n, char* end) {
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    std::size_t i = n;
    while (i >= kBlock) {
        const unsigned char* block = s + i - kBlock;
        const unsigned special = block_masks(block).special;
        if (!special) {
            end -= kBlock;
            std::memmove(end, block, kBlock);
            i -= kBlock;
            continue;
        }
        const auto k = static_cast<unsigned>(std::bit_width(special) - 1);  // the last special byte
        const std::size_t tail = kBlock - 1 - k;
        end -= tail;
        std::memmove(end, block + k + 1, tail);
        const Escape& e = kEscapes[block[k]];
        end -= e.size;
        std::memcpy(end, e.text, e.size);
        i -= tail + 1;
    }
    while (i > 0) {
        const Escape& e = kEscapes[s[--i]];
        if (e.size) {
            end -= e.size;
            std::memcpy(end, e.text, e.size);
        } else {
            *--end = static_cast<char>(s[i]);
        }
    }
    return end;
}

template <class Json>
std::string scalar_text(const Json& value) {
    return value.dump();
}

// ---- into a buffer of known size ------------------------------------------------------

// Length of the value's text; `exact` turns false when a string is not valid UTF-8 and its
// length is only bounded (its repair is decided while writing).
template <class Json>
std::size_t text_size(const Json& value, bool& exact);

std::size_t string_size(std::string_view text, bool& exact) {
    if (const auto size = quoted_size(text)) return *size;
    exact = false;
    // Each byte becomes at most six (an escape) or three (U+FFFD for an invalid byte).
    return 6 * text.size() + 2;
}

template <class Json>
std::size_t text_size(const Json& value, bool& exact) {
    if (value.is_string()) return string_size(value.template get_ref<const std::string&>(), exact);
    if (value.is_object()) {
        std::size_t size = 2 + (value.empty() ? 0 : value.size() - 1);
        for (const auto& [key, member] : value.items()) size += string_size(key, exact) + 1 + text_size(member, exact);
        return size;
    }
    if (value.is_array()) {
        std::size_t size = 2 + (value.empty() ? 0 : value.size() - 1);
        for (const auto& element : value) size += text_size(element, exact);
        return size;
    }
    return scalar_text(value).size();
}

// A string left out of a text: written as "", its place noted as an offset from `base`.
struct Hole {
    const std::string* string = nullptr;
    const char* base = nullptr;
    std::size_t at = 0;
};

// `checked`: strings may be invalid UTF-8 and are repaired on a copy first.
char* write_string(char* out, std::string_view text, bool checked) {
    if (checked && first_invalid_utf8(text) != std::string_view::npos) {
        std::string repaired(text);
        repair_utf8(repaired);
        return write_string(out, repaired, false);
    }
    *out++ = '"';
    out = escape_into(out, text);
    *out++ = '"';
    return out;
}

template <class Json>
char* write_value(char* out, const Json& value, bool checked, Hole* hole = nullptr) {
    if (value.is_string()) {
        const auto& text = value.template get_ref<const std::string&>();
        if (hole && &text == hole->string) hole->at = static_cast<std::size_t>(out - hole->base);
        return write_string(out, text, checked);
    }
    if (value.is_object()) {
        *out++ = '{';
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first) *out++ = ',';
            first = false;
            out = write_string(out, key, checked);
            *out++ = ':';
            out = write_value(out, member, checked, hole);
        }
        *out++ = '}';
        return out;
    }
    if (value.is_array()) {
        *out++ = '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first) *out++ = ',';
            first = false;
            out = write_value(out, element, checked, hole);
        }
        *out++ = ']';
        return out;
    }
    const std::string text = scalar_text(value);
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

// Allocates the text once, at `size` plus the writers' slack, without filling it first.
template <class Write>
std::string sized_text(std::size_t size, bool exact, Write&& write) {
    std::string text;
    text.resize_and_overwrite(size + kSlack, [&](char* data, std::size_t) {
        return static_cast<std::size_t>(write(data, !exact) - data);
    });
    // Only a repaired string leaves room unused; the slack itself is kept, it is small.
    if (!exact) text.shrink_to_fit();
    return text;
}

template <class Json>
std::string text_of(const Json& value) {
    bool exact = true;
    const std::size_t size = text_size(value, exact);
    return sized_text(size, exact, [&](char* out, bool checked) { return write_value(out, value, checked); });
}

// ---- to a stream, in pieces -----------------------------------------------------------

void stream_string(std::ostream& out, std::string_view text) {
    if (first_invalid_utf8(text) != std::string_view::npos) {
        std::string repaired(text);
        repair_utf8(repaired);
        return stream_string(out, repaired);
    }
    // Escaped a piece at a time: a large output is not copied whole once more.
    constexpr std::size_t piece = 64 * 1024;
    const auto buffer = std::make_unique_for_overwrite<char[]>(6 * piece + kSlack);
    out.put('"');
    for (std::size_t at = 0; at < text.size(); at += piece) {
        const char* end = escape_into(buffer.get(), text.substr(at, piece));
        out.write(buffer.get(), end - buffer.get());
    }
    out.put('"');
}

template <class Json>
void stream_value(std::ostream& out, const Json& value) {
    if (value.is_string()) return stream_string(out, value.template get_ref<const std::string&>());
    if (value.is_object()) {
        out.put('{');
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first) out.put(',');
            first = false;
            stream_string(out, key);
            out.put(':');
            stream_value(out, member);
        }
        out.put('}');
        return;
    }
    if (value.is_array()) {
        out.put('[');
        bool first = true;
        for (const auto& element : value) {
            if (!first) out.put(',');
            first = false;
            stream_value(out, element);
        }
        out.put(']');
        return;
    }
    out << scalar_text(value);
}

}  // namespace

void write_json(std::ostream& out, const nlohmann::json& value) { stream_value(out, value); }
void write_json(std::ostream& out, const nlohmann::ordered_json& value) { stream_value(out, value); }

std::string to_json_text(const nlohmann::json& value) { return text_of(value); }
std::string to_json_text(const nlohmann::ordered_json& value) { return text_of(value); }

namespace {

std::string object_text(std::initializer_list<Member> members, Hole* hole) {
    bool exact = true;
    std::size_t size = 2 + (members.size() ? members.size() - 1 : 0);
    for (const Member& m : members) size += string_size(m.key, exact) + 1 + text_size(m.value, exact);
    return sized_text(size, exact, [&](char* out, bool checked) {
        if (hole) hole->base = out;
        *out++ = '{';
        bool first = true;
        for (const Member& m : members) {
            if (!first) *out++ = ',';
            first = false;
            out = write_string(out, m.key, checked);
            *out++ = ':';
            out = write_value(out, m.value, checked, hole);
        }
        *out++ = '}';
        return out;
    });
}

std::string* largest_string(nlohmann::ordered_json& value) {
    if (value.is_string()) return &value.get_ref<std::string&>();
    std::string* largest = nullptr;
    if (value.is_structured())
        for (auto& element : value)
            if (std::string* s = largest_string(element); s && (!largest || s->size() > largest->size())) largest = s;
    return largest;
}

}  // namespace

std::string object_text(std::initializer_list<Member> members) { return object_text(members, nullptr); }

std::string object_text_taking(std::initializer_list<Member> members, nlohmann::ordered_json& owner,
                               std::size_t at_least) {
    std::string* largest = largest_string(owner);
    if (!largest || largest->size() < at_least) return object_text(members, nullptr);
    const auto quoted = quoted_size(*largest);
    if (!quoted) return object_text(members, nullptr);  // not UTF-8: repaired on a copy

    // The text around the string, with the string written as "" and its place noted.
    std::string taken = std::move(*largest);
    largest->clear();
    Hole hole{largest};
    const std::string around = object_text(members, &hole);

    // The string's own buffer becomes the text: its bytes are escaped in place from the
    // last to the first, then the text around it is put before and after.
    const std::size_t before = hole.at + 1;  // up to and with the opening quote
    const std::size_t after = around.size() - before;
    const std::size_t end_of_string = before + (*quoted - 2);
    const std::size_t n = taken.size();
    const std::size_t size = end_of_string + after;
    // The size is returned from our own count: GCC 12's library hands the operation the
    // grown capacity rather than the size asked for.
    taken.resize_and_overwrite(size, [&](char* data, std::size_t) {
        escape_backward(data, n, data + end_of_string);
        std::memcpy(data + end_of_string, around.data() + before, after);
        std::memcpy(data, around.data(), before);
        return size;
    });
    return taken;
}

}  // namespace orvo::bridge
