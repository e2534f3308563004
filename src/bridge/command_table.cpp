/*
 * Connects command names to the functions that carry them out. A caller finds the row by name,
 * decodes the JSON arguments into strings in the order of the row's keys, and hands them to the
 * row's handler with a context of state, settings, live output and time limits. The handlers are
 * thin: they pick arguments by position, call the command function and shape its result as JSON or
 * its error as text. Order therefore matters throughout, as a handler's indexes only mean
 * something together with its row's key list.
 */
#include "bridge/command_table.h"

#include <utility>

#include "bridge/args.h"
#include "commands/commands.h"
#include "commands/files_common.h"

namespace orvo::bridge {

namespace {

using nlohmann::ordered_json;

// Serves the commands whose whole success value converts directly to JSON. A CommandError is
// flattened to its text, since an Answer carries its error as a plain string.
template <class T>
Answer text_answer(std::expected<T, CommandError> result) {
    if (!result) return std::unexpected(std::move(result.error()).text());
    return ordered_json(std::move(*result));
}

// Like the other handlers, indexes `a` without a bounds check. That holds because decode_args
// delivers exactly one value per key of the row, so a change to a row's keys must be matched here.
Answer greet(const CommandContext&, std::span<const std::string> a) { return ordered_json(commands::greet(a[0])); }

Answer test_ssh(const CommandContext& c, std::span<const std::string> a) {
    // This command gets no state, only its arguments and its own time limit.
    auto result = commands::test_ssh(a[0], a[1], a[2], a[3], c.limits.test);
    // The error is passed on as it is, without the text() step the CommandError results need.
    if (!result) return std::unexpected(std::move(result.error()));
    return ordered_json(std::move(*result));
}

Answer connect(const CommandContext& c, std::span<const std::string> a) {
    // Two limits go along, one for the handshake and one for silence; the same pair is given to
    // the other connecting handlers.
    return text_answer(commands::connect(c.state, a[0], a[1], a[2], a[3], c.limits.handshake, c.limits.silence));
}

Answer connect_key(const CommandContext& c, std::span<const std::string> a) {
    return text_answer(
        commands::connect_key(c.state, a[0], a[1], a[2], a[3], a[4], c.limits.handshake, c.limits.silence));
}

Answer connect_agent(const CommandContext& c, std::span<const std::string> a) {
    // Written out rather than sent through text_answer because success has two parts, the message
    // and the identity, which become an object.
    auto result = commands::connect_agent(c.state, a[0], a[1], a[2], a[3], c.limits.handshake, c.limits.silence);
    if (!result) return std::unexpected(std::move(result.error()).text());
    ordered_json answer = ordered_json::object();
    answer["message"] = std::move(result->message);
    answer["identity"] = std::move(result->identity);
    return answer;
}

Answer check_session(const CommandContext& c, std::span<const std::string>) {
    return text_answer(commands::check_session(c.state, c.limits.keepalive));
}

Answer reconnect(const CommandContext& c, std::span<const std::string>) {
    // The row has no keys, so what to reconnect to can only come from the state.
    return text_answer(commands::reconnect(c.state, c.limits.handshake, c.limits.silence));
}

Answer disconnect(const CommandContext& c, std::span<const std::string>) {
    return text_answer(commands::disconnect(c.state));
}

Answer login(const CommandContext& c, std::span<const std::string>) {
    return text_answer(commands::login(c.state, c.settings));
}

// The answer has two shapes. A plain call gets stdout and exitStatus; a call with live output gets
// exitStatus alone, so a reader must not rely on stdout being there.
Answer send_ssh_command(const CommandContext& c, std::span<const std::string> a) {
    auto result = commands::send_ssh_command(c.state, c.settings, a[0], c.live_text, c.limits.silence);
    if (!result) return std::unexpected(std::move(result.error()).text());
    // The output can be large: move it into the answer rather than copy it. Members live in
    // a vector that would copy them when it grows, so it is given its final size first.
    ordered_json answer = ordered_json::object();
    // The 2 is the largest number of members set below; a third member would need it raised, or
    // growth could copy the output again.
    answer.get_ref<ordered_json::object_t&>().reserve(2);
    // Streamed, the output has gone as events already: it does not cross the bridge twice.
    if (!c.live_text) answer["stdout"] = std::move(result->output);
    answer["exitStatus"] = result->exit_status;
    return answer;
}

Answer trust_host_key(const CommandContext& c, std::span<const std::string> a) {
    return text_answer(commands::trust_host_key(c.state, a[0], a[1], a[2], c.limits.handshake));
}

Answer recorded_host_keys(const CommandContext&, std::span<const std::string> a) {
    // Needs neither state nor limits, so the context stays unnamed: the lookup depends on host and
    // port alone.
    auto result = commands::recorded_host_keys(a[0], a[1]);
    if (!result) return std::unexpected(std::move(result.error()).text());
    ordered_json answer = ordered_json::object();
    answer["name"] = std::move(result->name);
    answer["lines"] = std::move(result->lines);
    return answer;
}

Answer open_gateway(const CommandContext& c, std::span<const std::string> a) {
    auto result = commands::open_gateway(c.state, a[0], a[1], a[2], a[3], a[4], a[5], a[6], c.limits.handshake);
    if (!result) return std::unexpected(std::move(result.error()).text());
    // The method argument decides the shape of the answer. Exactly "agent" yields an object with
    // message and identity; any other method that succeeds yields the message as a bare string.
    if (a[3] != "agent") return ordered_json(std::move(result->message));
    ordered_json answer = ordered_json::object();
    answer["message"] = std::move(result->message);
    answer["identity"] = std::move(result->identity);
    return answer;
}

Answer close_gateway(const CommandContext& c, std::span<const std::string>) {
    return text_answer(commands::close_gateway(c.state));
}

Answer recorded_host_keys_via(const CommandContext&, std::span<const std::string> a) {
    // The host and port asked about come first, the gateway's host and port after them, in the
    // order of the row's keys.
    auto result = commands::recorded_host_keys_via(a[0], a[1], a[2], a[3]);
    if (!result) return std::unexpected(std::move(result.error()).text());
    ordered_json answer = ordered_json::object();
    answer["name"] = std::move(result->name);
    answer["lines"] = std::move(result->lines);
    return answer;
}

Answer set_connection_password(const CommandContext& c, std::span<const std::string> a) {
    return text_answer(commands::set_connection_password(c.state, a[0]));
}

Answer create_own_key(const CommandContext& c, std::span<const std::string> a) {
    // Works without the shared state: the passphrase and the handshake limit are all it is given.
    auto result = commands::create_own_key(a[0], c.limits.handshake);
    if (!result) return std::unexpected(std::move(result.error()).text());
    ordered_json answer = ordered_json::object();
    answer["keyFile"] = std::move(result->key_file);
    answer["publicKey"] = std::move(result->public_key);
    answer["fingerprint"] = std::move(result->fingerprint);
    return answer;
}

Answer set_up_key_login(const CommandContext& c, std::span<const std::string> a) {
    // Unlike create_own_key this one works on the shared state, and it takes the key file as an
    // argument; the answer names the key file from the result, not the argument.
    auto result = commands::set_up_key_login(c.state, a[0], a[1], c.limits.handshake, c.limits.silence);
    if (!result) return std::unexpected(std::move(result.error()).text());
    ordered_json answer = ordered_json::object();
    answer["message"] = std::move(result->message);
    answer["keyFile"] = std::move(result->key_file);
    answer["fingerprint"] = std::move(result->fingerprint);
    return answer;
}

Answer mask_access_keys(const CommandContext& c, std::span<const std::string> a) {
    // There is no error branch: the command returns its text directly, so this handler always
    // answers with a value.
    return ordered_json(commands::mask_access_keys(a[0], c.settings));
}

// Shared by pull and push so that both answer with the same members. It moves the strings out of
// `done`, which is why that is a non-const reference; the caller must not use the outcome's method
// or sha256 afterwards.
ordered_json transfer_answer(commands::PullOutcome& done, const std::string& as_root) {
    ordered_json answer = ordered_json::object();
    answer["method"] = std::move(done.method);
    // Reports what was asked for, not something measured: the text "true" gives true, and any
    // other text, "True" or "1" included, gives false.
    answer["asRoot"] = as_root == "true";
    answer["bytes"] = done.bytes;
    answer["sha256"] = std::move(done.sha256);
    answer["deviceChecked"] = done.device_checked;
    // count() drops the unit, so the member's name relies on the duration being kept in
    // milliseconds.
    answer["durationMs"] = done.duration.count();
    return answer;
}

Answer list_remote_files(const CommandContext& c, std::span<const std::string> a) {
    auto result = commands::list_remote_files(c.state, a[0], a[1], a[2], c.limits.silence);
    if (!result) return std::unexpected(std::move(result.error()).text());
    ordered_json entries = ordered_json::array();
    for (const auto& entry : result->entries) {
        ordered_json item = ordered_json::object();
        // The name, and a link's target below, go through escape_name before they enter the JSON;
        // size, mtime and mode are passed on unchanged.
        item["name"] = commands::escape_name(entry.name);
        item["type"] = commands::type_name(entry.type);
        item["size"] = entry.size;
        item["mtime"] = entry.mtime;
        item["mode"] = entry.mode;
        // Only links have this member, so a reader has to treat it as optional.
        if (entry.type == RemoteType::link) item["target"] = commands::escape_name(entry.target);
        // The item is moved in, as it is built anew for each entry.
        entries.push_back(std::move(item));
    }
    ordered_json answer = ordered_json::object();
    answer["method"] = std::move(result->method);
    answer["asRoot"] = a[2] == "true";
    answer["entries"] = std::move(entries);
    return answer;
}

Answer pull_file(const CommandContext& c, std::span<const std::string> a) {
    auto result = commands::pull_file(c.state, a[0], a[1], a[2], a[3], c.live_text, c.limits.silence);
    if (!result) return std::unexpected(std::move(result.error()).text());
    // Index 3 is asRoot in this row, the last of its four keys.
    return transfer_answer(*result, a[3]);
}

Answer push_file(const CommandContext& c, std::span<const std::string> a) {
    auto result = commands::push_file(c.state, a[0], a[1], a[2], a[3], a[4], c.live_text, c.limits.silence);
    if (!result) return std::unexpected(std::move(result.error()).text());
    // Here asRoot is index 4, because the push row has `replace` before it; mixing up the two
    // would report the wrong flag without any error.
    return transfer_answer(*result, a[4]);
}

Answer cancel_ssh_command(const CommandContext& c, std::span<const std::string>) {
    return text_answer(commands::cancel_ssh_command(c.state));
}

// The connection test runs on the caller's thread: it is bounded by its own deadline and
// never touches the shared session. So does the cancel, which only raises a mark: it must
// never queue behind pool threads busy with the very command it is meant to stop, nor
// behind it in orvo-bridge's --sequential queue.
const CommandRow kCommands[] = {
    {"greet", RunsOn::caller, {"name"}, greet},
    {"test_ssh", RunsOn::caller, {"host", "port", "user", "pass"}, test_ssh},
    {"connect", RunsOn::pool, {"host", "port", "user", "pass"}, connect},
    {"connect_key", RunsOn::pool, {"host", "port", "user", "key_file", "passphrase"}, connect_key},
    {"connect_agent", RunsOn::pool, {"host", "port", "user", "identity"}, connect_agent},
    {"reconnect", RunsOn::pool, {}, reconnect},
    {"open_gateway", RunsOn::pool, {"host", "port", "user", "method", "secret", "key_file", "identity"}, open_gateway},
    {"close_gateway", RunsOn::pool, {}, close_gateway},
    {"set_connection_password", RunsOn::pool, {"password"}, set_connection_password},
    {"create_own_key", RunsOn::pool, {"passphrase"}, create_own_key},
    {"set_up_key_login", RunsOn::pool, {"key_file", "passphrase"}, set_up_key_login},
    // Never waits for the state lock: with a command running it answers at once.
    {"check_session", RunsOn::pool, {}, check_session},
    {"disconnect", RunsOn::pool, {}, disconnect},
    {"login", RunsOn::pool, {}, login},
    {"send_ssh_command", RunsOn::pool, {"command"}, send_ssh_command},
    {"trust_host_key", RunsOn::pool, {"host", "port", "fingerprint"}, trust_host_key},
    {"recorded_host_keys", RunsOn::pool, {"host", "port"}, recorded_host_keys},
    {"recorded_host_keys_via", RunsOn::pool, {"host", "port", "gateway_host", "gateway_port"}, recorded_host_keys_via},
    {"list_remote_files", RunsOn::pool, {"path", "method", "asRoot"}, list_remote_files},
    {"pull_file", RunsOn::pool, {"remotePath", "localPath", "method", "asRoot"}, pull_file, InSequence::waits, "progress"},
    {"push_file", RunsOn::pool, {"localPath", "remotePath", "method", "replace", "asRoot"}, push_file, InSequence::waits, "progress"},
    {"cancel_ssh_command", RunsOn::caller, {}, cancel_ssh_command, InSequence::skips},
    // Touches neither the session nor the state lock, so it never waits for a command.
    {"mask_access_keys", RunsOn::caller, {"text"}, mask_access_keys},
};

}  // namespace

// The span and the row pointers from find_command refer to the table itself, which lives until the
// program ends, so callers may keep them.
std::span<const CommandRow> command_rows() { return kCommands; }

const CommandRow* find_command(std::string_view name) {
    // A plain scan with an exact, case-sensitive comparison. Names have to be unique: with a
    // duplicate the first row would win and the second could never be reached.
    for (const auto& row : kCommands)
        if (row.name == name) return &row;
    return nullptr;
}

std::expected<std::vector<std::string>, std::string> decode_args(const CommandRow& row,
                                                                const nlohmann::json& args) {
    std::vector<std::string> values;
    values.reserve(row.keys.size());
    // Only the row's keys are looked at: extra members in `args` are ignored, and a row without
    // keys accepts any `args`, even a value that is no object.
    for (const auto key : row.keys) {
        auto value = string_arg(args, key, row.name);
        // Stops at the first bad key. For connect with a host, the number 22 as port and no user,
        // the caller hears about the port only.
        if (!value) return std::unexpected(std::move(value.error()));
        values.push_back(std::move(*value));
    }
    return values;
}

}  // namespace orvo::bridge
