#pragma once
// Editing the files of a folder that other processes edit too: an open folder, and an
// advisory lock on it held while a file in it is appended to, rewritten or edited.
//
// The lock is on the folder rather than on the file, because rewrites replace the file by
// a rename: a lock on the old file would not stop a process that opens the new one, while
// the folder stays the same. Two windows of the program share the application-data folder.

#include <filesystem>

namespace orvo {

// An open file descriptor, closed with its owner.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release();

private:
    int fd_ = -1;
};

// `folder` opened as a folder (links followed), or an invalid descriptor with errno set.
// An empty path is the current folder.
UniqueFd open_folder(const std::filesystem::path& folder);

// Holds an exclusive `flock` on an open folder until it goes; waits for other holders, in
// this process or another. Each holder locks through a descriptor of its own: a second lock
// of the same folder by one thread, through another descriptor, waits forever.
class FolderLock {
public:
    explicit FolderLock(int folder);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // 0, or the errno of a lock that could not be taken.
    int error() const { return error_; }

private:
    int folder_;
    int error_ = 0;
};

}  // namespace orvo
