#pragma once
// What list_remote_files, pull_file and push_file share: the method order, names that are
// not UTF-8, the local side (a temporary file beside the target, renamed when complete),
// the SHA-256 taken while bytes move, progress events, and the partial files a dropped
// connection left on a device.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.h"
#include "core/command_error.h"
#include "core/live_text.h"
#include "commands/files_shell.h"
#include "ssh/channel_io.h"
#include "ssh/remote_files.h"
#include "ssh/sftp_files.h"

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace orvo::commands {

enum class Method { sftp, scp, shell };
std::string_view method_name(Method method);
// "" → every method in turn; "sftp", "scp", "shell" → that one alone.
std::expected<std::vector<Method>, CommandError> method_order(std::string_view requested);
// The same with the asRoot argument ("true" or "false"): as root, the shell alone.
std::expected<std::vector<Method>, CommandError> transfer_methods(std::string_view requested, std::string_view as_root);
// The password sudo gets as root (null as the user); an error where it is needed and missing.
std::expected<const std::string*, CommandError> root_password(const StateData& data, std::string_view as_root);

// Names and paths cross the bridge as UTF-8 text: a byte that is not part of valid UTF-8 is
// written \xNN and a backslash \\. Decoding takes both back; a backslash before anything
// else stays a backslash.
std::string escape_name(std::string_view bytes);
std::expected<std::string, CommandError> unescape_path(std::string_view text);

std::string_view type_name(RemoteType type);

// The folder part and the name of a path ("a/b" → "a", "b"; "b" → ".", "b").
std::string parent_of(std::string_view path);
std::string base_of(std::string_view path);

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void add(std::string_view bytes);
    std::string hex();  // once, at the end

private:
    EVP_MD_CTX* context_;
};

// Progress of a transfer as live events {"done":N,"total":M} (total absent when unknown),
// at most one per 100 ms and one at the end.
class Progress {
public:
    Progress(const LiveText& live, std::optional<std::uint64_t> total);
    void add(std::uint64_t bytes);
    void finish();
    std::uint64_t done() const { return done_; }

private:
    void emit();
    const LiveText& live_;
    std::optional<std::uint64_t> total_;
    std::uint64_t done_ = 0;
    std::uint64_t emitted_done_ = 0;
    std::chrono::steady_clock::time_point last_{};
    bool emitted_ = false;
};

// A local file written under a temporary name beside its target and renamed over it when
// complete (after fsync); removed when dropped before that. The disk is asked to start
// writing each piece as it comes, so that the fsync at the end waits for the last ones only.
class LocalTarget {
public:
    static std::expected<LocalTarget, std::string> create(const std::string& path);
    LocalTarget(LocalTarget&& other) noexcept;
    LocalTarget& operator=(LocalTarget&&) = delete;
    ~LocalTarget();
    std::expected<void, std::string> write(std::string_view bytes);
    std::expected<void, std::string> commit();
    const std::string& temp_path() const { return temp_; }

private:
    LocalTarget(std::string path, std::string temp, int fd, unsigned mode)
        : path_(std::move(path)), temp_(std::move(temp)), fd_(fd), mode_(mode) {}
    std::string path_, temp_;
    int fd_ = -1;
    unsigned mode_ = 0644;
    std::uint64_t written_ = 0;
};

// A local file opened for reading, with its size.
struct LocalSource {
    int fd = -1;
    std::uint64_t size = 0;
    ~LocalSource();
};
std::expected<std::unique_ptr<LocalSource>, std::string> open_local(const std::string& path);

// "user@host:port" of the stored connection, the key of its partial files.
std::string device_key(const StateData& data);
// Partial files on a device whose connection dropped before they could be removed.
void remember_leftover(const std::string& device, const std::string& path);
void forget_leftover(const std::string& device, const std::string& path);
// Removes those of the stored connection's device (at connect, and before a transfer).
void remove_leftovers(StateData& data);
// A new connection: leftovers removed, and what was learnt about the last one forgotten.
void files_connected(StateData& data);
// A device whose SFTP subsystem failed to start is never asked again on that connection:
// libssh2's SFTP start that ran out of time must not be called again on the session.
std::optional<std::string> sftp_missing(const StateData& data);
void remember_sftp_missing(const StateData& data, std::string why);
// The stored session's SFTP subsystem, unless it failed before on this connection.
std::expected<Sftp, RemoteError> open_sftp(const StateData& data);

// A transfer's hold on the stored session for as long as it runs: the state lock, the
// silence limit on the session, the partial files of an earlier drop removed, the device's
// shell (as root with sudo where asked) and the mark through which Abort reaches it.
class TransferTurn {
public:
    static std::expected<std::unique_ptr<TransferTurn>, CommandError> take(AppState& state, std::string_view as_root,
                                                                          std::chrono::milliseconds silence);
    TransferTurn(const TransferTurn&) = delete;
    TransferTurn& operator=(const TransferTurn&) = delete;

    StateData& data() const { return *guard_; }
    LIBSSH2_SESSION* session() const { return shell_->session(); }
    const DeviceShell& shell() const { return *shell_; }
    const CancelMark::Running& running() const { return *running_; }

private:
    TransferTurn(AppState::Guard guard, LIBSSH2_SESSION* session, std::chrono::milliseconds silence);
    AppState::Guard guard_;
    SessionTimeout limit_;
    std::optional<DeviceShell> shell_;
    std::optional<CancelMark::Running> running_;
};

// The bytes a transfer moves in one piece: large, so that SFTP pipelines its requests.
inline constexpr std::size_t kTransferPiece = 2 * 1024 * 1024;

// Failure of one method: `unavailable` when the device lacks it, so that the next is tried.
struct MethodFailure {
    bool unavailable = false;
    CommandError error;
};

}  // namespace orvo::commands
