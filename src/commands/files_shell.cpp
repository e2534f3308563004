/*
 * Does file work on a device by running shell commands over SSH and reading their output.
 * DeviceShell::start opens the channel, through sudo if a password was given; capture builds on it
 * and collects output and exit status, which the stat, listing and run helpers turn into entries
 * or a RemoteError. The checksum classes keep a channel open of their own, so that the device can
 * hash while other work goes on, and fall back to device_sha256 when that channel cannot be used.
 * Paths go through shell_quote before they enter a command, since the device's shell parses the
 * whole text.
 */
#include "commands/files_shell.h"

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <sstream>

#include "commands/files_texts.h"
#include "ssh/channel_io.h"

namespace orvo::commands {

namespace {

// Sorts by the English wording of system messages; any other text ends up as other.
RemoteError::Kind kind_of(const std::string& words) {
    if (words.find("No such file") != std::string::npos || words.find("not found") != std::string::npos)
        return RemoteError::missing;
    if (words.find("Permission denied") != std::string::npos) return RemoteError::denied;
    return RemoteError::other;
}

std::expected<RemoteEntry, RemoteError> parse_stat(const std::string& fields, std::string name) {
    std::istringstream in(fields);
    std::string raw_mode;
    RemoteEntry entry;
    entry.name = std::move(name);
    if (!(in >> raw_mode >> entry.size >> entry.mtime))
        return std::unexpected(RemoteError{RemoteError::other, "unexpected answer of stat: " + fields});
    // stat's %f is hexadecimal: 81a4 is octal 0100644, so the type bits say file and the mode
    // becomes 0644.
    const unsigned long mode = std::stoul(raw_mode, nullptr, 16);
    switch (mode & 0170000) {
        case 0100000: entry.type = RemoteType::file; break;
        case 0040000: entry.type = RemoteType::folder; break;
        case 0120000: entry.type = RemoteType::link; break;
        default: entry.type = RemoteType::other;
    }
    entry.mode = static_cast<unsigned>(mode & 07777);
    return entry;
}

}  // namespace

// Keeps what follows the last ": " of the last line, so "stat: cannot stat 'x': No such file or
// directory" becomes "No such file or directory" and is classed as missing. With nothing on
// stderr, the exit status serves as the text.
RemoteError shell_failure(const Captured& captured) {
    std::string text = captured.err;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (const auto line = text.rfind('\n'); line != std::string::npos) text.erase(0, line + 1);
    if (const auto words = text.rfind(": "); words != std::string::npos) text.erase(0, words + 2);
    if (text.empty()) text = "exit status " + std::to_string(captured.exit_status);
    return {kind_of(text), text};
}

RemoteError channel_failure(const ExecError& error) {
    // A timeout counts as gone too: the session's limit has then run out with no answer from the
    // device.
    const bool gone = error.code == LIBSSH2_ERROR_SOCKET_SEND || error.code == LIBSSH2_ERROR_SOCKET_RECV ||
                      error.code == LIBSSH2_ERROR_SOCKET_DISCONNECT || error.code == LIBSSH2_ERROR_TIMEOUT ||
                      error.code == LIBSSH2_ERROR_CHANNEL_FAILURE;
    return {gone ? RemoteError::gone : RemoteError::other, error.text()};
}

namespace {

std::string random_word() {
    std::random_device random;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    // Four bits a turn, so sixteen digits carry 64 bits, enough that other output will not match
    // the markers by chance.
    for (int i = 0; i < 16; ++i) out += kHex[random() & 15];
    return out;
}

}  // namespace

std::expected<ExecChannel, RemoteError> DeviceShell::start(const std::string& command) const {
    if (!sudo_password_) {
        auto channel = ExecChannel::start(session_, command);
        if (!channel) return std::unexpected(channel_failure(channel.error()));
        return std::move(*channel);
    }
    const std::string word = random_word();
    const std::string prompt = "[orvo-sudo-" + word + "] password:";
    const std::string ready = "orvo-root-" + word;
    // The ready line goes to stderr ahead of the command, so stdout carries only the command's own
    // output and the moment sudo lets it run can be seen.
    const std::string elevated = "echo " + ready + " >&2\n" + command;
    // -S makes sudo read the password from stdin, and -p sets a prompt that can be recognised. The
    // command is quoted as one word for the outer shell and parsed by the inner sh.
    auto channel = ExecChannel::start(session_, "sudo -S -p " + shell_quote(prompt) + " -- sh -c " + shell_quote(elevated));
    if (!channel) return std::unexpected(channel_failure(channel.error()));
    bool answered = false;
    for (;;) {
        auto seen = channel->wait_for_stderr({ready, prompt});
        if (!seen) return std::unexpected(channel_failure(seen.error()));
        if (*seen == 0) {
            // sudo may need no password; then the ready line comes first and the password is not
            // sent, as the command would read it as input. The marker is dropped so that stderr
            // keeps only the command's words.
            channel->drop_stderr_through(ready + "\n");
            return std::move(*channel);
        }
        if (*seen == 1 && !answered) {
            // The one attempt: sudo reads a line per attempt.
            channel->drop_stderr_through(prompt);
            if (auto wrote = channel->write(*sudo_password_ + "\n"); !wrote) return std::unexpected(channel_failure(wrote.error()));
            // The first prompt is gone from the buffer, so another one seen after this means that
            // the password was refused.
            answered = true;
            continue;
        }
        if (*seen == 1) {
            // sudo is now waiting for another line, so the channel would not end by itself.
            channel->abandon();
            return std::unexpected(RemoteError{RemoteError::denied, std::string(texts::kSudoWrongPassword)});
        }
        // Ended before the elevated shell ran: no sudo, or sudo refused the user.
        auto status = channel->finish();
        Captured ended{status ? *status : 1, {}, channel->stderr_text()};
        // 126 or 127 here speaks of sudo and not of the command, which runs only after the ready
        // line.
        if (tool_missing(ended)) return std::unexpected(RemoteError{RemoteError::other, std::string(texts::kNoSudo)});
        std::string words = channel->last_error_line();
        if (words.empty()) words = "exit status " + std::to_string(ended.exit_status);
        return std::unexpected(RemoteError{RemoteError::denied, std::string(texts::kSudoRefused) + words});
    }
}

// A non-zero exit status is not an error here: callers judge it themselves. A RemoteError means
// that the command could not be started or its answer not read to the end.
std::expected<Captured, RemoteError> DeviceShell::capture(const std::string& command) const {
    auto channel = start(command);
    if (!channel) return std::unexpected(channel.error());
    // A command that reads stdin would otherwise wait for input that does not come.
    if (auto eof = channel->send_eof(); !eof) return std::unexpected(channel_failure(eof.error()));
    Captured captured;
    auto status = channel->finish(&captured.out);
    if (!status) return std::unexpected(channel_failure(status.error()));
    captured.exit_status = *status;
    captured.err = channel->stderr_text();
    return captured;
}

std::expected<bool, RemoteError> scp_present(const DeviceShell& shell) {
    auto ran = shell.capture("command -v scp");
    if (!ran) return std::unexpected(ran.error());
    return ran->exit_status == 0;
}

// Shells answer 127 for a command not found and 126 for one that cannot be executed.
bool tool_missing(const Captured& captured) { return captured.exit_status == 126 || captured.exit_status == 127; }

std::expected<RemoteEntry, RemoteError> shell_stat(const DeviceShell& shell, const std::string& path, bool follow) {
    // "--" ends the options, so a path starting with a dash stays a path.
    auto ran = shell.capture(std::string("stat ") + (follow ? "-L " : "") + "-c '%f %s %Y' -- " + shell_quote(path));
    if (!ran) return std::unexpected(ran.error());
    if (ran->exit_status != 0) return std::unexpected(shell_failure(*ran));
    return parse_stat(ran->out, path);
}

std::expected<std::vector<RemoteEntry>, RemoteError> shell_list(const DeviceShell& shell, const std::string& path) {
    // Two answers; NUL is the one byte no name holds.
    // - One stat for the whole folder (a stat per entry costs a process each: seconds for
    //   thousands of files): "\0", stat's lines in the order of the names, "\0", each name
    //   and "\0", an empty name, then "NAME\0TARGET\0" for each link.
    // - Where one call cannot do (an entry went meanwhile, too many names for one command
    //   line), a stat per entry: "MODE SIZE MTIME\0NAME\0TARGET\0" for each.
    const std::string script =
        "p=" + shell_quote(path) +
        "\n"
        // cd's own messages give no reason; stat gives the system's words.
        "if ! [ -d \"$p\" ]; then stat -L -c %n -- \"$p\" >/dev/null || exit 1; printf '%s: Not a directory\\n' \"$p\" >&2; exit 1; fi\n"
        "cd -- \"$p\" 2>/dev/null && [ -r . ] || { printf '%s: Permission denied\\n' \"$p\" >&2; exit 1; }\n"
        // "*" that matched nothing stays as it is: drop it.
        "set -- * .*\n"
        "[ -e \"$1\" ] || [ -L \"$1\" ] || shift\n"
        "if s=$(stat -c '%f %s %Y' -- \"$@\" 2>/dev/null); then\n"
        "  printf '\\0%s\\n\\0' \"$s\"\n"
        "  printf '%s\\0' \"$@\"\n"
        "  printf '\\0'\n"
        "  for f; do [ -L \"$f\" ] && printf '%s\\0%s\\0' \"$f\" \"$(readlink -- \"$f\")\"; done\n"
        "  exit 0\n"
        "fi\n"
        "for f; do\n"
        "  case $f in .|..) continue;; esac\n"
        "  [ -e \"$f\" ] || [ -L \"$f\" ] || continue\n"
        "  s=$(stat -c '%f %s %Y' -- \"$f\") || exit 2\n"
        "  t=; [ -L \"$f\" ] && t=$(readlink -- \"$f\")\n"
        "  printf '%s\\0%s\\0%s\\0' \"$s\" \"$f\" \"$t\"\n"
        "done\n";
    auto ran = shell.capture(script);
    if (!ran) return std::unexpected(ran.error());
    if (ran->exit_status != 0) return std::unexpected(shell_failure(*ran));
    std::vector<RemoteEntry> entries;
    const std::string& out = ran->out;
    std::size_t at = 0;
    // Reads up to the next NUL and steps past it. Without one it answers false and does not move,
    // so a record cut off at the end is not taken.
    const auto field = [&](std::string& value) {
        const auto end = out.find('\0', at);
        if (end == std::string::npos) return false;
        value.assign(out, at, end - at);
        at = end + 1;
        return true;
    };
    std::string fields, name, target;
    // A leading NUL marks the one-call form; the other form starts with a hex digit. For a file a
    // and a link b to c, the stat lines are followed by a\0b\0.\0..\0\0b\0c\0.
    if (!out.empty() && out.front() == '\0') {
        at = 1;
        std::string lines;
        if (!field(lines)) return std::unexpected(RemoteError{RemoteError::other, "unexpected answer of the listing"});
        std::vector<std::string> names;
        while (field(name) && !name.empty()) names.push_back(std::move(name));
        std::map<std::string, std::string> targets;
        while (at < out.size() && field(name) && field(target)) targets[name] = target;
        // Names may hold newlines, but stat's lines do not contain the names, so the first line
        // belongs to the first name and so on.
        std::istringstream stats(lines);
        for (auto& each : names) {
            if (!std::getline(stats, fields))
                return std::unexpected(RemoteError{RemoteError::other, "unexpected answer of the listing"});
            // Skipped only after its stat line was read, or the following lines would be matched
            // to the wrong names.
            if (each == "." || each == "..") continue;
            auto entry = parse_stat(fields, std::move(each));
            if (!entry) return std::unexpected(entry.error());
            if (entry->type == RemoteType::link)
                if (const auto link = targets.find(entry->name); link != targets.end()) entry->target = link->second;
            entries.push_back(std::move(*entry));
        }
        return entries;
    }
    while (at < out.size() && field(fields) && field(name) && field(target)) {
        auto entry = parse_stat(fields, name);
        if (!entry) return std::unexpected(entry.error());
        // Empty for anything but a link, since the script clears t for each entry.
        entry->target = target;
        entries.push_back(std::move(*entry));
    }
    return entries;
}

std::expected<void, RemoteError> shell_run(const DeviceShell& shell, const std::string& command) {
    auto ran = shell.capture(command);
    if (!ran) return std::unexpected(ran.error());
    if (ran->exit_status != 0) return std::unexpected(shell_failure(*ran));
    return {};
}

namespace {

// sha256sum says nothing until it has read the whole file: on top of the silence limit, a
// second per 16 MiB, the pace of a slow device (or of a busy one).
void allow_hashing(std::optional<SessionTimeout>& longer, LIBSSH2_SESSION* session, std::uint64_t size) {
    // A limit of 0 means that libssh2 waits without end, so there is nothing to extend. The
    // division is whole: 1 GiB is 64 units and adds 64000 ms, while a file under 16 MiB adds
    // nothing.
    if (const long limit = libssh2_session_get_timeout(session); limit > 0)
        longer.emplace(session, limit + static_cast<long>(size / (16u << 20) * 1000u));
}

// sha256sum's answer: its line's first word, or none where the device has no sha256sum or
// answers something else.
std::expected<std::optional<std::string>, RemoteError> checksum_of(const Captured& ran) {
    if (tool_missing(ran)) return std::optional<std::string>();
    if (ran.exit_status != 0) return std::unexpected(shell_failure(ran));
    std::string hex = ran.out.substr(0, ran.out.find_first_of(" \t\n"));
    // GNU sha256sum escapes a name with a backslash or newline by a leading backslash.
    if (!hex.empty() && hex.front() == '\\') hex.erase(0, 1);
    // A SHA-256 is 32 bytes, so 64 digits; another length is treated as no checksum, not as a
    // mismatch.
    if (hex.size() != 64) return std::optional<std::string>();
    return std::optional<std::string>(hex);
}

// The second half of capture, for a channel started earlier. If the command reads stdin, EOF must
// have been sent, or it would not come to an end.
std::expected<Captured, RemoteError> finish_captured(ExecChannel& channel) {
    Captured captured;
    auto status = channel.finish(&captured.out);
    if (!status) return std::unexpected(channel_failure(status.error()));
    captured.exit_status = *status;
    captured.err = channel.stderr_text();
    return captured;
}

std::string sha256sum_of(const std::string& path) { return "sha256sum -- " + shell_quote(path); }

}  // namespace

// An empty optional means that the device cannot give a checksum; an error means that the attempt
// itself failed, for instance on a missing file.
std::expected<std::optional<std::string>, RemoteError> device_sha256(const DeviceShell& shell, const std::string& path,
                                                                     std::uint64_t size) {
    std::optional<SessionTimeout> longer;
    allow_hashing(longer, shell.session(), size);
    auto ran = shell.capture(sha256sum_of(path));
    if (!ran) return std::unexpected(ran.error());
    return checksum_of(*ran);
}

// Starts sha256sum at once and does not wait for the hash, so the file must already be complete. A
// failed start is not reported: channel_ stays empty and result runs the command anew. The shell
// is kept as a pointer and must outlive this object.
DeviceChecksum::DeviceChecksum(const DeviceShell& shell, const std::string& path) : shell_(&shell), path_(path) {
    auto channel = shell.start(sha256sum_of(path));
    if (!channel) return;
    if (auto eof = channel->send_eof(); !eof) {
        channel->abandon();
        return;
    }
    channel_.emplace(std::move(*channel));
}

DeviceChecksum::~DeviceChecksum() {
    // Still set only when result was not called, so the answer is no longer wanted.
    if (channel_) channel_->abandon();
}

std::expected<std::optional<std::string>, RemoteError> DeviceChecksum::result(std::uint64_t size) {
    if (!channel_) return device_sha256(*shell_, path_, size);
    // Read once: a channel that has ended is closed as it is, never signalled.
    ExecChannel channel = std::move(*channel_);
    // A moved-from optional still counts as filled; without the reset the destructor would abandon
    // a channel that was handed on.
    channel_.reset();
    std::optional<SessionTimeout> longer;
    allow_hashing(longer, shell_->session(), size);
    auto ran = finish_captured(channel);
    if (!ran) return std::unexpected(ran.error());
    return checksum_of(*ran);
}

namespace {

// The reader's stretches are whole blocks; the last one runs to the end of the file.
constexpr std::uint64_t kGrowingBlock = 1024 * 1024;
// A stretch is handed over once this many blocks are acknowledged: few dd runs, a short tail.
constexpr std::uint64_t kGrowingStretch = 8;

// Reads "FIRST COUNT" lines (in blocks; COUNT "end" for the rest of the file) and pipes those
// stretches of the file into one sha256sum. It ends at once where the device has no dd.
std::string growing_reader(const std::string& path) {
    const std::string file = shell_quote(path);
    const std::string block = std::to_string(kGrowingBlock);
    // The exit inside the loop leaves only its part of the pipeline, and sha256sum still prints a
    // hash of what came through. The line on stderr is therefore the sign of a failed read, and
    // dd's own messages are silenced so that they are not taken for one.
    return "command -v dd >/dev/null || exit 127\n"
           "while read -r at n; do\n"
           "  if [ \"$n\" = end ]; then dd if=" + file + " bs=" + block + " skip=\"$at\" 2>/dev/null\n"
           "  else dd if=" + file + " bs=" + block + " skip=\"$at\" count=\"$n\" 2>/dev/null; fi ||"
           " { echo 'unread stretch' >&2; exit 1; }\n"
           "done | sha256sum\n";
}

}  // namespace

GrowingChecksum::GrowingChecksum(const DeviceShell& shell, const std::string& path) : shell_(&shell), path_(path) {
    if (auto channel = shell.start(growing_reader(path))) channel_.emplace(std::move(*channel));
}

GrowingChecksum::~GrowingChecksum() {
    if (channel_) channel_->abandon();
}

// total counts the bytes acknowledged from the start of the file without gaps, because the reader
// may fetch everything below it at once.
void GrowingChecksum::written(std::uint64_t total) {
    if (!channel_) return;
    const std::uint64_t blocks = total / kGrowingBlock;
    // With fed_ at 0, a total of 9.5 MiB gives 9 blocks and the line "0 9"; the next goes out at
    // 17 MiB as "9 8". The half block waits, since dd would read it before it is complete.
    if (blocks < fed_ + kGrowingStretch) return;
    const std::string line = std::to_string(fed_) + " " + std::to_string(blocks - fed_) + "\n";
    if (auto wrote = channel_->write(line); !wrote) {
        channel_->abandon();
        // Losing the reader is no error for the transfer: result then hashes the whole file
        // instead.
        channel_.reset();
        return;
    }
    fed_ = blocks;
}

std::optional<std::string> GrowingChecksum::read_back(std::uint64_t size) {
    if (!channel_) return std::nullopt;
    ExecChannel channel = std::move(*channel_);
    channel_.reset();
    // Sent even when no bytes are left: dd then adds nothing and the hash is unchanged.
    const std::string last = std::to_string(fed_) + " end\n";
    // EOF ends the read loop, and only then can sha256sum print its answer.
    if (!channel.write(last) || !channel.send_eof()) {
        channel.abandon();
        return std::nullopt;
    }
    std::optional<SessionTimeout> longer;
    allow_hashing(longer, shell_->session(), size);
    auto ran = finish_captured(channel);
    // Words on stderr mean that the hash may cover only part of the file, so it is not used.
    if (!ran || !ran->err.empty()) return std::nullopt;
    auto hex = checksum_of(*ran);
    if (!hex || !*hex) return std::nullopt;
    return **hex;
}

std::expected<std::optional<std::string>, RemoteError> GrowingChecksum::result(std::uint64_t size, const std::string& ours) {
    // Only agreement is accepted from this quick way. On a mismatch or no answer the finished file
    // is read whole again, so a stretch that was misread during the transfer is not taken for
    // damage.
    if (auto theirs = read_back(size); theirs && *theirs == ours) {
        agreed_ = true;
        return theirs;
    }
    return device_sha256(*shell_, path_, size);
}

}  // namespace orvo::commands
