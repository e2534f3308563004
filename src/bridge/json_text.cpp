#include "bridge/json_text.h"

#include <sstream>
#include <string_view>

#include "text_util.h"

namespace orvo::bridge {

namespace {

bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

template <class Sink>
void write_string(Sink& sink, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    sink("\"", 1);
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!needs_escape(c)) continue;
        sink(text.data() + start, i - start);
        start = i + 1;
        switch (c) {
            case '"': sink("\\\"", 2); break;
            case '\\': sink("\\\\", 2); break;
            case '\b': sink("\\b", 2); break;
            case '\f': sink("\\f", 2); break;
            case '\n': sink("\\n", 2); break;
            case '\r': sink("\\r", 2); break;
            case '\t': sink("\\t", 2); break;
            default: {
                const char escaped[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
                sink(escaped, 6);
            }
        }
    }
    sink(text.data() + start, text.size() - start);
    sink("\"", 1);
}

template <class Sink>
void write_checked_string(Sink& sink, const std::string& text) {
    if (first_invalid_utf8(text) == std::string_view::npos) return write_string(sink, text);
    std::string repaired = text;
    repair_utf8(repaired);
    write_string(sink, repaired);
}

template <class Sink>
void write_value(Sink& sink, const nlohmann::json& value) {
    if (value.is_string()) {
        write_checked_string(sink, value.get_ref<const std::string&>());
    } else if (value.is_object()) {
        sink("{", 1);
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first) sink(",", 1);
            first = false;
            write_checked_string(sink, key);
            sink(":", 1);
            write_value(sink, member);
        }
        sink("}", 1);
    } else if (value.is_array()) {
        sink("[", 1);
        bool first = true;
        for (const auto& element : value) {
            if (!first) sink(",", 1);
            first = false;
            write_value(sink, element);
        }
        sink("]", 1);
    } else {
        const std::string text = value.dump();
        sink(text.data(), text.size());
    }
}

std::size_t estimated_size(const nlohmann::json& value) {
    if (value.is_string()) return value.get_ref<const std::string&>().size() + 2;
    std::size_t size = 2;
    if (value.is_object())
        for (const auto& [key, member] : value.items()) size += key.size() + 4 + estimated_size(member);
    else if (value.is_array())
        for (const auto& element : value) size += 1 + estimated_size(element);
    else
        size += 24;
    return size;
}

}  // namespace

void write_json(std::ostream& out, const nlohmann::json& value) {
    auto sink = [&out](const char* data, std::size_t size) {
        out.write(data, static_cast<std::streamsize>(size));
    };
    write_value(sink, value);
}

std::string to_json_text(const nlohmann::json& value) {
    std::string text;
    // One allocation for the common case of few escapes, instead of repeated doubling.
    text.reserve(estimated_size(value) + 64);
    auto sink = [&text](const char* data, std::size_t size) { text.append(data, size); };
    write_value(sink, value);
    return text;
}

}  // namespace orvo::bridge
