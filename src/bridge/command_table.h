#pragma once
// The backend commands as one table: name, where the command runs, the arguments it reads
// and its handler. The window and orvo-bridge both dispatch through it (bridge/dispatcher).
// A new command is a file in src/commands/ and one row here.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/dispatcher.h"

namespace orvo {

class AppState;
struct Settings;

namespace bridge {

enum class RunsOn {
    caller,  // on the dispatching thread, answered before dispatch returns
    pool,    // as a task on the pool; the answer comes from a pool thread
};

// What a handler may use besides its arguments.
struct CommandContext {
    AppState& state;
    const Settings& settings;
    const LiveText& live_text;  // empty unless the call asked for live output
};

struct CommandRow {
    std::string_view name;
    RunsOn runs_on;
    // The argument keys, each a JSON string, read and checked in this order before the
    // handler runs; the handler receives their values in the same order.
    std::vector<std::string_view> keys;
    Answer (*handler)(const CommandContext& context, std::span<const std::string> args);
};

// The row of command `name`, or null when there is none.
const CommandRow* find_command(std::string_view name);

// Reads the row's keys from `args`; answers the first argument error text.
std::expected<std::vector<std::string>, std::string> decode_args(const CommandRow& row,
                                                                const nlohmann::json& args);

}  // namespace bridge
}  // namespace orvo
