#pragma once
// The placeholders a command may hold, in the order send_ssh_command replaces them (a value
// put in by one is seen by the later ones), with where each value comes from. The page reads
// the same table (placeholder_table) for what it writes in place of the program, so that the
// list and its order exist once.

#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/app_state.h"
#include "settings/settings.h"

namespace orvo::commands {

struct Placeholder {
    std::string_view text;        // "${CONNECTION_HOST}"
    std::string_view connection;  // the connection's member it stands for ("host"), or empty
    std::string_view setting;     // the variable of the setting it stands for ("ORVO_CORE_API_URL"), or empty
    bool masked;                  // written back as its placeholder in the output
    const std::string& (*value)(const Connection& connection, const Settings& settings);
};

std::span<const Placeholder> placeholders();

// The table as the page receives it: [{"placeholder", "connection" | "setting", "masked"?}, …].
nlohmann::json placeholder_table();

}  // namespace orvo::commands
