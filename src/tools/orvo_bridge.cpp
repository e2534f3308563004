// orvo-bridge: the backend without a window. Reads one JSON call per line on standard
// input, {"id": <any>, "cmd": "<name>", "args": {...}}, dispatches it through the same
// dispatcher and the same answer writer as the window program and writes each answer as
// one JSON line on standard output, {"id": ..., "ok": <value>} or {"id": ..., "err": "<text>"}, in the order the
// answers arrive. Diagnostic lines go to standard error. At end of input it waits for every
// open call.
//
//   orvo-bridge [--sequential]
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
#include "bridge/call_line.h"
#include "bridge/dispatcher.h"
#include "diagnostics.h"
#include "settings.h"
#include "task_pool.h"

namespace {

using nlohmann::json;

class AnswerWriter {
public:
    void opened() {
        std::lock_guard lock(mutex_);
        ++open_;
    }

    void write(const json& id, orvo::Answer answer) {
        // A large output becomes its answer text in its own buffer: no second copy of it.
        const std::string text = orvo::bridge::answer_text(id, std::move(answer));
        std::lock_guard lock(mutex_);
        std::cout.write(text.data(), static_cast<std::streamsize>(text.size())) << '\n' << std::flush;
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
    bool sequential = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--sequential") {
            sequential = true;
        } else {
            std::fprintf(stderr, "usage: orvo-bridge [--sequential] < calls.jsonl\n");
            return 2;
        }
    }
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
        writer.opened();
        auto call = orvo::bridge::parse_call(line, orvo::bridge::kToolCallRules);
        if (!call) {
            writer.write(call.error().id, std::unexpected(std::move(call.error().text)));
            continue;
        }
        dispatcher.dispatch(call->cmd, call->args,
                            [&writer, id = call->id](orvo::Answer answer) { writer.write(id, std::move(answer)); });
        if (sequential) writer.wait_idle();
    }
    writer.wait_idle();
    pool.join();
    return 0;
}
