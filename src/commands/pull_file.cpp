/*
 * Copies a file, or a folder as one .tar.gz, from the device to a local path. pull_file checks its
 * arguments, takes the transfer turn and tries the methods in the order transfer_methods gives; a
 * failure marked unavailable passes to the next method, any other ends the pull. The by_ functions
 * differ in how they open the source and in the reader they hand to pump; finish then compares
 * size and checksum and commits the local target. A folder goes through folder_by_shell, which has
 * its own loop. The Pull struct carries what they share.
 */
#include <libssh2.h>

#include <array>
#include <future>
#include <memory>

#include "base/diagnostics.h"
#include "commands/commands.h"
#include "commands/files_archive.h"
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

// Mostly references into the transfer turn and the arguments of pull_file, so a Pull must not
// outlive either.
struct Pull {
    LIBSSH2_SESSION* session;
    const StateData& data;
    const DeviceShell& shell;
    const CancelMark::Running& running;
    const LiveText& live;
    std::string remote;  // the device's bytes
    std::string shown;   // as the answer and errors name it
    const std::string& local;
};

using Failed = std::unexpected<MethodFailure>;

// The false means that the failure is final: pull_file reports it and tries no other method.
Failed remote_failed(const Pull& pull, const RemoteError& error) {
    return Failed(MethodFailure{false, CommandError::message(std::string(texts::kCannotPull) + pull.shown + ": " + error.text)});
}

// A method that could not start is passed over for the next; were the connection gone, the
// next one says so in its own words.
Failed unavailable(std::string_view prefix, const RemoteError& error) {
    return Failed(MethodFailure{true, CommandError::message(std::string(prefix) + error.text)});
}

// What a pull has to know before the bytes move: a regular file, and its size.
std::expected<std::uint64_t, MethodFailure> check_source(const Pull& pull, const RemoteEntry& entry) {
    if (entry.type == RemoteType::folder)
        return Failed(MethodFailure{false, CommandError::message(std::string(texts::kCannotPull) + pull.shown +
                                                                 std::string(texts::kIsFolder) +
                                                                 std::string(texts::kPullFolderHint))});
    // Devices, sockets and the like have no size to compare the moved bytes with, so they are
    // refused here.
    if (entry.type != RemoteType::file)
        return Failed(MethodFailure{false, CommandError::message(std::string(texts::kCannotPull) + pull.shown +
                                                                 std::string(texts::kIsNotFile))});
    return entry.size;
}

// Moves the bytes `read` gives into `target`, hashing and counting them. `read` answers bytes
// read, 0 at the end, or a negative libssh2 code. Two pieces take turns: the next one comes
// from the device while the last one is hashed and written by another thread, so that
// neither the hash nor the disk holds up the connection.
template <class Read>
std::expected<std::uint64_t, MethodFailure> pump(const Pull& pull, Read&& read, LocalTarget& target, Sha256& hash,
                                                 Progress& progress, const std::function<RemoteError(long)>& failure) {
    const std::array<std::unique_ptr<char[]>, 2> buffers = {std::make_unique_for_overwrite<char[]>(kTransferPiece),
                                                            std::make_unique_for_overwrite<char[]>(kTransferPiece)};
    // Declared after the buffers: leaving early waits for the piece being written first.
    std::future<std::expected<void, std::string>> storing;
    // Waits for the piece handed to the other thread and gives its write error, if any. get()
    // leaves the future invalid, so with nothing under way, as on the first turn, this returns at
    // once.
    const auto stored = [&]() -> std::expected<void, MethodFailure> {
        if (!storing.valid()) return {};
        if (auto wrote = storing.get(); !wrote)
            return Failed(MethodFailure{false, CommandError::message(std::string(texts::kCannotWrite) + wrote.error())});
        return {};
    };
    // The turn goes 0, 1, 0, 1: while buffers[0] is being written, buffers[1] is filled.
    for (std::size_t turn = 0;; turn ^= 1) {
        if (pull.running.cancelled())
            return Failed(MethodFailure{false, CommandError::message(std::string(texts::kTransferCancelled))});
        const long n = read(buffers[turn].get(), kTransferPiece);
        // This has to come after the read, or the two would no longer overlap, and before the next
        // piece is handed over, since hash and target serve one thread at a time and need the
        // bytes in order. Standing before the test for the end, it also catches an error in
        // writing the last piece.
        if (auto fine = stored(); !fine) return Failed(std::move(fine.error()));
        if (n < 0) return remote_failed(pull, failure(n));
        if (n == 0) break;
        const std::string_view piece(buffers[turn].get(), static_cast<std::size_t>(n));
        // The view points into buffers[turn], which is not filled again until two turns later,
        // after stored() has waited for this piece. With both launch flags the library may put the
        // work off instead of starting a thread; it then runs inside get().
        storing = std::async(std::launch::async | std::launch::deferred, [&hash, &target, piece] {
            hash.add(piece);
            return target.write(piece);
        });
        progress.add(piece.size());
    }
    return progress.done();
}

