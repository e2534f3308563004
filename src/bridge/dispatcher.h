#pragma once
// The command bridge's dispatcher: the one entry through which the window shell's
// script bridge and the headless tool reach the backend commands.

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/live_text.h"

namespace orvo {

class AppState;
struct Settings;
class TaskPool;

// A command's answer: the success value (a JSON string for a text, an object for a
// record) or one error text. Records keep their members in the order they were made.
using Answer = std::expected<nlohmann::ordered_json, std::string>;

// Called exactly once per call: on the dispatching thread for the commands the table runs
// there (bridge/command_table), on a pool thread for the others. The shell moves it to its
// UI thread.
using Reply = std::function<void(Answer)>;

class Dispatcher {
public:
    Dispatcher(AppState& state, const Settings& settings, TaskPool& pool);

    // Looks `name` up in the command table, decodes `args` for it, runs its handler (on this
    // thread or as a pool task, as its row says) and answers through `reply` exactly once,
    // also when the handler throws. With `live_text`, a command that can pass its output on
    // while it runs (send_ssh_command) does so; the others ignore it.
    void dispatch(const std::string& name, const nlohmann::json& args, Reply reply,
                  LiveText live_text = {});

private:
    AppState& state_;
    const Settings& settings_;
    TaskPool& pool_;
};

}  // namespace orvo
