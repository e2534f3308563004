// Files dragged from the desktop onto the window, below the toolkit: what the page is told of a
// drop and which local file it may then push (one regular file, once, for a push only).

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/dropped_files.h"
#include "host/local_grants.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace orvo::host;

class DroppedFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/orvo-drops-XXXXXX";
        root_ = mkdtemp(pattern);
        // The space and the apostrophe check that the page gets the name as it is on disk, with no
        // quoting or escaping.
        std::ofstream(root_ / "app conf's.txt") << "x";
        fs::create_directory(root_ / "logs");
    }
    void TearDown() override { fs::remove_all(root_); }

    static DroppedItem local(const fs::path& path) { return {.uri = "file://" + path.string(), .local = path}; }
    // Asks refuse_ungranted as a push of this path would. A true answer uses the grant up, so
    // asking twice gives true and then false.
    bool pushable(const fs::path& path) {
        return !refuse_ungranted(grants_, "push_file", json{{"localPath", path.string()}, {"remotePath", "/tmp/x"}});
    }

    fs::path root_;
    LocalGrants grants_;
};

TEST_F(DroppedFilesTest, OneRegularFileIsNamedWithItsPathAndMayBePushedOnce) {
    const fs::path file = root_ / "app conf's.txt";
    EXPECT_EQ(take_drop(grants_, {local(file)}, 120, 340.5),
              (json{{"x", 120}, {"y", 340.5}, {"kind", "file"}, {"name", "app conf's.txt"}, {"path", file.string()}}));
    // A pull into it was never granted; the push is, once.
    EXPECT_TRUE(refuse_ungranted(grants_, "pull_file", json{{"remotePath", "/x"}, {"localPath", file.string()}}));
    EXPECT_TRUE(pushable(file));
    EXPECT_FALSE(pushable(file));
}

TEST_F(DroppedFilesTest, AnythingButOneLocalRegularFileGrantsNothing) {
    const fs::path file = root_ / "app conf's.txt";
    struct Case {
        std::string what;
        std::vector<DroppedItem> items;
        // The expected answer without the position, which the loop adds to a copy.
        json told;
    };
    // For the item with no local path the name is the last part of its URI, app.conf. A count of 0
    // is also told as several. The same regular file twice still counts as two and grants nothing,
    // though alone it would be granted.
    const std::vector<Case> cases{
        {"a folder", {local(root_ / "logs")}, {{"kind", "other"}, {"name", "logs"}}},
        {"a file gone since", {local(root_ / "gone.txt")}, {{"kind", "other"}, {"name", "gone.txt"}}},
        {"a device", {local("/dev/null")}, {{"kind", "other"}, {"name", "null"}}},
        {"another machine's file", {{.uri = "sftp://host/etc/app.conf", .local = std::nullopt}}, {{"kind", "other"}, {"name", "app.conf"}}},
        {"a relative path", {{.uri = "file:app.conf", .local = fs::path("app.conf")}}, {{"kind", "other"}, {"name", "app.conf"}}},
        {"two files", {local(file), local(file)}, {{"kind", "several"}, {"count", 2}}},
        {"nothing", {}, {{"kind", "several"}, {"count", 0}}},
    };
    for (const auto& c : cases) {
        json told = c.told;
        told["x"] = 1;
        told["y"] = 2;
        EXPECT_EQ(take_drop(grants_, c.items, 1, 2), told) << c.what;
        // grants_ lives through all the cases, so a grant left by one would show here at once.
        EXPECT_FALSE(pushable(file)) << c.what;
        // Also tries the dropped paths themselves, since file above would not reveal a grant given
        // to a folder, a device or a relative path.
        for (const auto& item : c.items) {
            if (item.local) {
                EXPECT_FALSE(pushable(*item.local)) << c.what;
            }
        }
    }
}

}  // namespace