// Decides whether the moved bytes become the local file. The order is size, checksum, commit: a
// return before the commit leaves the target uncommitted.
std::expected<PullOutcome, MethodFailure> finish(const Pull& pull, LocalTarget& target, Sha256& hash,
                                                 DeviceChecksum& device, std::uint64_t expected, std::uint64_t moved,
                                                 Method method, Progress& progress) {
    // If the file had 1000 bytes when looked at and 900 came, it changed or was cut short on the
    // way. The size is compared first because that needs nothing more from the device.
    if (moved != expected)
        return Failed(MethodFailure{false, CommandError::message(
                                               std::string(texts::kCannotPull) + pull.shown +
                                               std::string(texts::kChangedWhileMoved) + std::to_string(expected) +
                                               std::string(texts::kBytesExpected) + std::to_string(moved) +
                                               std::string(texts::kBytesMoved))});
    PullOutcome outcome{std::string(method_name(method)), moved, hash.hex(), false};
    // There are three answers: an error, which ends the pull; no value, where the device gave no
    // checksum and device_checked stays false; or a checksum, which has to equal ours.
    auto theirs = device.result(moved);
    if (!theirs) return remote_failed(pull, theirs.error());
    if (*theirs) {
        if (**theirs != outcome.sha256)
            return Failed(MethodFailure{false, CommandError::message(std::string(texts::kCannotPull) + pull.shown +
                                                                     std::string(texts::kChecksumMismatch) + **theirs +
                                                                     std::string(texts::kChecksumMoved) + outcome.sha256)});
        outcome.device_checked = true;
    }
    if (auto committed = target.commit(); !committed)
        return Failed(MethodFailure{false, CommandError::message(std::string(texts::kCannotWrite) + committed.error())});
    progress.finish();
    return outcome;
}

// Failing to open SFTP is the one failure here that lets pull_file go on to the next method. Once
// the session is open, a missing file or a refused read is final, as it concerns the file and not
// the method.
std::expected<PullOutcome, MethodFailure> by_sftp(const Pull& pull) {
    auto sftp = open_sftp(pull.data);
    if (!sftp) return unavailable(texts::kNoSftp, sftp.error());
    auto entry = sftp->stat(pull.remote, true);
    if (!entry) return remote_failed(pull, entry.error());
    auto size = check_source(pull, *entry);
    if (!size) return Failed(std::move(size.error()));
    auto file = sftp->open_read(pull.remote);
    if (!file) return remote_failed(pull, file.error());
    DeviceChecksum device(pull.shell, pull.remote);
    auto target = LocalTarget::create(pull.local);
    if (!target) return Failed(MethodFailure{false, CommandError::message(std::string(texts::kCannotWrite) + target.error())});
    Sha256 hash;
    Progress progress(pull.live, *size);
    auto moved = pump(
        pull, [&](char* buffer, std::size_t n) { return static_cast<long>(libssh2_sftp_read(file->get(), buffer, n)); },
        *target, hash, progress, [&](long code) { return sftp->failure(code); });
    if (!moved) return Failed(std::move(moved.error()));
    // Closes the device's file before finish asks for the checksum and commits.
    file.value().reset();
    return finish(pull, *target, hash, device, *size, *moved, Method::sftp, progress);
}

