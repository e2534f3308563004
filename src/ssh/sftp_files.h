#pragma once
// The SFTP side of the file transfers: one SFTP subsystem channel on the session, and the
// few operations the transfers use. Everything runs in the session's blocking mode.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <libssh2.h>
#include <libssh2_sftp.h>

#include "ssh/remote_files.h"

namespace orvo {

struct SftpFree {
    void operator()(LIBSSH2_SFTP* sftp) const { libssh2_sftp_shutdown(sftp); }
};
struct SftpHandleFree {
    void operator()(LIBSSH2_SFTP_HANDLE* handle) const { libssh2_sftp_close_handle(handle); }
};
using SftpHandle = std::unique_ptr<LIBSSH2_SFTP_HANDLE, SftpHandleFree>;

class Sftp {
public:
    // The device's SFTP subsystem, or libssh2's error where it has none (or the session failed).
    static std::expected<Sftp, RemoteError> open(LIBSSH2_SESSION* session);

    // The path's entry; `follow` follows a link to what it names.
    std::expected<RemoteEntry, RemoteError> stat(std::string_view path, bool follow) const;
    // The folder's entries, "." and ".." left out, links not followed.
    std::expected<std::vector<RemoteEntry>, RemoteError> list(std::string_view path) const;
    std::expected<SftpHandle, RemoteError> open_read(std::string_view path) const;
    // Creates a new file (never an existing one) readable and writable by its owner alone.
    std::expected<SftpHandle, RemoteError> create(std::string_view path) const;
    std::expected<void, RemoteError> set_mode(std::string_view path, unsigned mode) const;
    // Renames over an existing file (the posix-rename extension of OpenSSH's sftp-server).
    std::expected<void, RemoteError> replace(std::string_view from, std::string_view to) const;
    std::expected<void, RemoteError> remove(std::string_view path) const;

    // libssh2's answer for a read or write on a handle, as a RemoteError.
    RemoteError failure(long code) const;

private:
    Sftp(LIBSSH2_SESSION* session, LIBSSH2_SFTP* sftp) : session_(session), sftp_(sftp) {}
    LIBSSH2_SESSION* session_;
    std::unique_ptr<LIBSSH2_SFTP, SftpFree> sftp_;
};

}  // namespace orvo
