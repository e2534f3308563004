/*
 * Finds the table row for a command name, decodes the JSON arguments for it and runs its handler
 * here or on the pool, with answer_guarded making the reply on each path.
 */
#include "bridge/dispatcher.h"

#include "base/task_pool.h"
#include "bridge/bridge_texts.h"
#include "bridge/command_table.h"
#include "bridge/guarded.h"
#include "core/app_state.h"

namespace orvo {

Dispatcher::Dispatcher(AppState& state, const Settings& settings, TaskPool& pool)
    : state_(state), settings_(settings), pool_(pool) {
    // libssh2 is initialised by the first connection attempt (once, whichever thread makes
    // it), so a program that never connects never pays for the crypto library's set-up.
}

void Dispatcher::dispatch(const std::string& name, const nlohmann::json& args, Reply reply,
                          LiveText live_text) {
    const bridge::CommandRow* row = bridge::find_command(name);
    if (!row) {
        std::string text = std::string(texts::kCommandPrefix) + name + std::string(texts::kNotFoundSuffix);
        bridge::answer_guarded(name, reply, [&]() -> Answer { return std::unexpected(text); });
        return;
    }
    // The arguments are a parameter, not a capture: the caller's path reads them in place, and
    // only the pool path copies them.
    const auto run = [this, row, live_text = std::move(live_text)](const nlohmann::json& a) -> Answer {
        auto values = bridge::decode_args(*row, a);
        if (!values) return std::unexpected(std::move(values.error()));
        return row->handler(bridge::CommandContext{state_, settings_, live_text}, *values);
    };
    if (row->runs_on == bridge::RunsOn::caller) {
        bridge::answer_guarded(name, reply, [&] { return run(args); });
        return;
    }
    // dispatch may return before the task runs, so name and args are copied into it; run holds
    // this, so the Dispatcher must outlive its tasks.
    pool_.post([name, args, reply = std::move(reply), run] {
        bridge::answer_guarded(name, reply, [&] { return run(args); });
    });
}

}  // namespace orvo