// Two sizes are in play: the one from shell_stat, which finish expects, and the one scp announces,
// which limits the reading. If they differ, say 1000 and 1200, then 1200 bytes are read and finish
// refuses them.
std::expected<PullOutcome, MethodFailure> by_scp(const Pull& pull) {
    auto entry = shell_stat(pull.shell, pull.remote, true);
    if (!entry) return remote_failed(pull, entry.error());
    auto size = check_source(pull, *entry);
    if (!size) return Failed(std::move(size.error()));
    auto scp = scp_present(pull.shell);
    if (!scp) return remote_failed(pull, scp.error());
    if (!*scp) return unavailable(texts::kNoScp, RemoteError{RemoteError::other, "scp: not found"});
    libssh2_struct_stat info{};
    Channel channel(libssh2_scp_recv2(pull.session, pull.remote.c_str(), &info));
    if (!channel) {
        // The last error belongs to the session, not to the channel, so it is read before another
        // libssh2 call can replace it.
        const int code = libssh2_session_last_errno(pull.session);
        return unavailable(texts::kNoScp, channel_failure(ExecError{code, ssh_error_message(pull.session, code)}));
    }
    DeviceChecksum device(pull.shell, pull.remote);
    auto target = LocalTarget::create(pull.local);
    if (!target) return Failed(MethodFailure{false, CommandError::message(std::string(texts::kCannotWrite) + target.error())});
    Sha256 hash;
    const std::uint64_t announced = static_cast<std::uint64_t>(info.st_size);
    Progress progress(pull.live, announced);
    std::uint64_t left = announced;
    auto moved = pump(
        pull,
        [&](char* buffer, std::size_t n) -> long {
            // After the file's bytes the scp protocol sends a status byte on the same channel.
            // Stopping at the announced size keeps it out of the local file; for the same reason
            // the read below asks for no more than is left, 10 bytes when 10 are left.
            if (left == 0) return 0;
            const ssize_t got = libssh2_channel_read(channel.get(), buffer, std::min<std::uint64_t>(n, left));
            // A zero would look like a normal end to pump, so a channel closed with bytes still
            // missing is turned into an error. A zero without the end of the channel does stop
            // pump, and finish then finds the count short.
            if (got == 0 && libssh2_channel_eof(channel.get())) return LIBSSH2_ERROR_CHANNEL_CLOSED;
            if (got > 0) left -= static_cast<std::uint64_t>(got);
            return got;
        },
        *target, hash, progress,
        [&](long code) { return channel_failure(ExecError{static_cast<int>(code), ssh_error_message(pull.session, static_cast<int>(code))}); });
    if (!moved) {
        // The device may still be sending when the pull is given up, so the channel is closed
        // under a shorter timeout. The explicit reset matters: left to its destructor, the channel
        // would be closed after `quick` is gone.
        const SessionTimeout quick(pull.session, 400);
        channel.reset();
        return Failed(std::move(moved.error()));
    }
    channel.reset();
    return finish(pull, *target, hash, device, *size, *moved, Method::scp, progress);
}

