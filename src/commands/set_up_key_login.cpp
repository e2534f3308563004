#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

#include "commands/command_texts.h"
#include "commands/commands.h"
#include "commands/own_key.h"
#include "ssh/key_file.h"
#include "ssh/key_login.h"
#include "ssh/remote_exec.h"
#include "ssh/session.h"
#include "ssh/ssh_texts.h"

namespace orvo::commands {

namespace {

CommandError failure(std::string why) {
    return CommandError::message(std::string(texts::kKeySetUpFailed) + std::move(why));
}

// One word for the device's shell, never interpreted by it.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string first_line(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const auto newline = text.rfind('\n');
    return newline == std::string::npos ? text : text.substr(newline + 1);
}

// The fields of a public key line: "TYPE BASE64 [COMMENT]".
struct PublicKeyLine {
    std::string type;
    std::string blob;
    std::string line;  // as it goes into authorized_keys
};

std::optional<PublicKeyLine> parse_public_key(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    static const std::regex shape(R"(^((?:ssh|ecdsa|sk)-[A-Za-z0-9@.-]+) ([A-Za-z0-9+/]+=*)(?: [^\x00-\x1f]*)?$)");
    std::smatch match;
    if (!std::regex_match(line, match, shape)) return std::nullopt;
    return PublicKeyLine{match[1], match[2], line};
}

// Appends the line to ~/.ssh/authorized_keys unless the key is there already (any line with
// its key data); ~/.ssh and the file are made 0700 and 0600 where missing, and what exists
// keeps its modes. Prints ORVO-ADDED or ORVO-PRESENT.
std::string add_script(const PublicKeyLine& key) {
    return "cd || exit 1; umask 077; f=.ssh/authorized_keys; "
           "[ -d .ssh ] || mkdir .ssh || exit 1; "
           "if [ -f \"$f\" ] && grep -qF -- " + quoted(" " + key.blob) + " \"$f\"; then echo ORVO-PRESENT; exit 0; fi; "
           // A last line without its line break gets one first, so that the key stands alone.
           "if [ -s \"$f\" ] && [ -n \"$(tail -c 1 \"$f\")\" ]; then echo >> \"$f\" || exit 1; fi; "
           "printf '%s\\n' " + quoted(key.line) + " >> \"$f\" || exit 1; echo ORVO-ADDED";
}

// Removes the line again (where `added`), keeping the file's mode, and prints the modes of the
// folders the SSH server checks: "drwxr-xr-x PATH" per line.
std::string undo_script(const PublicKeyLine& key, bool added) {
    std::string script = "cd || exit 1; f=.ssh/authorized_keys; ";
    if (added)
        script += "umask 077; { grep -vxF -- " + quoted(key.line) + " \"$f\" > \"$f.orvo-new\"; true; } && "
                  "cat \"$f.orvo-new\" > \"$f\"; rm -f \"$f.orvo-new\"; ";
    script += "for p in \"$HOME\" \"$HOME/.ssh\" \"$HOME/$f\"; do set -- $(ls -ld \"$p\" 2>/dev/null) x; "
              "echo \"$1 $p\"; done";
    return script;
}

// The first of home, ~/.ssh and the file that its group or others may write, as `ls -ld`
// printed their modes; empty when none.
std::string writable_by_others(const std::string& listing) {
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        const auto space = line.find(' ');
        if (space == std::string::npos || space < 10) continue;
        if (line[5] == 'w' || line[8] == 'w') return line.substr(space + 1);
    }
    return {};
}

std::expected<std::string, std::string> run_on(LIBSSH2_SESSION* session, const std::string& script,
                                               std::chrono::milliseconds silence) {
    const Deadline deadline(silence);
    ExecOptions options;
    options.deadline = &deadline;
    auto ran = run_remote_command(session, script, options);
    if (!ran) return std::unexpected(ran.error().description());
    if (ran->exit_status != 0) return std::unexpected(first_line(ran->output));
    return std::move(ran->output);
}

}  // namespace

