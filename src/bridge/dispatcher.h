#pragma once
// The command bridge's dispatcher: the one entry through which the window shell's
// script bridge and the headless tool reach the backend commands.

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/limits.h"
#include "core/answer.h"
#include "core/live_text.h"

namespace orvo {

class AppState;
struct Settings;
class TaskPool;

class Dispatcher {
public:
    // The programs keep the default limits; tests pass shorter ones.
    Dispatcher(AppState& state, const Settings& settings, TaskPool& pool, commands::Limits limits = {});

    // Looks `name` up in the command table, decodes `args` for it, runs its handler (on this
    // thread or as a pool task, as its row says; `reply` is called there) and answers through
    // `reply` exactly once, also when the handler throws. With `live_text`, a command that
    // can pass its output on while it runs (send_ssh_command) does so; the others ignore it.
    void dispatch(const std::string& name, const nlohmann::json& args, Reply reply,
                  LiveText live_text = {});

private:
    AppState& state_;
    const Settings& settings_;
    TaskPool& pool_;
    commands::Limits limits_;
};

}  // namespace orvo