// Reads the file through cat, so it needs no SFTP and no scp on the device. No failure here is
// marked unavailable, so pull_file tries nothing after it.
std::expected<PullOutcome, MethodFailure> by_shell(const Pull& pull) {
    auto entry = shell_stat(pull.shell, pull.remote, true);
    if (!entry) return remote_failed(pull, entry.error());
    auto size = check_source(pull, *entry);
    if (!size) return Failed(std::move(size.error()));
    auto target = LocalTarget::create(pull.local);
    if (!target) return Failed(MethodFailure{false, CommandError::message(std::string(texts::kCannotWrite) + target.error())});
    // The "--" makes a path that begins with "-" a file name for cat, not an option. The local
    // target is created earlier, so that a local failure leaves no command running on the device.
    auto channel = pull.shell.start("cat -- " + shell_quote(pull.remote));
    if (!channel) return remote_failed(pull, channel.error());
    DeviceChecksum device(pull.shell, pull.remote);
    Sha256 hash;
    Progress progress(pull.live, *size);
    auto moved = pump(
        pull, [&](char* buffer, std::size_t n) { return static_cast<long>(channel->read(buffer, n)); }, *target, hash,
        progress, [&](long code) { return channel_failure(ExecError{static_cast<int>(code), ssh_error_message(pull.session, static_cast<int>(code))}); });
    if (!moved) {
        // cat may still be sending after a cancel or a local write error, so the channel is given
        // up without waiting for its exit status.
        channel->abandon();
        return Failed(std::move(moved.error()));
    }
    // The end of the output does not prove success: cat also stops when reading fails halfway. Its
    // exit status and its words on stderr are taken before the sizes are compared, since they tell
    // the cause.
    auto status = channel->finish();
    if (!status) return remote_failed(pull, channel_failure(status.error()));
    if (*status != 0) return remote_failed(pull, shell_failure(Captured{*status, {}, channel->stderr_text()}));
    return finish(pull, *target, hash, device, *size, *moved, Method::shell, progress);
}

// A folder, packed by the device's tar into one .tar.gz, over the shell (tar needs an exec
// channel); checked whole while it streams, since the device has no size or checksum of it.
std::expected<PullOutcome, MethodFailure> folder_by_shell(const Pull& pull) {
    const std::string name = base_of(pull.remote);
    const std::string parent = parent_of(pull.remote);
    auto target = LocalTarget::create(pull.local);
    if (!target) return Failed(MethodFailure{false, CommandError::message(std::string(texts::kCannotWrite) + target.error())});
    // "./NAME": a name that begins with "-" is never read as an option.
    auto channel = pull.shell.start("cd -- " + shell_quote(parent) + " && exec tar -czf - " + shell_quote("./" + name));
    if (!channel) return remote_failed(pull, channel.error());
    Sha256 hash;
    TarGzCheck check;
    // The size of the archive is not known until tar has ended, so there is no total to show.
    Progress progress(pull.live, std::nullopt);
    // Keeps the first complaint of the archive check while the loop reads on. If tar itself
    // failed, its exit status and words explain more than a damaged archive does, so this is
    // reported after them.
    std::string damaged;
    auto buffer = std::make_unique_for_overwrite<char[]>(kTransferPiece);
    // One buffer and no second thread here: each piece is hashed, checked and written before the
    // next is read. The early returns therefore have no write to wait for, but must abandon the
    // channel, as tar may still be running.
    for (;;) {
        if (pull.running.cancelled()) {
            channel->abandon();
            return Failed(MethodFailure{false, CommandError::message(std::string(texts::kTransferCancelled))});
        }
        const ssize_t n = channel->read(buffer.get(), kTransferPiece);
        if (n < 0) {
            channel->abandon();
            return remote_failed(pull, channel_failure(ExecError{static_cast<int>(n), ssh_error_message(pull.session, static_cast<int>(n))}));
        }
        if (n == 0) break;
        const std::string_view piece(buffer.get(), static_cast<std::size_t>(n));
        hash.add(piece);
        if (auto fine = check.feed(piece); !fine && damaged.empty()) damaged = fine.error();
        if (auto wrote = target->write(piece); !wrote) {
            channel->abandon();
            return Failed(MethodFailure{false, CommandError::message(std::string(texts::kCannotWrite) + wrote.error())});
        }
        progress.add(piece.size());
    }
    auto status = channel->finish();
    if (!status) return remote_failed(pull, channel_failure(status.error()));
    const Captured ended{*status, {}, channel->stderr_text()};
    // Asked before the plain status test, which would otherwise report a missing tar with the
    // shell's words.
    if (tool_missing(ended))
        return Failed(MethodFailure{false, CommandError::message(std::string(texts::kCannotPull) + pull.shown + std::string(texts::kNoTar))});
    if (*status != 0) return remote_failed(pull, shell_failure(ended));
    // feed sees damage inside the stream; finish is needed for an archive that simply stops early.
    // It is skipped once damage is known, so the first complaint stands.
    if (damaged.empty())
        if (auto whole = check.finish(); !whole) damaged = whole.error();
    if (!damaged.empty())
        return Failed(MethodFailure{false, CommandError::message(std::string(texts::kCannotPull) + pull.shown +
                                                                 std::string(texts::kArchiveDamaged) + damaged)});
    PullOutcome outcome{"shell", progress.done(), hash.hex(), false};
    if (auto committed = target->commit(); !committed)
        return Failed(MethodFailure{false, CommandError::message(std::string(texts::kCannotWrite) + committed.error())});
    progress.finish();
    return outcome;
}

}  // namespace

