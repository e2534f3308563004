// orvo-bridge: the backend without a window. Reads one JSON call per line on standard
// input, {"id": <any>, "cmd": "<name>", "args": {...}}, dispatches it through the same
// dispatcher and the same answer writer as the window program and writes each answer as
// one JSON line on standard output, {"id": ..., "ok": <value>} or {"id": ..., "err": "<text>"}, in the order the
// answers arrive. Diagnostic lines go to standard error. At end of input it waits for every
// open call.
//
// A call with "stream": true beside "id" asks for live output: a send_ssh_command then
// writes {"id": ..., "event": "stdout", "data": "<text>"} lines while it runs, before its
// answer, and answers {"exitStatus": 0} on success; a pull_file or push_file writes
// {"id": ..., "event": "progress", "data": "{\"done\":N,\"total\":M}"} lines.
//
//   orvo-bridge [--sequential]    (also --help, --version)
//
// --sequential runs each call only after the one before has answered, so that a script can
// pipe connect, commands and disconnect in one go. Input is read on meanwhile, and a call
// whose row in the command table skips the queue (cancel_ssh_command) is dispatched at once,
// past the calls that wait.

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/diagnostics.h"
#include "base/task_pool.h"
#include "bridge/call_line.h"
#include "bridge/command_table.h"
#include "bridge/dispatcher.h"
#include "cli/options.h"
#include "core/app_state.h"
#include "settings/settings.h"

namespace {

using nlohmann::json;

constexpr orvo::cli::Option kOptions[] = {{"--sequential"}};

// `line` followed by `words`, separated by commas and ended by a full stop, wrapped before
// 80 columns onto lines that begin with `indent`.
std::string wrapped(std::string line, const std::vector<std::string_view>& words, std::string_view indent) {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string word = std::string(words[i]) + (i + 1 < words.size() ? "," : ".");
        if (line.size() + 1 + word.size() > 79) {
            text += line + "\n";
            line = std::string(indent) + word;
        } else {
            line += " " + word;
        }
    }
    return text + line + "\n";
}

// The help's command list and the calls that skip the --sequential queue come from the
// command table, so that they cannot fall behind it.
std::string help_text() {
    std::vector<std::string_view> names, skipping;
    for (const auto& row : orvo::bridge::command_rows()) {
        names.push_back(row.name);
        if (row.in_sequence == orvo::bridge::InSequence::skips) skipping.push_back(row.name);
    }
    std::string skip_note;
    for (std::size_t i = 0; i < skipping.size(); ++i)
        skip_note += std::string(i == 0 ? "" : i + 1 < skipping.size() ? ", " : " and ") + std::string(skipping[i]);
    skip_note += skipping.size() == 1 ? " runs at once" : " run at once";
    return "The Orvo Support App's backend without a window. Reads one JSON call per line on\n"
           "standard input, {\"id\":ID,\"cmd\":NAME,\"args\":{...}}, and writes one answer per line\n"
           "on standard output, {\"id\":ID,\"ok\":VALUE} or {\"id\":ID,\"err\":TEXT}, in the order\n"
           "the answers arrive. A call with \"stream\":true beside \"id\" gets the live output of\n"
           "its send_ssh_command first, as {\"id\":ID,\"event\":\"stdout\",\"data\":TEXT} lines\n"
           "(a pull_file or push_file: its progress, as \"event\":\"progress\" lines).\n"
           "Diagnostic lines go to standard error.\n"
           "\n"
           "Options:\n"
           "  --sequential  run each call only after the one before has answered; input is\n"
           "                read on meanwhile, and " + skip_note + "\n"
           "  --help        show this help and exit\n"
           "  --version     show the version and exit\n"
           "\n" +
           wrapped("Commands:", names, "  ") +
           "Settings are read from ORVO_* environment variables; see orvo-bridge(1).\n";
}

