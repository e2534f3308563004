/*
 * Appends text to a file under its folder's lock, or rewrites the file when the append would pass
 * a size cap. append_to_file opens the parent folder for append_to_file_at, which checks the file
 * while holding the lock, then writes at its end or hands the trimmed text to replace_file_at.
 * Failures travel as errno values.
 */
#include "base/append_file.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/atomic_file.h"
#include "base/folder_lock.h"

namespace orvo {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kPrivateMode = 0600;

int write_all(int fd, std::string_view bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// The newest lines of `old` that fit beside `text` within `max_bytes`, then `text`.
std::string capped(std::string old, std::string_view text, std::uint64_t max_bytes) {
    // Stays so when `text` alone fills the cap: every old line goes.
    std::size_t cut = old.size();
    if (text.size() < max_bytes) {
        const std::size_t room = static_cast<std::size_t>(max_bytes) - text.size();
        // With `old` "aa\nbb\ncc\n" (9 bytes), a 3-byte `text` and a cap of 9, room is 6 and the
        // search starts at index 2, finds the break there and keeps "bb\ncc\n". Without the -1 it
        // would drop bb as well.
        if (old.size() > room) {
            // Whole lines only: the first line start at or after the point that makes room.
            const std::size_t nl = old.find('\n', old.size() - room - 1);
            cut = nl == std::string::npos ? old.size() : nl + 1;
        } else {
            cut = 0;
        }
    }
    old.erase(0, cut);
    old.append(text);
    return old;
}

}  // namespace

// Adds to `out` without clearing it; a failed read leaves the part already read there.
int read_file_at(int folder, const std::string& name, std::string& out) {
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    char buffer[65536];
    int err = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = errno;
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return err;
}

int append_to_file(const fs::path& target, std::string_view text, std::uint64_t max_bytes) {
    const UniqueFd folder = open_folder(target.parent_path());
    if (!folder) return errno;
    return append_to_file_at(folder.get(), target.filename().string(), text, max_bytes);
}

int append_to_file_at(int folder, const std::string& name, std::string_view text, std::uint64_t max_bytes) {
    const FolderLock lock(folder);
    if (lock.error() != 0) return lock.error();

    struct stat st {};
    const bool existed = ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (existed && S_ISDIR(st.st_mode)) return EISDIR;
    if (existed && S_ISLNK(st.st_mode)) return ELOOP;
    // A cap of 0 means none, and an empty file takes the plain append even when `text` exceeds the
    // cap.
    if (existed && max_bytes > 0 && st.st_size > 0 &&
        static_cast<std::uint64_t>(st.st_size) + text.size() > max_bytes) {
        std::string old;
        // The lock spans this read and the rename, so no append that takes it can fall between
        // them and be lost.
        if (const int err = read_file_at(folder, name, old); err != 0) return err;
        return replace_file_at(folder, name, capped(std::move(old), text, max_bytes), kPrivateMode);
    }

    const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kPrivateMode);
    if (fd < 0) return errno;
    int err = 0;
    // A file of another owner (EPERM) keeps its mode, as it always did.
    if (::fchmod(fd, kPrivateMode) != 0 && errno != EPERM) err = errno;
    if (err == 0) err = write_all(fd, text);
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    // A new file's name is an entry of the folder, which needs its own sync; a failure of it is
    // not reported.
    if (err == 0 && !existed) ::fsync(folder);
    return err;
}

}  // namespace orvo