std::expected<PullOutcome, CommandError> pull_file(AppState& state, const std::string& remote_path,
                                                   const std::string& local_path, const std::string& method,
                                                   const std::string& as_root, const LiveText& live,
                                                   std::chrono::milliseconds silence) {
    // Method and paths are checked before the turn is taken, so bad arguments neither wait for
    // another transfer nor reach the device.
    auto methods = transfer_methods(method, as_root);
    if (!methods) return std::unexpected(std::move(methods.error()));
    auto remote = unescape_path(remote_path);
    if (!remote) return std::unexpected(std::move(remote.error()));
    if (local_path.empty()) return std::unexpected(CommandError::message(std::string(texts::kEmptyPath)));

    auto turn = TransferTurn::take(state, as_root, silence);
    if (!turn) return std::unexpected(std::move(turn.error()));
    const StateData& data = (*turn)->data();
    const DeviceShell& shell = (*turn)->shell();
    const Pull pull{(*turn)->session(), data, shell, (*turn)->running(), live, *remote, escape_name(*remote), local_path};
    // Started after the turn is taken, so waiting for it does not count in the duration.
    const auto started = std::chrono::steady_clock::now();
    const auto timed = [&](PullOutcome done) {
        done.duration = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        return done;
    };
    // The local name asks for the folder case, and the device has to confirm it. A regular file
    // saved under such a name goes through the usual methods, and so does a failed stat, which
    // they meet again and report.
    if (local_path.ends_with(".tar.gz")) {
        auto entry = shell_stat(shell, pull.remote, true);
        if (entry && entry->type == RemoteType::folder) {
            if (method != "" && method != "shell")
                return std::unexpected(CommandError::message(std::string(texts::kCannotPull) + pull.shown +
                                                             std::string(texts::kFolderByShell)));
            auto done = folder_by_shell(pull);
            if (!done) return std::unexpected(CommandError::message(diag::logged(std::move(done.error().error).text())));
            return timed(std::move(*done));
        }
    }
    std::optional<MethodFailure> last;
    for (const Method m : *methods) {
        auto done = m == Method::sftp ? by_sftp(pull) : m == Method::scp ? by_scp(pull) : by_shell(pull);
        if (done) return timed(std::move(*done));
        // With one method there is no next one, so even an unavailable one ends the pull here.
        if (!done.error().unavailable || methods->size() == 1)
            return std::unexpected(CommandError::message(diag::logged(std::move(done.error().error).text())));
        last = std::move(done.error());
    }
    // Reached when each method was unavailable; the last one's words are reported. `last` is set
    // then, provided that transfer_methods gave at least one method.
    return std::unexpected(CommandError::message(diag::logged(std::move(last->error).text())));
}

}  // namespace orvo::commands
