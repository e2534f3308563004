/*
 * Reads one named string out of a call's JSON arguments, or composes the error text that says why
 * it could not. Nothing is converted: a number or boolean where a string belongs is an error, and
 * the value found is then described by its JSON type and content. Both kinds of failure, missing
 * key and wrong type, share one opening that names the key and the command.
 */
#include "bridge/args.h"

#include <charconv>
#include <cmath>

#include "base/text_util.h"
#include "bridge/bridge_texts.h"

namespace orvo::bridge {

namespace {

std::string float_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // Fixed notation can be long: the largest double has 309 digits before the point, and the
    // smallest needs 324 after it.
    char buffer[400];
    // Shortest digits that read back the same value, never in exponent form, and always
    // with a decimal point.
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed).ptr;
    std::string text(buffer, end);
    // A whole number such as 3.0 comes out of to_chars as 3; the suffix keeps it apart from an
    // integer.
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

}  // namespace

std::string describe_value(const nlohmann::json& value) {
    using value_t = nlohmann::json::value_t;
    switch (value.type()) {
        case value_t::number_integer:
        case value_t::number_unsigned: return "integer `" + value.dump() + "`";
        case value_t::number_float: return "floating point `" + float_text(value.get<double>()) + "`";
        case value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case value_t::null: return "null";
        case value_t::object: return "map";
        case value_t::array: return "sequence";
        case value_t::string: return "string " + debug_quoted(value.get_ref<const std::string&>());
        default: return "unit value";
    }
}

std::expected<std::string, std::string> string_arg(const nlohmann::json& args, std::string_view key,
                                                   std::string_view command) {
    const auto fail = [&](std::string detail) {
        return std::unexpected("invalid args `" + std::string(key) + "` for command `" +
                               std::string(command) + "`: " + detail);
    };
    const auto found = args.is_object() ? args.find(key) : args.end();
    // Arguments that are no object at all are reported like a missing key. The test comes first,
    // so `found` is only used as an object's iterator.
    if (!args.is_object() || found == args.end())
        return fail(std::string(texts::kCommandPrefix) + std::string(command) +
                    std::string(texts::kMissingKey) + std::string(key));
    // A port given as 22 yields "invalid type: integer `22`, expected a string" after the shared
    // opening.
    if (!found->is_string())
        return fail("invalid type: " + describe_value(*found) + std::string(texts::kExpectedString));
    return found->get<std::string>();
}

}  // namespace orvo::bridge
