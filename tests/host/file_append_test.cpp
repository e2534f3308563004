// appendTextFile: text appended under the same scope rules as the other file operations,
// left private, one append at a time per file, and the size cap's rewrite.

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/atomic_file.h"
#include "file_calls.h"
#include "host/file_service.h"
#include "host/host_texts.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using orvo::host::FileService;
using orvo::test::slurp;

json append_call(const std::string& path, const json& contents, json options = json::object()) {
    json message = orvo::test::file_call("appendTextFile", path, std::move(options));
    message["contents"] = contents;
    return message;
}

unsigned mode_of(const fs::path& file) {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0);
    return st.st_mode & 07777;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

class FileAppendTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(app_data_ / "data" / "history"); }

    orvo::test::TempDir root_;
    fs::path app_data_ = root_.path() / "com.velmora.orvo-support-app";
    FileService files_{app_data_};
    fs::path file_ = app_data_ / "data" / "history" / "d.jsonl";
};

TEST_F(FileAppendTest, AppendsTextToAPrivateFileAndNarrowsAWiderOne) {
    const mode_t old_umask = ::umask(022);
    EXPECT_EQ(files_.handle(append_call("data/history/d.jsonl", "{\"a\":\"é\"}\n")), json(nullptr));
    EXPECT_EQ(files_.handle(append_call("data/history/d.jsonl", "{\"b\":\"☃\"}\n")), json(nullptr));
    EXPECT_EQ(slurp(file_), "{\"a\":\"é\"}\n{\"b\":\"☃\"}\n");
    EXPECT_EQ(mode_of(file_), 0600u);

    const fs::path shared = app_data_ / "data" / "shared.txt";
    std::ofstream(shared) << "x";
    fs::permissions(shared, static_cast<fs::perms>(0640));
    EXPECT_EQ(files_.handle(append_call("data/shared.txt", "y")), json(nullptr));
    EXPECT_EQ(slurp(shared), "xy");
    EXPECT_EQ(mode_of(shared), 0600u);
    ::umask(old_umask);
}

TEST_F(FileAppendTest, RefusalsAndBadArgumentsLeaveTheDiskAlone) {
    namespace texts = orvo::host::texts;
    // An absolute path outside the application-data folder: in this test's own folder.
    const std::string outside = (root_.path() / "outside").string();
    const struct {
        json message;
        std::string error;
    } cases[] = {
        {append_call("data/../../x", "t"), std::string(texts::kTraversal)},
        {append_call(outside, "t"), std::string(texts::kOutOfScope) + outside},
        {append_call("data/history/d.jsonl", json::array({65, 66})), "invalid file call: `contents` must be a text"},
        {append_call("data/history/d.jsonl", "t", {{"maxBytes", 0}}),
         "invalid file call: `options.maxBytes` must be a whole number above 0"},
        {append_call("data/history/d.jsonl", "t", {{"maxBytes", "20"}}),
         "invalid file call: `options.maxBytes` must be a whole number above 0"},
        {append_call("data/missing/d.jsonl", "t"),
         "path: " + (app_data_ / "data/missing/d.jsonl").string() + ": No such file or directory (os error 2)"},
        {append_call("data/history", "t"),
         "path: " + (app_data_ / "data/history").string() + ": Is a directory (os error 21)"},
    };
    for (const auto& c : cases) {
        auto answer = files_.handle(c.message);
        ASSERT_FALSE(answer) << c.message.dump();
        EXPECT_EQ(answer.error(), c.error);
    }
    EXPECT_FALSE(fs::exists(file_));
    EXPECT_FALSE(fs::exists(outside));
}

TEST_F(FileAppendTest, OverlappingAppendsOfOneFileNeverInterleave) {
    // Lines far larger than a pipe's atomic write, from many threads at once.
    constexpr int kThreads = 8, kEach = 12;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const std::string line = std::to_string(t) + ":" + std::string(300 * 1024, char('a' + t)) + "\n";
                ASSERT_EQ(files_.handle(append_call("data/history/d.jsonl", line)), json(nullptr));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    const auto lines = lines_of(slurp(file_));
    ASSERT_EQ(lines.size(), std::size_t(kThreads * kEach));
    for (const auto& line : lines) {
        const int t = line[0] - '0';
        EXPECT_EQ(line, std::to_string(t) + ":" + std::string(300 * 1024, char('a' + t)));
    }
}

TEST_F(FileAppendTest, AnAppendIsNeverLostToAnOverlappingCappedRewrite) {
    // One thread keeps the file at its cap, so each of its appends rewrites the file; the
    // other's newest line must be in the file as soon as its append has answered.
    constexpr int kCap = 64 * 1024;
    std::atomic<bool> done{false};
    std::thread rewriter([&] {
        for (int i = 0; !done; ++i)
            ASSERT_TRUE(files_.handle(append_call("data/history/d.jsonl", "r" + std::string(1000, 'r') + "\n",
                                                  {{"maxBytes", kCap}})));
    });
    for (int i = 0; i < 150; ++i) {
        const std::string line = "a" + std::to_string(i) + std::string(1000, 'a');
        ASSERT_TRUE(files_.handle(append_call("data/history/d.jsonl", line + "\n")));
        const std::string now = slurp(file_);
        if (now.find(line + "\n") == std::string::npos) {
            done = true;
            rewriter.join();
            FAIL() << "append " << i << " lost";
        }
    }
    done = true;
    rewriter.join();
}

TEST_F(FileAppendTest, TheCapDropsTheOldestWholeLinesInAPrivateRewrite) {
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(files_.handle(append_call("data/history/d.jsonl", "line" + std::to_string(i) + "\n", {{"maxBytes", 40}})));
    // Ten lines of six bytes: the newest six fit in 40 (36 bytes).
    EXPECT_EQ(slurp(file_), "line4\nline5\nline6\nline7\nline8\nline9\n");
    EXPECT_EQ(mode_of(file_), 0600u);

    // A torn last line (a writer killed midway) is just the oldest part of the next line.
    std::ofstream(file_, std::ios::app) << "{\"torn";
    ASSERT_TRUE(files_.handle(append_call("data/history/d.jsonl", "new\n", {{"maxBytes", 16}})));
    EXPECT_EQ(slurp(file_), "line9\n{\"tornnew\n");

    // A text larger than the cap alone is kept whole; everything older goes.
    const std::string big(50, 'b');
    ASSERT_TRUE(files_.handle(append_call("data/history/d.jsonl", big + "\n", {{"maxBytes", 16}})));
    EXPECT_EQ(slurp(file_), big + "\n");
    EXPECT_EQ(mode_of(file_), 0600u);
    for (const auto& entry : fs::directory_iterator(file_.parent_path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(orvo::kWriteTemporaryPrefix)) << entry.path();
}

}  // namespace
