#pragma once
// The backend commands as one table: name, where the command runs, the arguments it reads,
// its handler and its place in orvo-bridge's --sequential queue. The window and orvo-bridge
// both dispatch through it (bridge/dispatcher); orvo-bridge --help lists it, and a test
// checks that orvo-bridge(1) and the README list the same commands. A new command is its
// function in src/commands/ (declared in commands/commands.h), one row here, and its entry
// in those two documents.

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
    const commands::Limits& limits;
};

enum class InSequence {
    waits,  // runs once the calls read before it have answered
    skips,  // runs at once, past the calls that wait: it acts on the one that runs
};

struct CommandRow {
    std::string_view name;
    RunsOn runs_on;
    // The argument keys, each a JSON string, read and checked in this order before the
    // handler runs; the handler receives their values in the same order.
    std::vector<std::string_view> keys;
    Answer (*handler)(const CommandContext& context, std::span<const std::string> args);
    InSequence in_sequence = InSequence::waits;
    // The kind of its live events in orvo-bridge ("stdout": output text; "progress": a JSON
    // text {"done":N,"total":M} of a file transfer).
    std::string_view event = "stdout";
};

// Every row, in the table's order.
std::span<const CommandRow> command_rows();

// The row of command `name`, or null when there is none.
const CommandRow* find_command(std::string_view name);

// Reads the row's keys from `args`; answers the first argument error text.
std::expected<std::vector<std::string>, std::string> decode_args(const CommandRow& row,
                                                                const nlohmann::json& args);

}  // namespace bridge
}  // namespace orvo
