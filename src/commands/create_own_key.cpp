/*
 * Makes or reopens the program's own key pair by running ssh-keygen, and answers its path, public
 * line and fingerprint. create_own_key checks the passphrase, then either opens the existing key
 * or generates one; both branches go through run_ssh_keygen, which supplies the passphrase by a
 * temporary askpass script. The public line and the fingerprint are then read from the .pub file,
 * so that file has to exist by the end of either branch.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/app_data.h"
#include "base/child_process.h"
#include "commands/command_texts.h"
#include "commands/commands.h"
#include "commands/own_key.h"

namespace orvo::commands {

namespace {

CommandError error(std::string text) { return CommandError::message(std::move(text)); }

// Answers an empty string when the file cannot be opened.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The first line of a program's output, for an error text.
std::string first_line(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // Trailing line ends are gone by now, so the search finds the break before the last line with
    // text: "a\nb\n" gives "b".
    const auto newline = text.rfind('\n');
    return newline == std::string::npos ? text : text.substr(newline + 1);
}

// A folder of its own for the askpass helper, removed when done.
class AskpassFolder {
public:
    // mkdtemp fills in the X's inside `pattern` itself and creates the folder with access for its
    // owner only.
    AskpassFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvo-askpass-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    ~AskpassFolder() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    // Empty when mkdtemp failed; nothing is removed then.
    std::filesystem::path path_;
};

}  // namespace

std::expected<ProgramResult, std::string> run_ssh_keygen(const std::vector<std::string>& arguments,
                                                         const std::string& passphrase,
                                                         std::chrono::milliseconds limit) {
    // ssh-keygen asks for the passphrase through the helper, which prints it from its own
    // environment: it never stands on a command line, where every user could read it.
    const AskpassFolder folder;
    if (folder.path().empty()) return std::unexpected(std::string("cannot make a temporary folder: ") + std::strerror(errno));
    const auto helper = folder.path() / "askpass";
    {
        // Leaving the block closes the stream, so the script is written out before ssh-keygen
        // starts it.
        std::ofstream out(helper);
        // With '%s\n' as the format, a % or a backslash in the passphrase is printed as it stands.
        out << "#!/bin/sh\nprintf '%s\\n' \"$ORVO_KEY_PASSPHRASE\"\n";
        if (!out) return std::unexpected("cannot write " + helper.string());
    }
    ::chmod(helper.c_str(), 0700);
    std::vector<std::string> argv{"ssh-keygen"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // "force" makes ssh-keygen use the helper even when a terminal is present. `folder` must
    // outlive this call, as its destructor deletes the helper.
    return run_program(argv,
                       {{"SSH_ASKPASS", helper.string()},
                        {"SSH_ASKPASS_REQUIRE", "force"},
                        {"ORVO_KEY_PASSPHRASE", passphrase}},
                       limit);
}

std::expected<std::string, std::string> public_key_fingerprint(const std::string& public_key_file,
                                                                std::chrono::milliseconds limit) {
    auto listed = run_program({"ssh-keygen", "-l", "-E", "sha256", "-f", public_key_file}, {}, limit);
    if (!listed) return std::unexpected(std::move(listed.error()));
    const auto start = listed->output.find("SHA256:");
    if (listed->exit_status != 0 || start == std::string::npos)
        return std::unexpected(first_line(listed->output));
    // Cuts from "SHA256:" up to the next space: in "256 SHA256:abc name (ED25519)" start is 4 and
    // the space is at 14, so 10 characters are taken, "SHA256:abc".
    return listed->output.substr(start, listed->output.find(' ', start) - start);
}

std::expected<OwnKey, CommandError> create_own_key(const std::string& passphrase, std::chrono::milliseconds limit) {
    // ssh-keygen would store the key unencrypted for an empty passphrase.
    if (passphrase.empty()) return std::unexpected(error(std::string(texts::kOwnKeyNeedsPassphrase)));
    // The helper's answer is read as one line and an environment value ends at a NUL, so any of
    // these would cut the passphrase short. The length 3 is needed for the NUL to be part of the
    // set.
    if (passphrase.find_first_of(std::string("\n\r\0", 3)) != std::string::npos)
        return std::unexpected(error(std::string(texts::kOwnKeyPassphraseLine)));
    const auto folder = app_data_dir();
    if (!folder) return std::unexpected(error(std::string(texts::kOwnKeyNoFolder)));
    const auto keys = *folder / "keys";
    std::error_code ec;
    std::filesystem::create_directories(keys, ec);
    // Only its owner may list or enter the folder of the program's keys.
    ::chmod(keys.c_str(), 0700);
    const auto key = keys / "orvo_ed25519";
    const std::string key_file = key.string();
    const std::string public_file = key_file + ".pub";

    if (std::filesystem::exists(key)) {
        // The key is there: the passphrase must open it; its public half is derived again.
        auto opened = run_ssh_keygen({"-y", "-f", key_file}, passphrase, limit);
        if (!opened) return std::unexpected(error(std::string(texts::kOwnKeyFailed) + opened.error()));
        if (opened->exit_status != 0)
            return std::unexpected(error(std::string(texts::kOwnKeyNotOpened) + key_file + ": " + first_line(opened->output)));
        // Written only when missing; the steps below read this file, not the output of -y.
        if (!std::filesystem::exists(public_file)) std::ofstream(public_file) << opened->output;
    } else {
        // ssh-keygen asks for a new passphrase twice, and the helper gives the same answer both
        // times. Each run gets the whole `limit`, as does the fingerprint run below.
        auto made = run_ssh_keygen({"-q", "-t", "ed25519", "-C", "orvo-support-app", "-f", key_file}, passphrase, limit);
        if (!made) return std::unexpected(error(std::string(texts::kOwnKeyFailed) + made.error()));
        if (made->exit_status != 0 || !std::filesystem::exists(key))
            return std::unexpected(error(std::string(texts::kOwnKeyFailed) + first_line(made->output)));
        ::chmod(key.c_str(), 0600);
    }
    std::string line = read_text(public_file);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    auto fingerprint = public_key_fingerprint(public_file, limit);
    if (!fingerprint) return std::unexpected(error(std::string(texts::kOwnKeyFailed) + fingerprint.error()));
    return OwnKey{key_file, std::move(line), std::move(*fingerprint)};
}

}  // namespace orvo::commands
