/*
 * Copies a local file to the device through a temporary file beside the target, renamed over the
 * target once its size and, where the device gives one, its SHA-256 agree. push_file checks the
 * arguments, opens the source, takes the transfer turn and tries the methods in order, going on
 * only after a failure marked unavailable. by_sftp and by_tools share pump for reading, hashing
 * and sending, verify for the comparison, and RemoteTemp, which tries to remove the temporary file
 * when a later step fails.
 */
#include <libssh2.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <array>
#include <future>
#include <memory>
#include <random>

#include "base/diagnostics.h"
#include "commands/commands.h"
#include "commands/files_common.h"
#include "commands/files_shell.h"
#include "commands/command_texts.h"
#include "commands/files_texts.h"
#include "ssh/channel_io.h"
#include "ssh/errors.h"
#include "ssh/exec_channel.h"
#include "ssh/session.h"
#include "ssh/sftp_files.h"

namespace orvo::commands {

namespace {

// A new file is readable by all and writable by its owner, as most devices make them.
constexpr unsigned kNewFileMode = 0644;

// Holds references to the turn, the live text and the opened source, so these have to outlive it.
// RemoteTemp in turn keeps a reference to the Push.
struct Push {
    LIBSSH2_SESSION* session;
    const StateData& data;
    const DeviceShell& shell;
    const CancelMark::Running& running;
    const LiveText& live;
    std::string remote;  // the device's bytes
    std::string shown;
    LocalSource& source;
    bool replace;
    std::string device;  // key of the partial files left behind
};

using Failed = std::unexpected<MethodFailure>;

MethodFailure push_error(const Push& push, std::string_view what) {
    return MethodFailure{false, CommandError::message(std::string(texts::kCannotPush) + push.shown + std::string(what))};
}

Failed remote_failed(const Push& push, const RemoteError& error) { return Failed(push_error(push, ": " + error.text)); }

// A method that could not start is passed over for the next; were the connection gone, the
// next one says so in its own words.
Failed unavailable(std::string_view prefix, const RemoteError& error) {
    return Failed(MethodFailure{true, CommandError::message(std::string(prefix) + error.text)});
}

// Each turn keeps the low four bits of a random number as one hex digit, so the twelve digits
// carry 48 bits and two pushes hardly meet on one name.
std::string random_suffix() {
    std::random_device random;
    std::string out;
    static constexpr char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 12; ++i) out += kHex[random() & 15];
    return out;
}

// The temporary file lies in the target's own folder so that the final rename stays within one
// file system. "/etc/motd" gives "/etc/.orvo-part-…"; for "/motd" the folder "/" is emptied first,
// or the path would begin with two slashes; a bare "motd" gives a bare name.
std::string temp_beside(const std::string& remote) {
    const std::string name = ".orvo-part-" + random_suffix();
    if (remote.find('/') == std::string::npos) return name;
    const std::string folder = parent_of(remote);
    return (folder == "/" ? std::string() : folder) + "/" + name;
}

// The mode the pushed file gets: the replaced file's, else that of a new file.
std::expected<unsigned, MethodFailure> check_target(const Push& push, const std::expected<RemoteEntry, RemoteError>& entry) {
    if (!entry) {
        // A missing target is the usual case of a new file. Any other stat error ends the push,
        // since it leaves open whether something would be overwritten.
        if (entry.error().kind == RemoteError::missing) return kNewFileMode;
        return remote_failed(push, entry.error());
    }
    if (entry->type == RemoteType::folder) return Failed(push_error(push, texts::kIsFolder));
    if (entry->type == RemoteType::other) return Failed(push_error(push, texts::kIsNotFile));
    if (!push.replace) return Failed(push_error(push, texts::kRemoteExists));
    return entry->type == RemoteType::file ? entry->mode : kNewFileMode;
}

// Reads the local file into `write`, hashing and counting. Two pieces take turns: the next
// one is read and hashed by another thread while the last one goes to the device.
template <class Write>
std::expected<std::string, MethodFailure> pump(const Push& push, Write&& write, Progress& progress) {
    const std::array<std::unique_ptr<char[]>, 2> buffers = {std::make_unique_for_overwrite<char[]>(kTransferPiece),
                                                            std::make_unique_for_overwrite<char[]>(kTransferPiece)};
    // The hash starts empty and the descriptor is rewound below, so the sum covers the whole file
    // wherever an earlier read left off.
    Sha256 hash;
    ::lseek(push.source.fd, 0, SEEK_SET);
    // Bytes read into `buffer` and hashed, or the system's words.
    const auto load = [&hash, fd = push.source.fd](char* buffer) -> std::expected<std::size_t, std::string> {
        for (;;) {
            const ssize_t n = ::read(fd, buffer, kTransferPiece);
            // A signal can interrupt the read before any byte has come; that is no error, and the
            // read is repeated.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return std::unexpected(std::string(std::strerror(errno)));
            hash.add(std::string_view(buffer, static_cast<std::size_t>(n)));
            return static_cast<std::size_t>(n);
        }
    };
    // Declared after the buffers and the hash: leaving early waits for the piece being read.
    std::future<std::expected<std::size_t, std::string>> loading =
        std::async(std::launch::async | std::launch::deferred, load, buffers[0].get());
    for (std::size_t turn = 0;; turn ^= 1) {
        // Waits for the piece being read. Since the next read starts after this get(), hash and
        // descriptor are used by one load at a time and the pieces are hashed in file order.
        auto loaded = loading.get();
        if (!loaded) return Failed(MethodFailure{false, CommandError::message(std::string(texts::kCannotRead) + loaded.error())});
        // An empty read is the end of the file; an empty file ends here on the first turn with
        // nothing sent. No read is under way at this point, so the hash is complete.
        if (*loaded == 0) break;
        if (push.running.cancelled())
            return Failed(MethodFailure{false, CommandError::message(std::string(texts::kTransferCancelled))});
        // Started before the sending below, so that the disk works while the connection does. On
        // turn 0 buffers[0] is sent and buffers[1] filled, on turn 1 the other way round; a buffer
        // is never both at once.
        loading = std::async(std::launch::async | std::launch::deferred, load, buffers[turn ^ 1].get());
        const std::string_view piece(buffers[turn].get(), *loaded);
        // Leaving here destroys `loading`, which waits for the read still filling the other
        // buffer.
        if (auto wrote = write(piece); !wrote) return remote_failed(push, wrote.error());
        progress.add(piece.size());
    }
    return hash.hex();
}

// The temporary file on the device: removed unless it was renamed over the target; where
// the connection is gone, remembered for the next one and named in the error.
class RemoteTemp {
public:
    // The path is remembered from the start and not first when something fails, so it is on record
    // however the push ends. It is forgotten after the rename, or once the file is known to be
    // gone.
    RemoteTemp(const Push& push, std::string path, std::function<std::expected<void, RemoteError>()> remove)
        : push_(push), path_(std::move(path)), remove_(std::move(remove)) {
        remember_leftover(push_.device, path_);
    }
    // Covers returns that did not go through dropped(). An empty path_ means that the file was
    // renamed or its removal already tried.
    ~RemoteTemp() {
        if (!path_.empty()) drop();
    }
    const std::string& path() const { return path_; }
    void renamed() {
        // Called after the rename has succeeded. Clearing path_ keeps the destructor from removing
        // by a name that is no longer ours.
        forget_leftover(push_.device, path_);
        path_.clear();
    }
    // Removes it; answers the failure text with what is left where that fails.
    MethodFailure dropped(MethodFailure failure) {
        // drop() empties path_, so the destructor does not try again after this. If the file
        // stays, its name is added to the failure text, so that the user can remove it by hand.
        if (!drop()) failure.error = CommandError::message(std::move(failure.error).text() + std::string(texts::kLeftOnDevice) +
                                                           escape_name(left_) + std::string(texts::kLeftOnDeviceSuffix));
        return failure;
    }

private:
    bool drop() {
        const std::string path = std::exchange(path_, {});
        // The connection may be what failed, so the removal gets a shorter timeout than the
        // transfer.
        const SessionTimeout quick(push_.session, 2000);
        // A failed removal may just mean that the file was already gone, so a stat decides. If it
        // is still there, the path stays remembered.
        if (remove_() || !still_there(path)) {
            forget_leftover(push_.device, path);
            return true;
        }
        left_ = path;
        return false;
    }
    bool still_there(const std::string& path) const {
        auto entry = shell_stat(push_.shell, path, false);
        // Only a clear "missing" counts as gone. Any other stat error, such as a lost connection,
        // leaves the question open, and the file is taken to be there.
        return entry || entry.error().kind != RemoteError::missing;
    }
    const Push& push_;
    std::string path_, left_;
    // The callers' lambdas capture their locals by reference, so a RemoteTemp must be declared
    // after them to be destroyed before them.
    std::function<std::expected<void, RemoteError>()> remove_;
};

// `device_hash` answers as device_sha256 does, for the temporary file of `size_there` bytes.
template <class DeviceHash>
std::expected<void, MethodFailure> verify(const Push& push, RemoteTemp& temp, const std::string& ours,
                                          std::uint64_t size_there, bool& device_checked, DeviceHash&& device_hash) {
    // Compared before the checksum, which would cost the device a read of the file: if 5000 bytes
    // were sent and 4096 are there, the sums cannot agree.
    if (size_there != push.source.size)
        return Failed(temp.dropped(push_error(push, std::string(texts::kChangedWhileMoved) + std::to_string(push.source.size) +
                                                       std::string(texts::kBytesExpected) + std::to_string(size_there) +
                                                       std::string(texts::kBytesMoved))));
    auto theirs = device_hash();
    if (!theirs) return Failed(temp.dropped(push_error(push, ": " + theirs.error().text)));
    if (*theirs && **theirs != ours)
        return Failed(temp.dropped(push_error(push, std::string(texts::kChecksumMismatch) + **theirs +
                                                       std::string(texts::kChecksumMoved) + ours)));
    // False means that the device gave no checksum, not that one differed; the push then rests on
    // the size alone.
    device_checked = theirs->has_value();
    return {};
}

std::expected<PullOutcome, MethodFailure> by_sftp(const Push& push) {
    auto sftp = open_sftp(push.data);
    if (!sftp) return unavailable(texts::kNoSftp, sftp.error());
    auto mode = check_target(push, sftp->stat(push.remote, false));
    if (!mode) return Failed(std::move(mode.error()));
    const std::string temp_path = temp_beside(push.remote);
    auto file = sftp->create(temp_path);
    if (!file) return remote_failed(push, file.error());
    // Made after create has succeeded; before that there is no file of ours to remove.
    RemoteTemp temp(push, temp_path, [&] { return sftp->remove(temp_path); });
    // The device hashes what it has acknowledged while the rest is on its way.
    GrowingChecksum device(push.shell, temp_path);
    std::uint64_t acknowledged = 0;
    Progress progress(push.live, push.source.size);
    auto hash = pump(
        push,
        [&](std::string_view piece) -> std::expected<void, RemoteError> {
            // libssh2 may take part of a piece: if it takes 20000 of 30000 bytes, the remaining
            // 10000 go in the next round. `acknowledged` grows by what was taken, so the device's
            // checksum is never told of bytes still to be sent.
            while (!piece.empty()) {
                const ssize_t n = libssh2_sftp_write(file->get(), piece.data(), piece.size());
                if (n < 0) return std::unexpected(sftp->failure(n));
                piece.remove_prefix(static_cast<std::size_t>(n));
                device.written(acknowledged += static_cast<std::uint64_t>(n));
            }
            return {};
        },
        progress);
    if (!hash) return Failed(temp.dropped(std::move(hash.error())));
    // The handle is closed before the stat, so that the size is that of the finished file.
    file.value().reset();
    auto there = sftp->stat(temp_path, false);
    if (!there) return Failed(temp.dropped(push_error(push, ": " + there.error().text)));
    PullOutcome outcome{"sftp", push.source.size, *hash, false};
    if (auto checked = verify(push, temp, *hash, there->size, outcome.device_checked,
                              [&] { return device.result(there->size, *hash); });
        !checked)
        return Failed(std::move(checked.error()));
    // The mode is set while the file still has its temporary name, so the target never appears
    // with the wrong one. The rename comes last because it is the step that replaces the old file.
    if (auto moded = sftp->set_mode(temp_path, *mode); !moded) return Failed(temp.dropped(push_error(push, ": " + moded.error().text)));
    if (auto renamed = sftp->replace(temp_path, push.remote); !renamed)
        return Failed(temp.dropped(push_error(push, ": " + renamed.error().text)));
    temp.renamed();
    progress.finish();
    return outcome;
}

// SCP and the shell write the data differently; the rest goes through the device's tools.
std::expected<PullOutcome, MethodFailure> by_tools(const Push& push, Method method) {
    auto mode = check_target(push, shell_stat(push.shell, push.remote, false));
    if (!mode) return Failed(std::move(mode.error()));
    // The shells say "Directory nonexistent" and the like for a missing folder; stat gives the
    // system's words.
    auto folder = shell_stat(push.shell, parent_of(push.remote), true);
    if (!folder) return remote_failed(push, folder.error());
    if (folder->type != RemoteType::folder) return remote_failed(push, RemoteError{RemoteError::other, "Not a directory"});
    const std::string temp_path = temp_beside(push.remote);
    // "rm -f" also succeeds where the file does not exist, so a push that failed before the file
    // was made leaves no false leftover.
    const auto remove = [&]() { return shell_run(push.shell, "rm -f -- " + shell_quote(temp_path)); };
    Progress progress(push.live, push.source.size);
    std::expected<std::string, MethodFailure> hash;
    // Empty until a branch has begun writing on the device, so the returns before that have
    // nothing to clean up. Past the two branches it always holds a value, which the code below
    // relies on.
    std::optional<RemoteTemp> temp;
    if (method == Method::scp) {
        auto scp = scp_present(push.shell);
        if (!scp) return remote_failed(push, scp.error());
        if (!*scp) return unavailable(texts::kNoScp, RemoteError{RemoteError::other, "scp: not found"});
        // 0600 keeps the unfinished file to its owner; the final mode comes with the chmod below.
        // scp needs the size up front, so the size measured at opening is announced.
        Channel channel(libssh2_scp_send64(push.session, temp_path.c_str(), 0600,
                                           static_cast<libssh2_int64_t>(push.source.size), 0, 0));
        if (!channel) {
            // Read at once, since a later libssh2 call on the session could replace the error.
            const int code = libssh2_session_last_errno(push.session);
            return unavailable(texts::kNoScp, channel_failure(ExecError{code, ssh_error_message(push.session, code)}));
        }
        temp.emplace(push, temp_path, remove);
        hash = pump(
            push,
            [&](std::string_view piece) -> std::expected<void, RemoteError> {
                while (!piece.empty()) {
                    const ssize_t n = libssh2_channel_write(channel.get(), piece.data(), piece.size());
                    if (n < 0) return std::unexpected(channel_failure(ExecError{static_cast<int>(n), ssh_error_message(push.session, static_cast<int>(n))}));
                    piece.remove_prefix(static_cast<std::size_t>(n));
                }
                return {};
            },
            progress);
        if (hash) {
            // The device has to see the end of the data, end its own side and close before the
            // file counts as written; a stat made earlier could find it unfinished. Each step runs
            // only if the one before succeeded, and a failure replaces the hash, so the common
            // path below drops the file.
            int rc = libssh2_channel_send_eof(channel.get());
            if (rc == 0) rc = libssh2_channel_wait_eof(channel.get());
            if (rc == 0) rc = libssh2_channel_wait_closed(channel.get());
            if (rc != 0)
                hash = Failed(push_error(push, ": " + channel_failure(ExecError{rc, ssh_error_message(push.session, rc)}).text));
        } else {
            // The device may no longer answer, so the close gets a short timeout. It is done here
            // because the channel's own destructor would run after `quick` has ended.
            const SessionTimeout quick(push.session, 400);
            channel.reset();
        }
    } else {
        // The umask makes the new file readable by its owner alone during the transfer. With exec,
        // cat takes the shell's place, so the exit status is cat's own.
        auto channel = push.shell.start("umask 077 && exec cat > " + shell_quote(temp_path));
        if (!channel) return remote_failed(push, channel.error());
        temp.emplace(push, temp_path, remove);
        hash = pump(
            push,
            [&](std::string_view piece) -> std::expected<void, RemoteError> {
                if (auto wrote = channel->write(piece); !wrote) {
                    // A write refused by the device (a full disk) ends cat: its words tell why.
                    if (!channel->stderr_text().empty())
                        return std::unexpected(shell_failure(Captured{1, {}, channel->stderr_text()}));
                    return std::unexpected(channel_failure(wrote.error()));
                }
                return {};
            },
            progress);
        if (hash) {
            // cat ends when its input does, so the end is sent before its status is awaited. If
            // sending it fails, that error takes the place of the status and is reported in the
            // same way.
            auto eof = channel->send_eof();
            auto status = eof ? channel->finish() : std::expected<int, ExecError>(std::unexpected(eof.error()));
            if (!status)
                hash = Failed(push_error(push, ": " + channel_failure(status.error()).text));
            else if (*status != 0)
                hash = Failed(push_error(push, ": " + shell_failure(Captured{*status, {}, channel->stderr_text()}).text));
        } else {
            channel->abandon();
        }
    }
    // Both branches leave their failure in `hash`, so the temporary file is dropped in one place,
    // after their channels are gone.
    if (!hash) return Failed(temp->dropped(std::move(hash.error())));
    auto there = shell_stat(push.shell, temp_path, false);
    if (!there) return Failed(temp->dropped(push_error(push, ": " + there.error().text)));
    PullOutcome outcome{std::string(method_name(method)), push.source.size, *hash, false};
    if (auto checked = verify(push, *temp, *hash, there->size, outcome.device_checked,
                              [&] { return device_sha256(push.shell, temp_path, there->size); });
        !checked)
        return Failed(std::move(checked.error()));
    // The temporary name never begins with "-": BusyBox's chmod reads no "--".
    char octal[8];
    // chmod reads octal digits: 0644, which is 420 in decimal, is written as "644".
    std::snprintf(octal, sizeof octal, "%o", *mode);
    // With "&&" mv runs only after chmod has succeeded, so the target gets its mode before its
    // name. The "--" is for the target, whose name may begin with "-".
    if (auto moved = shell_run(push.shell, std::string("chmod ") + octal + " " + shell_quote(temp_path) + " && mv -f -- " +
                                                 shell_quote(temp_path) + " " + shell_quote(push.remote));
        !moved)
        return Failed(temp->dropped(push_error(push, ": " + moved.error().text)));
    temp->renamed();
    progress.finish();
    return outcome;
}

}  // namespace

