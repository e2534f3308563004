#pragma once
// JSON text of answers, written without nlohmann's byte-by-byte string escaping: command
// output can be tens of MiB. Produces the same text as dump(), members in the value's own
// order; strings that are not valid UTF-8 get U+FFFD for each invalid sequence.

#include <cstddef>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvo::bridge {

void write_json(std::ostream& out, const nlohmann::json& value);
void write_json(std::ostream& out, const nlohmann::ordered_json& value);

// The text in a string allocated once at its final size.
std::string to_json_text(const nlohmann::json& value);
std::string to_json_text(const nlohmann::ordered_json& value);

struct Member {
    std::string_view key;
    const nlohmann::ordered_json& value;
};
// The text of an object with these members in this order, allocated once at its final size;
// the values are written where they are, not copied into an object first.
std::string object_text(std::initializer_list<Member> members);

// The same text, built inside the buffer of the largest string in `owner` (one of the
// members' values) when that string has at least `at_least` bytes: the string is taken (left
// empty) and escaped in place, so a command's large output becomes its own answer text
// without a second buffer of its size.
std::string object_text_taking(std::initializer_list<Member> members, nlohmann::ordered_json& owner,
                               std::size_t at_least = 64 * 1024);

}  // namespace orvo::bridge
