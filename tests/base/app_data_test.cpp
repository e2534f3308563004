// One application-data folder for every file the program keeps, known_hosts included.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/app_data.h"
#include "ssh/known_hosts.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

using orvo::test::ScopedEnv;

// Sets XDG_DATA_HOME and HOME for each case and compares the folder that app_data_dir() answers,
// first with exact paths and then with the parent of known_hosts_path(). The environment is set
// before every query, since the expected folder depends on nothing else.
TEST(AppDataDir, FollowsXdgDataHomeThenHome) {
    ScopedEnv env;
    env.set("XDG_DATA_HOME", "/x/data");
    EXPECT_EQ(orvo::app_data_dir(), fs::path("/x/data/com.velmora.orvo-support-app"));
    env.set("XDG_DATA_HOME", "relative/ignored");
    env.set("HOME", "/home/tech");
    EXPECT_EQ(orvo::app_data_dir(), fs::path("/home/tech/.local/share/com.velmora.orvo-support-app"));
}

TEST(AppData, KnownHostsFollowTheSameRulesAsTheOtherFiles) {
    struct Case {
        const char* xdg;
        const char* home;
    };
    // Absolute XDG_DATA_HOME; relative XDG_DATA_HOME ignored; relative or missing HOME
    // replaced by the password database's home folder.
    for (const Case c : {Case{"/x/data", "/home/tech"}, Case{"relative", "/home/tech"},
                         Case{nullptr, "relative-home"}, Case{nullptr, nullptr}}) {
        ScopedEnv env;
        env.set("XDG_DATA_HOME", c.xdg);
        env.set("HOME", c.home);
        // With /x/data the folder is /x/data plus the program's own name, and known_hosts_path()
        // must be exactly one level below it.
        const auto folder = orvo::app_data_dir();
        // Ends the test when no folder came back, because the lines below dereference it.
        ASSERT_TRUE(folder) << (c.home ? c.home : "(no HOME)");
        EXPECT_TRUE(folder->is_absolute()) << *folder;
        EXPECT_EQ(folder->filename(), "com.velmora.orvo-support-app");
        EXPECT_EQ(orvo::known_hosts_path(), *folder / "known_hosts");
    }
}

}  // namespace