const orvo::cli::Program& command_line_program() {
    static const std::string help = help_text();
    static const orvo::cli::Program program{
        .name = "orvo-bridge",
        .usage = "usage: orvo-bridge [--sequential] < calls.jsonl",
        .help = help,
        .options = kOptions,
    };
    return program;
}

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

    void event(const json& id, std::string_view kind, std::string data) {
        const std::string text = orvo::bridge::event_text(id, kind, std::move(data));
        std::lock_guard lock(mutex_);
        std::cout.write(text.data(), static_cast<std::streamsize>(text.size())) << '\n' << std::flush;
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

using Parsed = std::expected<orvo::bridge::Call, orvo::bridge::CallRefusal>;

// Runs one call; `answered` (when given) runs once its answer is written.
void run_call(orvo::Dispatcher& dispatcher, AnswerWriter& writer, Parsed call,
              std::function<void()> answered = {}) {
    writer.opened();
    if (!call) {
        writer.write(call.error().id, std::unexpected(std::move(call.error().text)));
        if (answered) answered();
        return;
    }
    orvo::LiveText live_text;
    if (call->stream) {
        const auto* row = orvo::bridge::find_command(call->cmd);
        const std::string_view kind = row ? row->event : std::string_view("stdout");
        live_text = [&writer, id = call->id, kind](std::string text) { writer.event(id, kind, std::move(text)); };
    }
    dispatcher.dispatch(
        call->cmd, call->args,
        [&writer, id = call->id, answered = std::move(answered)](orvo::Answer answer) {
            writer.write(id, std::move(answer));
            if (answered) answered();
        },
        std::move(live_text));
}

// Runs queued calls one after another, each once the one before has answered.
class Sequence {
public:
    Sequence(orvo::Dispatcher& dispatcher, AnswerWriter& writer)
        : dispatcher_(dispatcher), writer_(writer), thread_([this] { loop(); }) {}

    void push(Parsed call) {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(call));
        changed_.notify_all();
    }

    // Runs what is queued, then stops.
    void finish() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            changed_.notify_all();
        }
        thread_.join();
    }

private:
    void loop() {
        for (;;) {
            std::optional<Parsed> call;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [this] { return closed_ || !queue_.empty(); });
                if (queue_.empty()) return;
                call.emplace(std::move(queue_.front()));
                queue_.pop_front();
            }
            auto done = std::make_shared<std::promise<void>>();
            auto answered = done->get_future();
            run_call(dispatcher_, writer_, std::move(*call), [done] { done->set_value(); });
            answered.wait();
        }
    }

    orvo::Dispatcher& dispatcher_;
    AnswerWriter& writer_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Parsed> queue_;
    bool closed_ = false;
    std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
    const auto& program = command_line_program();
    const auto command_line = orvo::cli::parse(program, {argv + 1, argv + argc});
    if (command_line.outcome != orvo::cli::Outcome::run) return orvo::cli::answer(program, command_line);
    const bool sequential = command_line.has("--sequential");
    std::ios::sync_with_stdio(false);
    // Reading standard input would flush standard output first, from the reading thread,
    // outside the writer's lock: a line written meanwhile could come out twice.
    std::cin.tie(nullptr);
    orvo::diag::set_sink([](orvo::diag::Stream, std::string_view text) {
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    });

    const orvo::Settings settings = orvo::Settings::from_env();
    orvo::AppState state;
    orvo::TaskPool pool;
    orvo::Dispatcher dispatcher(state, settings, pool);
    AnswerWriter writer;
    std::optional<Sequence> sequence;
    if (sequential) sequence.emplace(dispatcher, writer);

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        Parsed call = orvo::bridge::parse_call(line, orvo::bridge::kToolCallRules);
        // A cancel is answered in the dispatch itself; it must not wait behind the very
        // command it is meant to stop. Its row says so.
        const orvo::bridge::CommandRow* row = call ? orvo::bridge::find_command(call->cmd) : nullptr;
        if (sequence && !(row && row->in_sequence == orvo::bridge::InSequence::skips))
            sequence->push(std::move(call));
        else
            run_call(dispatcher, writer, std::move(call));
    }
    if (sequence) sequence->finish();
    writer.wait_idle();
    pool.join();
    return 0;
}
