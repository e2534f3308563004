#pragma once
// JSON text of an answer, written without nlohmann's byte-by-byte string escaping: command
// output can be tens of MiB. Produces the same text as nlohmann::json::dump(); strings that
// are not valid UTF-8 get U+FFFD for each invalid sequence.

#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

namespace orvo::bridge {

void write_json(std::ostream& out, const nlohmann::json& value);
std::string to_json_text(const nlohmann::json& value);

}  // namespace orvo::bridge
