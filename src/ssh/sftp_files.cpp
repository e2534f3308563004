/*
 * Runs file operations on the device over one SFTP channel, turning each blocking libssh2 answer
 * into a RemoteEntry, an open handle or a RemoteError. Sftp::open starts the channel and the other
 * operations work on the object it answers; file contents pass through the handles, outside this
 * class. libssh2 keeps the last error in the session and the last status in the channel, so a
 * failure has to be described before the next call overwrites it. The session must outlive the
 * Sftp, and the Sftp must outlive its handles.
 */
#include "ssh/sftp_files.h"

#include <array>

#include "ssh/errors.h"

namespace orvo {

namespace {

// OpenSSH's sftp-server sends a status code with a message of its own that libssh2 does not
// pass on; these are the words that message uses for the codes it sends.
std::string status_text(unsigned long status) {
    switch (status) {
        case LIBSSH2_FX_EOF: return "End of file";
        case LIBSSH2_FX_NO_SUCH_FILE: return "No such file or directory";
        case LIBSSH2_FX_PERMISSION_DENIED: return "Permission denied";
        case LIBSSH2_FX_FAILURE: return "Failure";
        case LIBSSH2_FX_BAD_MESSAGE: return "Bad message";
        case LIBSSH2_FX_OP_UNSUPPORTED: return "Operation unsupported";
        case LIBSSH2_FX_NO_SUCH_PATH: return "No such path";
        case LIBSSH2_FX_FILE_ALREADY_EXISTS: return "File exists";
        case LIBSSH2_FX_WRITE_PROTECT: return "Read-only file system";
        case LIBSSH2_FX_NO_SPACE_ON_FILESYSTEM: return "No space left on device";
        case LIBSSH2_FX_QUOTA_EXCEEDED: return "Disk quota exceeded";
        case LIBSSH2_FX_NOT_A_DIRECTORY: return "Not a directory";
        case LIBSSH2_FX_LINK_LOOP: return "Too many levels of symbolic links";
        // Keeps the number for a code without words here: 99 gives "SFTP status 99".
        default: return "SFTP status " + std::to_string(status);
    }
}

// The macros compare the whole type field of the mode, so the order of the tests does not matter:
// 0100644 is a file, 040755 a folder. Devices, sockets and pipes end as other.
RemoteType type_of(unsigned long permissions) {
    if (LIBSSH2_SFTP_S_ISREG(permissions)) return RemoteType::file;
    if (LIBSSH2_SFTP_S_ISDIR(permissions)) return RemoteType::folder;
    if (LIBSSH2_SFTP_S_ISLNK(permissions)) return RemoteType::link;
    return RemoteType::other;
}

// A server may leave attributes out, and the flags say which ones it sent. A field without its
// flag keeps RemoteEntry's default, so a size of 0 can also mean that none was given.
RemoteEntry entry_of(std::string name, const LIBSSH2_SFTP_ATTRIBUTES& attrs) {
    RemoteEntry entry;
    entry.name = std::move(name);
    if (attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) {
        entry.type = type_of(attrs.permissions);
        // Strips the type bits that type_of has just read: 0100644 becomes 0644.
        entry.mode = static_cast<unsigned>(attrs.permissions & 07777);
    }
    if (attrs.flags & LIBSSH2_SFTP_ATTR_SIZE) entry.size = attrs.filesize;
    if (attrs.flags & LIBSSH2_SFTP_ATTR_ACMODTIME) entry.mtime = static_cast<std::int64_t>(attrs.mtime);
    return entry;
}

// libssh2 takes these lengths as unsigned int. Passing them explicitly means a path needs no
// terminating NUL.
unsigned length(std::string_view text) { return static_cast<unsigned>(text.size()); }

}  // namespace

// Tells two levels of failure apart. LIBSSH2_ERROR_SFTP_PROTOCOL means the server answered with a
// status, which is fetched from the channel and decides between missing, denied and other. Any
// other code comes from libssh2 or the connection and is described from the session.
RemoteError Sftp::failure(long code) const {
    if (code == LIBSSH2_ERROR_SFTP_PROTOCOL) {
        const unsigned long status = libssh2_sftp_last_error(sftp_.get());
        const RemoteError::Kind kind = status == LIBSSH2_FX_NO_SUCH_FILE || status == LIBSSH2_FX_NO_SUCH_PATH
                                           ? RemoteError::missing
                                           : status == LIBSSH2_FX_PERMISSION_DENIED ? RemoteError::denied
                                                                                    : RemoteError::other;
        return {kind, status_text(status)};
    }
    const int c = static_cast<int>(code);
    // These codes mean that the connection or the channel can no longer be relied on. A timeout
    // counts among them, even though the socket may still be open.
    const bool gone = c == LIBSSH2_ERROR_SOCKET_SEND || c == LIBSSH2_ERROR_SOCKET_RECV ||
                      c == LIBSSH2_ERROR_SOCKET_DISCONNECT || c == LIBSSH2_ERROR_TIMEOUT ||
                      c == LIBSSH2_ERROR_CHANNEL_CLOSED || c == LIBSSH2_ERROR_CHANNEL_EOF_SENT;
    return {gone ? RemoteError::gone : RemoteError::other, ssh_error_description(session_, c)};
}

std::expected<Sftp, RemoteError> Sftp::open(LIBSSH2_SESSION* session) {
    LIBSSH2_SFTP* sftp = libssh2_sftp_init(session);
    if (!sftp) {
        const int code = libssh2_session_last_errno(session);
        // Narrower than the list in failure: a channel error at this point can simply mean that
        // the device has no SFTP subsystem, and ends as other while the session may still be
        // usable.
        const bool gone = code == LIBSSH2_ERROR_SOCKET_SEND || code == LIBSSH2_ERROR_SOCKET_RECV ||
                          code == LIBSSH2_ERROR_SOCKET_DISCONNECT || code == LIBSSH2_ERROR_TIMEOUT;
        return std::unexpected(RemoteError{gone ? RemoteError::gone : RemoteError::other,
                                           ssh_error_description(session, code)});
    }
    return Sftp(session, sftp);
}

// The entry's name is the whole path as given, unlike in list, where it is the bare name. A link's
// target stays empty here even without `follow`.
std::expected<RemoteEntry, RemoteError> Sftp::stat(std::string_view path, bool follow) const {
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    const int rc = libssh2_sftp_stat_ex(sftp_.get(), path.data(), length(path),
                                        follow ? LIBSSH2_SFTP_STAT : LIBSSH2_SFTP_LSTAT, &attrs);
    if (rc != 0) return std::unexpected(failure(rc));
    return entry_of(std::string(path), attrs);
}

std::expected<std::vector<RemoteEntry>, RemoteError> Sftp::list(std::string_view path) const {
    SftpHandle dir(libssh2_sftp_open_ex(sftp_.get(), path.data(), length(path), 0, 0, LIBSSH2_SFTP_OPENDIR));
    // Opening answers a bare null, so the code is taken from the session; failure then fetches the
    // status if the server refused.
    if (!dir) return std::unexpected(failure(libssh2_session_last_errno(session_)));
    std::vector<RemoteEntry> entries;
    std::array<char, 4096> name;
    for (;;) {
        LIBSSH2_SFTP_ATTRIBUTES attrs{};
        const int n = libssh2_sftp_readdir_ex(dir.get(), name.data(), name.size(), nullptr, 0, &attrs);
        // An error midway drops the entries gathered so far: the caller gets a complete listing or
        // none.
        if (n < 0) return std::unexpected(failure(n));
        if (n == 0) break;
        // n is the length of the name in bytes; the buffer is not relied on to end in a NUL.
        std::string entry_name(name.data(), static_cast<std::size_t>(n));
        if (entry_name == "." || entry_name == "..") continue;
        RemoteEntry entry = entry_of(std::move(entry_name), attrs);
        if (entry.type == RemoteType::link) {
            std::string full = std::string(path);
            // Joins without doubling the slash: "/etc" and "rc" give "/etc/rc", "/" and "tmp" give
            // "/tmp".
            if (full.empty() || full.back() != '/') full += '/';
            full += entry.name;
            std::array<char, 4096> target;
            const int t = libssh2_sftp_symlink_ex(sftp_.get(), full.data(), length(full), target.data(),
                                                  target.size(), LIBSSH2_SFTP_READLINK);
            // A link that cannot be read keeps an empty target and stays in the listing, so one
            // bad link does not fail the folder.
            if (t > 0) entry.target.assign(target.data(), static_cast<std::size_t>(t));
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::expected<SftpHandle, RemoteError> Sftp::open_read(std::string_view path) const {
    SftpHandle file(libssh2_sftp_open_ex(sftp_.get(), path.data(), length(path), LIBSSH2_FXF_READ, 0,
                                         LIBSSH2_SFTP_OPENFILE));
    if (!file) return std::unexpected(failure(libssh2_session_last_errno(session_)));
    return file;
}

std::expected<SftpHandle, RemoteError> Sftp::create(std::string_view path) const {
    // LIBSSH2_FXF_EXCL makes an existing path an error instead of opening it. Mode 0600 applies
    // from the moment of creation, so others cannot read the contents while they are being
    // written; set_mode can widen it afterwards.
    SftpHandle file(libssh2_sftp_open_ex(sftp_.get(), path.data(), length(path),
                                         LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_EXCL, 0600,
                                         LIBSSH2_SFTP_OPENFILE));
    if (!file) return std::unexpected(failure(libssh2_session_last_errno(session_)));
    return file;
}

std::expected<void, RemoteError> Sftp::set_mode(std::string_view path, unsigned mode) const {
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    // The flags name what is to change: with this one alone, size, owner and times are not sent
    // and stay as they are.
    attrs.flags = LIBSSH2_SFTP_ATTR_PERMISSIONS;
    attrs.permissions = mode;
    const int rc = libssh2_sftp_stat_ex(sftp_.get(), path.data(), length(path), LIBSSH2_SFTP_SETSTAT, &attrs);
    if (rc != 0) return std::unexpected(failure(rc));
    return {};
}

std::expected<void, RemoteError> Sftp::replace(std::string_view from, std::string_view to) const {
    // The plain SFTP rename may refuse an existing target, whereas this one replaces it in a
    // single step, so `to` names either the old file or the new one.
    const int rc = libssh2_sftp_posix_rename_ex(sftp_.get(), from.data(), from.size(), to.data(), to.size());
    if (rc != 0) return std::unexpected(failure(rc));
    return {};
}

std::expected<void, RemoteError> Sftp::remove(std::string_view path) const {
    // Unlinks a file or the link itself, not what the link names; a folder is refused by the
    // server and comes back as a failure.
    const int rc = libssh2_sftp_unlink_ex(sftp_.get(), path.data(), length(path));
    if (rc != 0) return std::unexpected(failure(rc));
    return {};
}

}  // namespace orvo
