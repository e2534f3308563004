// writeFile replaces a file whole or not at all: a writer that fails or is killed midway
// leaves the old file intact (config.json holds the stored connection).

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/file_service.h"
#include "file_calls.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using orvo::host::FileService;

using orvo::test::slurp;
using orvo::test::write_call;

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class FileAtomic : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/orvo-atomic-XXXXXX";
        root_ = mkdtemp(pattern);
        data_ = root_ / "app" / "data";
        fs::create_directories(data_);
        config_ = data_ / "config.json";
    }
    void TearDown() override { fs::remove_all(root_); }

    FileService service() const { return FileService(root_ / "app"); }

    fs::path root_, data_, config_;
};

TEST_F(FileAtomic, ReplacesTheFileLeavesNothingBesideItAndKeepsItsMode) {
    auto files = service();
    ASSERT_TRUE(files.write_file(write_call("data/config.json", "first, longer text")));
    fs::permissions(config_, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(files.write_file(write_call("data/config.json", "second")));
    EXPECT_EQ(slurp(config_), "second");
    EXPECT_EQ(fs::status(config_).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(names_in(data_), std::vector<std::string>{"config.json"});

    // A folder in the way is a failure that names the target, as before.
    fs::create_directory(data_ / "history");
    auto folder = files.write_file(write_call("data/history", "x"));
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "path: " + (data_ / "history").string() + ": Is a directory (os error 21)");
    // A NUL would cut the path short at the system call: refused before the disk is touched.
    auto nul = files.write_file(write_call(std::string("data/config.json\0x", 18), "y"));
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error(), "invalid file call: `path` contains a NUL character");
    EXPECT_EQ(slurp(config_), "second");
}

// A full disk, stood in for by a file size limit on the writing process.
TEST_F(FileAtomic, FailedWriteKeepsTheOldFile) {
    const std::string old_text = R"({"connectionState":{"host":"10.0.0.7","port":"22","user":"orvo","pass":""}})";
    std::ofstream(config_) << old_text;
    const pid_t child = fork();
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        auto answer = service().write_file(write_call("data/config.json", std::string(100000, 'n')));
        const bool as_expected =
            !answer && answer.error() == "path: " + config_.string() + ": File too large (os error 27)";
        _exit(as_expected ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer did not fail with the expected text";
    EXPECT_EQ(slurp(config_), old_text);
    EXPECT_EQ(names_in(data_), std::vector<std::string>{"config.json"});
}

// The writer is killed the moment it starts a file in the folder, over and over in a loop
// of writes; the target must always be one whole version.
TEST_F(FileAtomic, KilledWriterNeverLeavesAPartialFile) {
    const std::string a(2 << 20, 'a');
    const std::string b(3 << 20, 'b');
    std::ofstream(config_) << a;
    for (int round = 0; round < 3; ++round) {
        const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, data_.c_str(), IN_CREATE | IN_OPEN), 0);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        if (child == 0) {
            auto files = service();
            const json calls[] = {write_call("data/config.json", b), write_call("data/config.json", a)};
            if (write(ready[1], "r", 1) != 1) _exit(2);
            for (int i = 0;; ++i) (void)files.write_file(calls[i % 2]);
        }
        close(ready[1]);
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        // Skip events from before the child was ready, then kill at the next one.
        char events[4096];
        while (read(watch, events, sizeof events) > 0) {
        }
        pollfd p{watch, POLLIN, 0};
        const int seen = poll(&p, 1, 30000);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        close(watch);
        ASSERT_EQ(seen, 1) << "the writer never touched the folder";

        const std::string now = slurp(config_);
        EXPECT_TRUE(now == a || now == b) << "round " << round << ": a file of " << now.size() << " bytes";
        // Leftovers of the killed write do not matter to the next one.
        for (const auto& name : names_in(data_))
            if (name != "config.json") fs::remove(data_ / name);
    }
    ASSERT_TRUE(service().write_file(write_call("data/config.json", "after")));
    EXPECT_EQ(slurp(config_), "after");
}

}  // namespace
