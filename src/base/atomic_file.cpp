#include "base/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <string>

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

void remove_stale_temporaries(const fs::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(dir)) {
        const pid_t pid = writer_of(entry->d_name);
        if (pid == 0 || pid == self || !process_gone(pid)) continue;
        ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

int replace_file(const fs::path& target, std::string_view bytes) {
    struct stat old {};
    const bool existed = ::lstat(target.c_str(), &old) == 0;
    if (existed && S_ISDIR(old.st_mode)) return EISDIR;
    // Renaming would also replace a file we may not write; refuse it as opening it would.
    if (existed && ::access(target.c_str(), W_OK) != 0) return errno;

    const fs::path folder = target.parent_path();
    remove_stale_temporaries(folder);

    static std::atomic<unsigned> counter{0};
    // Short and unique per write: overlapping writes of one file, in this process or in
    // another, each rename their own.
    const fs::path temporary = folder / (std::string(kWriteTemporaryPrefix) + std::to_string(::getpid()) + "-" +
                                         std::to_string(counter.fetch_add(1)));
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    int err = 0;
    if (existed && S_ISREG(old.st_mode) && ::fchmod(fd, old.st_mode & 07777) != 0) err = errno;
    for (std::size_t done = 0; err == 0 && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = errno;
        else done += static_cast<std::size_t>(n);
    }
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(temporary.c_str());
        return err;
    }
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return 0;
}

}  // namespace orvo
