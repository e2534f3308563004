// One application-data folder for every file the program keeps, known_hosts included.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/app_data.h"
#include "ssh/known_hosts.h"

namespace {

namespace fs = std::filesystem;

// Sets environment variables for one test and puts them back afterwards.
class ScopedEnv {
public:
    void set(const char* name, const char* value) {
        if (std::getenv(name)) saved_.emplace_back(name, std::string(std::getenv(name)));
        else saved_.emplace_back(name, std::nullopt);
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~ScopedEnv() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
            it->second ? setenv(it->first, it->second->c_str(), 1) : unsetenv(it->first);
    }

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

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
        const auto folder = orvo::app_data_dir();
        ASSERT_TRUE(folder) << (c.home ? c.home : "(no HOME)");
        EXPECT_TRUE(folder->is_absolute()) << *folder;
        EXPECT_EQ(folder->filename(), "com.velmora.orvo-support-app");
        EXPECT_EQ(orvo::known_hosts_path(), *folder / "known_hosts");
    }
}

}  // namespace
