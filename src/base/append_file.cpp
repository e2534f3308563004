#include "base/append_file.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/atomic_file.h"

namespace orvo {

namespace fs = std::filesystem;

namespace {

int write_all(int fd, std::string_view bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

int read_all(const fs::path& file, std::string& out) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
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

void sync_folder(const fs::path& folder) {
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

// The newest lines of `old` that fit beside `text` within `max_bytes`, then `text`.
std::string capped(std::string old, std::string_view text, std::uint64_t max_bytes) {
    std::size_t cut = old.size();
    if (text.size() < max_bytes) {
        const std::size_t room = static_cast<std::size_t>(max_bytes) - text.size();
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

std::mutex& FileLocks::of(const fs::path& file) {
    std::lock_guard guard(table_lock_);
    auto& slot = locks_[file.lexically_normal().string()];
    if (!slot) slot = std::make_unique<std::mutex>();
    return *slot;
}

int append_to_file(const fs::path& target, std::string_view text, std::uint64_t max_bytes) {
    struct stat st {};
    const bool existed = ::stat(target.c_str(), &st) == 0;
    if (existed && S_ISDIR(st.st_mode)) return EISDIR;
    if (existed && max_bytes > 0 && st.st_size > 0 &&
        static_cast<std::uint64_t>(st.st_size) + text.size() > max_bytes) {
        std::string old;
        if (const int err = read_all(target, old); err != 0) return err;
        return replace_file(target, capped(std::move(old), text, max_bytes));
    }

    const int fd = ::open(target.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    int err = write_all(fd, text);
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && !existed) sync_folder(target.parent_path());
    return err;
}

}  // namespace orvo
