// Temporaries left beside a file by a writer that died are cleared by the next write; those
// of a writer still running (in this process or another) are never touched.

#include <cerrno>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/atomic_file.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using orvo::test::slurp;

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string temporary_of(pid_t pid, int n) { return ".orvo-write-" + std::to_string(pid) + "-" + std::to_string(n); }

// A child process that runs until its pipe is closed.
struct LiveProcess {
    pid_t pid = -1;
    int hold = -1;
    LiveProcess() {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid = fork();
        if (pid == 0) {
            close(fds[1]);
            char byte;
            while (read(fds[0], &byte, 1) > 0) {
            }
            _exit(0);
        }
        close(fds[0]);
        hold = fds[1];
    }
    void end() {
        if (hold >= 0) close(hold);
        hold = -1;
        if (pid > 0) waitpid(pid, nullptr, 0);
    }
    ~LiveProcess() { end(); }
};

pid_t ended_process() {
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

TEST(AtomicFile, AWriteRemovesOnlyTemporariesOfWritersThatAreGone) {
    const orvo::test::TempDir dir;
    const fs::path& folder = dir.path();
    const fs::path target = folder / "config.json";
    std::ofstream(target) << "old";

    LiveProcess live;
    ASSERT_GT(live.pid, 0);
    const std::string dead = temporary_of(ended_process(), 0);
    const std::string other = temporary_of(live.pid, 3);
    const std::string own = temporary_of(getpid(), 99);  // another thread's write in progress
    for (const auto& name : {dead, other, own, std::string(".orvo-write-x-1"), std::string("notes.txt")})
        std::ofstream(folder / name) << "partial";

    ASSERT_EQ(orvo::replace_file(target, "new"), 0);
    EXPECT_EQ(slurp(target), "new");
    std::vector<std::string> expected{".orvo-write-x-1", other, own, "config.json", "notes.txt"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(folder), expected);
    EXPECT_EQ(slurp(folder / other), "partial");

    // Once that writer is gone, the next write clears its leftover too.
    live.end();
    ASSERT_EQ(orvo::replace_file(target, "newer"), 0);
    EXPECT_FALSE(fs::exists(folder / other));
    EXPECT_TRUE(fs::exists(folder / own));
    EXPECT_EQ(slurp(target), "newer");
}

// A file written in parts: the target stays as it was until the commit, keeps its mode, and a
// writer dropped before it leaves nothing behind.
TEST(AtomicFile, AWriterInPartsReplacesTheTargetOnlyWhenCommitted) {
    const orvo::test::TempDir dir;
    const fs::path target = dir.path() / "result.txt";
    std::ofstream(target) << "old";
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);

    auto writer = orvo::ReplacingWriter::open(target);
    ASSERT_TRUE(writer);
    for (const char* part : {"one\n", "", "two\n"}) ASSERT_EQ(writer->write(part), 0);
    EXPECT_EQ(writer->size(), 8u);
    EXPECT_EQ(slurp(target), "old");
    const auto names = names_in(dir.path());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(slurp(dir.path() / names[0]), "one\ntwo\n");  // the hidden temporary sorts first
    ASSERT_EQ(writer->commit(), 0);
    EXPECT_EQ(slurp(target), "one\ntwo\n");
    EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"result.txt"});
    EXPECT_NE(writer->write("late"), 0);

    {
        auto dropped = orvo::ReplacingWriter::open(target);
        ASSERT_TRUE(dropped);
        ASSERT_EQ(dropped->write("partial"), 0);
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"result.txt"});
    EXPECT_EQ(slurp(target), "one\ntwo\n");

    // A target that is a folder, or a folder that is not there, is refused at once.
    EXPECT_EQ(orvo::ReplacingWriter::open(dir.path()).error(), EISDIR);
    EXPECT_EQ(orvo::ReplacingWriter::open(dir.path() / "missing" / "x").error(), ENOENT);
}

}  // namespace