std::expected<PullOutcome, CommandError> push_file(AppState& state, const std::string& local_path,
                                                   const std::string& remote_path, const std::string& method,
                                                   const std::string& replace, const std::string& as_root,
                                                   const LiveText& live, std::chrono::milliseconds silence) {
    auto methods = transfer_methods(method, as_root);
    if (!methods) return std::unexpected(std::move(methods.error()));
    auto remote = unescape_path(remote_path);
    if (!remote) return std::unexpected(std::move(remote.error()));
    // Any other text is refused and not taken for "false", so a misspelled flag is noticed before
    // anything is sent.
    if (replace != "true" && replace != "false")
        return std::unexpected(CommandError::message(std::string(texts::kBadReplace)));
    if (local_path.empty()) return std::unexpected(CommandError::message(std::string(texts::kEmptyPath)));
    // Opened before the turn is taken, so an unreadable file neither waits for another transfer
    // nor touches the device.
    auto source = open_local(local_path);
    if (!source) return std::unexpected(CommandError::message(std::string(texts::kCannotRead) + source.error()));

    auto turn = TransferTurn::take(state, as_root, silence);
    if (!turn) return std::unexpected(std::move(turn.error()));
    const StateData& data = (*turn)->data();
    const DeviceShell& shell = (*turn)->shell();
    const Push push{(*turn)->session(), data, shell, (*turn)->running(), live, *remote, escape_name(*remote), **source, replace == "true",
                    device_key(data)};
    // The duration starts once the turn is held and includes methods that proved unavailable.
    const auto started = std::chrono::steady_clock::now();
    std::optional<MethodFailure> last;
    for (const Method m : *methods) {
        auto done = m == Method::sftp ? by_sftp(push) : by_tools(push, m);
        if (done) {
            done->duration = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
            return std::move(*done);
        }
        // A failure about the file itself would meet the next method too, so it ends the push.
        // With one method an unavailable one does so as well.
        if (!done.error().unavailable || methods->size() == 1)
            return std::unexpected(CommandError::message(diag::logged(std::move(done.error().error).text())));
        last = std::move(done.error());
    }
    // All methods were unavailable, and the last one's words are reported; this needs at least one
    // method in the list.
    return std::unexpected(CommandError::message(diag::logged(std::move(last->error).text())));
}

}  // namespace orvo::commands
