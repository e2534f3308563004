// Appending to a file that another process appends to and rewrites at its cap, as two
// windows of the program do with one device's history.

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/append_file.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using orvo::test::slurp;

TEST(AppendFile, TwoProcessesAtTheCapLoseNoLineOfTheKeptRange) {
    // 3000 lines of each process into 16 KiB: nearly every append rewrites the file. Any
    // line kept must have every later line of its process kept too: a line lost inside the
    // kept range shows as a gap.
    orvo::test::TempDir dir;
    const fs::path file = dir.path() / "history.jsonl";
    constexpr int kLines = 3000;
    const auto line = [](int process, int i) {
        return "{\"p\":" + std::to_string(process) + ",\"i\":" + std::to_string(i) + ",\"pad\":\"" +
               std::string(40, 'x') + "\"}\n";
    };
    ASSERT_TRUE(orvo::test::in_two_processes([&](int process) {
        for (int i = 0; i < kLines; ++i)
            if (orvo::append_to_file(file, line(process, i), 16 * 1024) != 0) return false;
        return true;
    }));

    const std::string text = slurp(file);
    ASSERT_LE(text.size(), 16u * 1024);
    std::map<int, std::vector<int>> kept;
    for (std::size_t start = 0, nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        int p = -1, i = -1;
        ASSERT_EQ(std::sscanf(text.c_str() + start, "{\"p\":%d,\"i\":%d,", &p, &i), 2) << text.substr(start, nl - start);
        ASSERT_EQ(text.substr(start, nl + 1 - start), line(p, i));
        kept[p].push_back(i);
    }
    ASSERT_FALSE(kept.empty());
    for (const auto& [process, lines] : kept) {
        EXPECT_EQ(lines.back(), kLines - 1) << "process " << process << " lost its newest line";
        for (std::size_t k = 1; k < lines.size(); ++k)
            ASSERT_EQ(lines[k], lines[k - 1] + 1) << "process " << process << " lost a line after " << lines[k - 1];
    }
}

TEST(AppendFile, EveryAppendLeavesTheFilePrivate) {
    // A file made wider by hand, or by an older version, is narrowed by the next append and
    // stays so through a capped rewrite.
    orvo::test::TempDir dir;
    const fs::path file = dir.path() / "history.jsonl";
    std::ofstream(file) << "old line\n";
    fs::permissions(file, static_cast<fs::perms>(0644));
    ASSERT_EQ(orvo::append_to_file(file, "a\n"), 0);
    EXPECT_EQ(fs::status(file).permissions(), static_cast<fs::perms>(0600));

    fs::permissions(file, static_cast<fs::perms>(0644));
    ASSERT_EQ(orvo::append_to_file(file, std::string(20, 'b') + "\n", 16), 0);
    EXPECT_EQ(slurp(file), std::string(20, 'b') + "\n");
    EXPECT_EQ(fs::status(file).permissions(), static_cast<fs::perms>(0600));
}

}  // namespace
