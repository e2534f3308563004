// orvo-bridge: the backend without a window. Reads one JSON call per line on standard
// input, {"id": <any>, "cmd": "<name>", "args": {...}}, dispatches it through the same
// dispatcher as the window program and writes each answer as one JSON line on standard
// output, {"id": ..., "ok": <value>} or {"id": ..., "err": "<text>"}, in the order the
// answers arrive. Diagnostic lines go to standard error. At end of input it waits for every
// open call.
//
//   orvo-bridge [--sequential]    (also --help, --version)
//
// --sequential waits for each answer before reading the next call, so that a script can
// pipe connect, commands and disconnect in one go.

#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "app_state.h"
#include "bridge/dispatcher.h"
#include "bridge/json_text.h"
#include "cli_options.h"
#include "diagnostics.h"
#include "settings.h"
#include "task_pool.h"

namespace {

using nlohmann::json;

constexpr orvo::cli::Option kOptions[] = {{"--sequential"}};

const orvo::cli::Program kCommandLine{
    .name = "orvo-bridge",
    .usage = "usage: orvo-bridge [--sequential] < calls.jsonl",
    .help = "The Orvo Support App's backend without a window. Reads one JSON call per line on\n"
            "standard input, {\"id\":ID,\"cmd\":NAME,\"args\":{...}}, and writes one answer per line\n"
            "on standard output, {\"id\":ID,\"ok\":VALUE} or {\"id\":ID,\"err\":TEXT}, in the order\n"
            "the answers arrive. Diagnostic lines go to standard error.\n"
            "\n"
            "Options:\n"
            "  --sequential  wait for each answer before reading the next call\n"
            "  --help        show this help and exit\n"
            "  --version     show the version and exit\n"
            "\n"
            "Commands: greet, test_ssh, connect, disconnect, login, send_ssh_command.\n"
            "Settings are read from ORVO_* environment variables; see orvo-bridge(1).\n",
    .options = kOptions,
};

class AnswerWriter {
public:
    void opened() {
        std::lock_guard lock(mutex_);
        ++open_;
    }

    void write(const json& id, const orvo::Answer& answer) {
        std::lock_guard lock(mutex_);
        // Streamed rather than dumped to a string: a large output is not copied again.
        std::cout << "{\"id\":";
        orvo::bridge::write_json(std::cout, id);
        std::cout << (answer ? ",\"ok\":" : ",\"err\":");
        if (answer)
            orvo::bridge::write_json(std::cout, *answer);
        else
            orvo::bridge::write_json(std::cout, json(answer.error()));
        std::cout << "}\n" << std::flush;
        if (--open_ == 0) idle_.notify_all();
    }

    void wait_idle() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return open_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    long open_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const auto command_line = orvo::cli::parse(kCommandLine, {argv + 1, argv + argc});
    if (command_line.outcome != orvo::cli::Outcome::run) return orvo::cli::answer(kCommandLine, command_line);
    const bool sequential = command_line.has("--sequential");
    std::ios::sync_with_stdio(false);
    orvo::diag::set_sink([](orvo::diag::Stream, std::string_view text) {
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    });

    const orvo::Settings settings = orvo::Settings::from_env();
    orvo::AppState state;
    orvo::TaskPool pool;
    orvo::Dispatcher dispatcher(state, settings, pool);
    AnswerWriter writer;

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        json id = nullptr;
        writer.opened();
        json call = json::parse(line, nullptr, false);
        if (call.is_discarded() || !call.is_object()) {
            writer.write(id, std::unexpected("invalid call: not a JSON object"));
            continue;
        }
        if (auto found = call.find("id"); found != call.end()) id = *found;
        const auto cmd = call.find("cmd");
        if (cmd == call.end() || !cmd->is_string()) {
            writer.write(id, std::unexpected("invalid call: \"cmd\" must be a string"));
            continue;
        }
        const auto args = call.find("args");
        const json& arguments = args == call.end() ? json::object() : *args;
        dispatcher.dispatch(cmd->get<std::string>(), arguments,
                            [&writer, id](orvo::Answer answer) { writer.write(id, answer); });
        if (sequential) writer.wait_idle();
    }
    writer.wait_idle();
    pool.join();
    return 0;
}
