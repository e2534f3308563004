#include "base/atomic_file.h"

#include "base/folder_lock.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <string>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvo {

namespace fs = std::filesystem;

namespace {

// The writer's process id in a temporary's name, or 0 when the name is not one of ours.
pid_t writer_of(std::string_view name) {
    if (!name.starts_with(kWriteTemporaryPrefix)) return 0;
    name.remove_prefix(kWriteTemporaryPrefix.size());
    pid_t pid = 0;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec != std::errc() || pid <= 0 || end == name.data() + name.size() || *end != '-') return 0;
    return pid;
}

// Gone means the system knows no such process; one of another user (EPERM) still runs.
bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

namespace {

void remove_stale_temporaries_at(int folder) {
    // closedir closes the descriptor it reads: give it one of its own.
    const int own = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return;
    DIR* dir = ::fdopendir(own);
    if (!dir) {
        ::close(own);
        return;
    }
    ::rewinddir(dir);
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(dir)) {
        const pid_t pid = writer_of(entry->d_name);
        if (pid == 0 || pid == self || !process_gone(pid)) continue;
        ::unlinkat(folder, entry->d_name, 0);
    }
    ::closedir(dir);
}

}  // namespace

void remove_stale_temporaries(const fs::path& folder) {
    if (const UniqueFd dir = open_folder(folder)) remove_stale_temporaries_at(dir.get());
}

int replace_file(const fs::path& target, std::string_view bytes) {
    const UniqueFd folder = open_folder(target.parent_path());
    if (!folder) return errno;
    return replace_file_at(folder.get(), target.filename().string(), bytes);
}

namespace {

// A new temporary beside `name` in `folder`, after the checks of replace_file, with the mode
// the replaced file keeps (or `mode`): its descriptor and name, or the errno of the failure.
std::expected<std::pair<int, std::string>, int> open_temporary(int folder, const std::string& name,
                                                               std::optional<mode_t> mode) {
    struct stat old {};
    const bool existed = ::fstatat(folder, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (existed && S_ISDIR(old.st_mode)) return std::unexpected(EISDIR);
    // Renaming would also replace a file we may not write; refuse it as opening it would.
    if (existed && ::faccessat(folder, name.c_str(), W_OK, 0) != 0) return std::unexpected(errno);

    remove_stale_temporaries_at(folder);

    static std::atomic<unsigned> counter{0};
    // Short and unique per write: overlapping writes of one file, in this process or in
    // another, each rename their own.
    std::string temporary = std::string(kWriteTemporaryPrefix) + std::to_string(::getpid()) + "-" +
                            std::to_string(counter.fetch_add(1));
    const int fd = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(errno);
    int err = 0;
    if (mode) {
        if (::fchmod(fd, *mode) != 0) err = errno;
    } else if (existed && S_ISREG(old.st_mode) && ::fchmod(fd, old.st_mode & 07777) != 0) {
        err = errno;
    }
    if (err != 0) {
        ::close(fd);
        ::unlinkat(folder, temporary.c_str(), 0);
        return std::unexpected(err);
    }
    return std::pair(fd, std::move(temporary));
}

int write_all(int fd, std::string_view bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// Flushes and closes the temporary, renames it over `name` and syncs the folder; on a
// failure the temporary is removed. 0 or the errno.
int finish_temporary(int folder, int fd, const std::string& temporary, const std::string& name, int err) {
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlinkat(folder, temporary.c_str(), 0);
        return err;
    }
    ::fsync(folder);
    return 0;
}

}  // namespace

int replace_file_at(int folder, const std::string& name, std::string_view bytes, std::optional<mode_t> mode) {
    auto opened = open_temporary(folder, name, mode);
    if (!opened) return opened.error();
    const auto& [fd, temporary] = *opened;
    return finish_temporary(folder, fd, temporary, name, write_all(fd, bytes));
}

std::expected<ReplacingWriter, int> ReplacingWriter::open(const fs::path& target) {
    UniqueFd folder = open_folder(target.parent_path());
    if (!folder) return std::unexpected(errno);
    std::string name = target.filename().string();
    auto opened = open_temporary(folder.get(), name, std::nullopt);
    if (!opened) return std::unexpected(opened.error());
    return ReplacingWriter(std::move(folder), std::move(name), std::move(opened->second), opened->first);
}

ReplacingWriter::ReplacingWriter(ReplacingWriter&& other) noexcept
    : folder_(std::move(other.folder_)),
      name_(std::move(other.name_)),
      temporary_(std::move(other.temporary_)),
      fd_(std::exchange(other.fd_, -1)),
      size_(other.size_),
      error_(other.error_) {}

ReplacingWriter::~ReplacingWriter() {
    if (fd_ >= 0) fail(0);
}

int ReplacingWriter::fail(int err) {
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlinkat(folder_.get(), temporary_.c_str(), 0);
        fd_ = -1;
    }
    error_ = err;
    return err;
}

int ReplacingWriter::write(std::string_view bytes) {
    if (fd_ < 0) return error_ != 0 ? error_ : EBADF;
    if (const int err = write_all(fd_, bytes); err != 0) return fail(err);
    size_ += bytes.size();
    return 0;
}

int ReplacingWriter::commit() {
    if (fd_ < 0) return error_ != 0 ? error_ : EBADF;
    const int err = finish_temporary(folder_.get(), std::exchange(fd_, -1), temporary_, name_, 0);
    // Committed or failed, there is nothing left to write to.
    error_ = err != 0 ? err : EBADF;
    return err;
}

}  // namespace orvo
