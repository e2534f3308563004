/*
 * Owns folder descriptors and holds an exclusive flock on a folder for the lifetime of an object.
 */
#include "base/folder_lock.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace orvo {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        // The descriptor held so far is closed first, or it would leak.
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

UniqueFd open_folder(const std::filesystem::path& folder) {
    const char* name = folder.empty() ? "." : folder.c_str();
    return UniqueFd(::open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

FolderLock::FolderLock(int folder) : folder_(folder) {
    while (::flock(folder_, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        error_ = errno;
        break;
    }
}

FolderLock::~FolderLock() {
    // Unlocks only what was locked; the descriptor stays open, as it belongs to the caller.
    if (error_ == 0) ::flock(folder_, LOCK_UN);
}

}  // namespace orvo
