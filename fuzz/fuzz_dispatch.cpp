// A bridge call line as the headless tool reads it: {"cmd": ..., "args": ...}. Checks the
// decoding rules of every command on the arguments, dispatches what stays off the network
// and checks that each call is answered once with a text that encodes as JSON.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/diagnostics.h"
#include "base/task_pool.h"
#include "bridge/args.h"
#include "bridge/dispatcher.h"
#include "bridge/json_text.h"
#include "core/app_state.h"
#include "settings/settings.h"

namespace {

using nlohmann::json;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "fuzz_dispatch: %s\n", what.c_str());
    std::abort();
}

struct Backend {
    orvo::Settings settings = orvo::Settings::from_env();
    orvo::AppState state;  // never connected: session commands answer without a network
    orvo::TaskPool pool{2};
    orvo::Dispatcher dispatcher{state, settings, pool};
    Backend() {
        orvo::diag::set_sink([](orvo::diag::Stream, std::string_view) {});
    }
};

const std::vector<std::pair<std::string, std::vector<std::string>>> kTable = {
    {"greet", {"name"}},
    {"test_ssh", {"host", "port", "user", "pass"}},
    {"connect", {"host", "port", "user", "pass"}},
    {"disconnect", {}},
    {"login", {}},
    {"send_ssh_command", {"command"}},
};

// Decodes like the dispatcher and checks each outcome; answers whether all keys decoded.
bool check_decoding(const std::string& command, const std::vector<std::string>& keys, const json& args) {
    for (const auto& key : keys) {
        const auto value = orvo::bridge::string_arg(args, key, command);
        if (value) {
            if (!args.is_object() || !args.contains(key) || !args[key].is_string() ||
                args[key].get_ref<const std::string&>() != *value)
                fail("decoded a value that is not the argument's text: " + key);
            continue;
        }
        const std::string prefix = "invalid args `" + key + "` for command `" + command + "`: ";
        if (!value.error().starts_with(prefix)) fail("unexpected refusal text: " + value.error());
        if (orvo::bridge::to_json_text(json(value.error())) != json(value.error()).dump())
            fail("refusal does not encode as JSON: " + value.error());
        return false;
    }
    return true;
}

orvo::Answer dispatch_once(Backend& backend, const std::string& name, const json& args) {
    auto count = std::make_shared<std::atomic<int>>(0);
    auto promise = std::make_shared<std::promise<orvo::Answer>>();
    auto future = promise->get_future();
    backend.dispatcher.dispatch(name, args, [count, promise](orvo::Answer answer) {
        if (count->fetch_add(1) == 0) promise->set_value(std::move(answer));
        else fail("a call was answered twice");
    });
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) fail("a call was not answered: " + name);
    return future.get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Backend backend;
    const json call = json::parse(data, data + size, nullptr, false);
    if (call.is_discarded() || !call.is_object()) return 0;
    // The answer writer must agree with the JSON library on any parsed value.
    if (orvo::bridge::to_json_text(call) != call.dump()) fail("answer text differs from the JSON library's");
    // ... also when the text is built inside the value's largest string.
    {
        nlohmann::ordered_json value = nlohmann::ordered_json::parse(call.dump());
        const nlohmann::ordered_json id = 1;
        const std::string expected = nlohmann::ordered_json{{"id", 1}, {"ok", value}}.dump();
        if (orvo::bridge::object_text_taking({{"id", id}, {"ok", value}}, value, 0) != expected)
            fail("answer text built in place differs from the JSON library's");
    }

    const auto cmd = call.find("cmd");
    if (cmd == call.end() || !cmd->is_string()) return 0;
    const std::string name = cmd->get<std::string>();
    const auto found = call.find("args");
    const json args = found == call.end() ? json::object() : *found;

    bool network = false;
    for (const auto& [command, keys] : kTable) {
        const bool decoded = check_decoding(command, keys, args);
        if (command == name && decoded && (name == "connect" || name == "test_ssh")) network = true;
    }
    if (network) return 0;  // a real connection attempt: the SSH tests cover it

    const auto answer = dispatch_once(backend, name, args);
    using Value = orvo::Answer::value_type;
    const Value value = answer ? *answer : Value(answer.error());
    if (orvo::bridge::to_json_text(value) != value.dump()) fail("answer does not encode as JSON");
    if (name == "greet" && answer && *answer != Value("Hello, " + args["name"].get<std::string>() + "!"))
        fail("greet answered " + value.dump());
    return 0;
}