std::expected<KeyLoginSetUp, CommandError> set_up_key_login(AppState& state, const std::string& key_file,
                                                            const std::string& passphrase,
                                                            std::chrono::milliseconds limit,
                                                            std::chrono::milliseconds silence) {
    // The key pair first: nothing goes to the device for a key that cannot log in.
    if (auto inspected = inspect_key_file(key_file); !inspected) return std::unexpected(failure(inspected.error()));
    const std::string public_file = key_file + ".pub";
    std::string public_text;
    {
        std::ifstream in(public_file, std::ios::binary);
        if (!in) return std::unexpected(failure(std::string(texts::kKeySetUpNoPublic) + public_file));
        public_text.assign(std::istreambuf_iterator<char>(in), {});
    }
    const auto key = parse_public_key(public_text);
    if (!key) return std::unexpected(failure(public_file + std::string(texts::kKeySetUpNotPublic)));
    auto derived = run_ssh_keygen({"-y", "-f", key_file}, passphrase, limit);
    if (!derived) return std::unexpected(failure(derived.error()));
    if (derived->exit_status != 0) return std::unexpected(failure(key_file + ": " + first_line(derived->output)));
    const auto private_half = parse_public_key(derived->output);
    if (!private_half || private_half->blob != key->blob)
        return std::unexpected(failure(public_file + std::string(texts::kKeySetUpNotItsHalf) + key_file));
    auto fingerprint = public_key_fingerprint(public_file, limit);
    if (!fingerprint) return std::unexpected(failure(fingerprint.error()));

    Connection connection;
    std::shared_ptr<Gateway> via;
    bool added = false;
    {
        auto guard = state.lock();
        if (!guard) return std::unexpected(std::move(guard.error()));
        auto& data = **guard;
        if (!data.session || !data.connection)
            return std::unexpected(CommandError::message(std::string(texts::kNoSession)));
        if (data.login_method.kind != LoginMethod::Kind::password)
            return std::unexpected(failure(std::string(texts::kKeySetUpNeedsPassword)));
        connection = *data.connection;
        via = data.session_via;
        auto output = run_on(data.session->raw(), add_script(*key), silence);
        if (!output) return std::unexpected(failure(std::string(texts::kKeySetUpNotAdded) + output.error()));
        if (output->find("ORVO-ADDED") != std::string::npos)
            added = true;
        else if (output->find("ORVO-PRESENT") == std::string::npos)
            return std::unexpected(failure(std::string(texts::kKeySetUpNotAdded) + first_line(*output)));
    }

    // The proof: a second connection, the same way to the device, logging in by the key alone.
    auto proof = open_session_with_key(connection.host, connection.port, connection.user, key_file, passphrase, limit,
                                       via.get());
    if (proof) return KeyLoginSetUp{std::string(texts::kKeyLoginSetUp), key_file, std::move(*fingerprint)};

    std::string why = proof.error();
    std::string undone = added ? std::string(texts::kKeySetUpLineRemoved) : std::string(texts::kKeySetUpLineLeft);
    {
        auto guard = state.lock();
        if (!guard) return std::unexpected(std::move(guard.error()));
        auto& data = **guard;
        if (!data.session) {
            if (added) undone = std::string(texts::kKeySetUpLineNotRemoved);
        } else if (auto listing = run_on(data.session->raw(), undo_script(*key, added), silence); !listing) {
            if (added) undone = std::string(texts::kKeySetUpLineNotRemoved) + " (" + listing.error() + ")";
        } else if (const auto open = writable_by_others(*listing);
                   !open.empty() && !why.starts_with(texts::kNoKeyLogins)) {
            why = open + std::string(texts::kKeySetUpStrictModes);
        } else if (why.starts_with(texts::kKeyRefused)) {
            why += std::string(texts::kKeySetUpOtherFile);
        }
    }
    return std::unexpected(failure(std::string(texts::kKeySetUpNotAccepted) + key_file +
                                   std::string(texts::kKeySetUpAfterAdding) + why + undone));
}

}  // namespace orvo::commands
