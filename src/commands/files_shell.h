#pragma once
// The device's own tools, over exec channels, for what SFTP would otherwise do: stat, list,
// chmod, rename, remove, and its SHA-256. Every name reaches the device's shell as one
// quoted word, never interpreted.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <libssh2.h>

#include "ssh/exec_channel.h"
#include "ssh/remote_files.h"

namespace orvo::commands {

// Runs commands on the device as the user, or as root with sudo. As root, sudo is asked for
// the password with a prompt of the program's own (-p) on standard error, and the password
// is written to its standard input only once that prompt has appeared there (a password
// sent unasked would reach the command as data); the command starts only after the
// elevated shell has said so on standard error. A device whose sudo asks for nothing gets
// nothing. The password never appears in a command line.
class DeviceShell {
public:
    DeviceShell(LIBSSH2_SESSION* session, const std::string* sudo_password)
        : session_(session), sudo_password_(sudo_password) {}
    LIBSSH2_SESSION* session() const { return session_; }
    bool as_root() const { return sudo_password_ != nullptr; }
    // The command running, ready for its data.
    std::expected<ExecChannel, RemoteError> start(const std::string& command) const;
    std::expected<Captured, RemoteError> capture(const std::string& command) const;

private:
    LIBSSH2_SESSION* session_;
    const std::string* sudo_password_;
};

// The device's words for a failed command: the last line of its standard error, from its
// last ": " on ("No such file or directory"), or the exit status.
RemoteError shell_failure(const Captured& captured);
RemoteError channel_failure(const ExecError& error);

std::expected<RemoteEntry, RemoteError> shell_stat(const DeviceShell& shell, const std::string& path, bool follow);
std::expected<std::vector<RemoteEntry>, RemoteError> shell_list(const DeviceShell& shell, const std::string& path);
std::expected<void, RemoteError> shell_run(const DeviceShell& shell, const std::string& command);
// The SHA-256 (hex) the device computes with its sha256sum, or none where it has none;
// `size` is the file's, which sets how long the device may take.
std::expected<std::optional<std::string>, RemoteError> device_sha256(const DeviceShell& shell, const std::string& path,
                                                                     std::uint64_t size);

// The device's sha256sum of a complete file, run on a channel of its own beside the transfer:
// a pull starts it once its own channel is open, so that the device hashes while the bytes
// move, and reads its line after the last. Where no second channel opens (a device that allows
// one at a time), the file is hashed after the transfer instead. One never read is stopped
// when dropped.
class DeviceChecksum {
public:
    DeviceChecksum(const DeviceShell& shell, const std::string& path);
    DeviceChecksum(DeviceChecksum&&) noexcept = default;
    ~DeviceChecksum();
    // As device_sha256 answers; `size` is the file's.
    std::expected<std::optional<std::string>, RemoteError> result(std::uint64_t size);

private:
    const DeviceShell* shell_;
    std::string path_;
    std::optional<ExecChannel> channel_;  // until read or dropped
};

// The device's SHA-256 of a file a push is writing, taken while it grows: the device reads
// back (with dd, into one sha256sum) each stretch of the file it has acknowledged, so that
// only the last stretch is left to hash after the last byte. Where that reader fails (no dd,
// say) or disagrees, the file is hashed whole afterwards as device_sha256 does, and that
// answer stands.
class GrowingChecksum {
public:
    GrowingChecksum(const DeviceShell& shell, const std::string& path);
    GrowingChecksum(GrowingChecksum&&) noexcept = default;
    ~GrowingChecksum();
    // The first `total` bytes of the file are on the device.
    void written(std::uint64_t total);
    // As device_sha256 answers, for the complete file of `size` bytes; `ours` is the SHA-256
    // of the bytes sent, which a disagreeing reader is checked against by the whole file.
    std::expected<std::optional<std::string>, RemoteError> result(std::uint64_t size, const std::string& ours);
    // Whether result() took the reader's answer (not the whole file's).
    bool read_back_agreed() const { return agreed_; }

private:
    std::optional<std::string> read_back(std::uint64_t size);
    const DeviceShell* shell_;
    std::string path_;
    std::optional<ExecChannel> channel_;
    std::uint64_t fed_ = 0;  // blocks handed to the reader
    bool agreed_ = false;
};

// Whether the device's shell finds an scp to run. libssh2's SCP calls, where scp is missing
// or hidden, wait out the session's timeout and must not be called again after that.
std::expected<bool, RemoteError> scp_present(const DeviceShell& shell);

// A command that is missing, or hidden (a bind mount of /dev/null): sh answers 127 or 126.
bool tool_missing(const Captured& captured);

}  // namespace orvo::commands
