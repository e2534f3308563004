/*
 * Holds the table of placeholders and replaces in both directions. expand_placeholders puts the
 * values into a command, mask_keys turns the values of masked entries back into their
 * placeholders, and placeholder_table gives the same rows as JSON. They all walk kPlaceholders in
 * its order.
 */
#include "commands/placeholders.h"

#include "base/text_util.h"
#include "commands/commands.h"

namespace orvo::commands {

namespace {

using C = const Connection&;
using S = const Settings&;

// The lambdas capture nothing, so they convert to the plain function pointer in Placeholder and
// the table can be constexpr.
constexpr Placeholder kPlaceholders[] = {
    {"${CONNECTION_HOST}", "host", "", false, [](C c, S) -> const std::string& { return c.host; }},
    {"${CONNECTION_PORT}", "port", "", false, [](C c, S) -> const std::string& { return c.port; }},
    {"${CONNECTION_USER}", "user", "", false, [](C c, S) -> const std::string& { return c.user; }},
    {"${CONNECTION_PASS}", "pass", "", false, [](C c, S) -> const std::string& { return c.pass; }},
    {"${API_ORVO_SYSTEM_CORE_URL}", "", "ORVO_CORE_API_URL", false,
     [](C, S s) -> const std::string& { return s.core_api_url; }},
    {"${API_ORVO_SYSTEM_CORE_KEY}", "", "ORVO_CORE_API_KEY", true,
     [](C, S s) -> const std::string& { return s.core_api_key; }},
    {"${API_SOCKET_SERVER_URL}", "", "ORVO_SOCKET_SERVER_URL", false,
     [](C, S s) -> const std::string& { return s.socket_server_url; }},
    {"${API_SOCKET_SERVER_KEY}", "", "ORVO_SOCKET_SERVER_KEY", true,
     [](C, S s) -> const std::string& { return s.socket_server_key; }},
};

}  // namespace

std::span<const Placeholder> placeholders() { return kPlaceholders; }

nlohmann::json placeholder_table() {
    nlohmann::json table = nlohmann::json::array();
    for (const auto& p : kPlaceholders) {
        nlohmann::json row = {{"placeholder", p.text}};
        // Empty fields are left out, so a reader tests whether the key is there: the host's row
        // has "placeholder" and "connection" and nothing else.
        if (!p.connection.empty()) row["connection"] = p.connection;
        if (!p.setting.empty()) row["setting"] = p.setting;
        if (p.masked) row["masked"] = true;
        table.push_back(std::move(row));
    }
    return table;
}

std::string expand_placeholders(std::string command, const Connection& connection, const Settings& settings) {
    // A user name holding ${CONNECTION_PASS} is expanded in turn, since that row comes later; one
    // holding ${CONNECTION_HOST} stays as it is.
    for (const auto& p : kPlaceholders) replace_all(command, p.text, p.value(connection, settings));
    return command;
}

void mask_keys(std::string& text, const Settings& settings) {
    // The masked rows read the settings alone, so an empty connection will do. A masked row that
    // read the connection would find no value here.
    static const Connection none;
    for (const auto& p : kPlaceholders)
        if (p.masked) replace_all(text, p.value(none, settings), p.text);
}

}  // namespace orvo::commands
