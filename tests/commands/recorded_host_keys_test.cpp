// The known_hosts lines of a device, as the page's Ansible export receives them: found by the
// host-key check's own lookup (plain, among other names, hashed), never a line of another
// port or a comment, and a clear error where the file cannot be used.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "ssh/known_hosts.h"
#include "ssh/known_hosts_file.h"
#include "test_support.h"

namespace orvo {
namespace {

const std::string kKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIO8y4yL4+M1uZPQe3S1yg7F8Fd8o4lrGBSENouFmYH5Z";

class RecordedHostKeys : public ::testing::Test {
protected:
    void SetUp() override { env_.set("XDG_DATA_HOME", (folder_.path() / "data").c_str()); }
    void write(const std::string& text) {
        std::filesystem::create_directories(known_hosts_path().parent_path());
        std::ofstream(known_hosts_path(), std::ios::binary) << text;
    }
    // "NAME: line | line" or the error text.
    static std::string recorded(const std::string& host, const std::string& port) {
        auto answer = commands::recorded_host_keys(host, port);
        if (!answer) return answer.error().text();
        std::string out = answer->name + ":";
        for (const auto& line : answer->lines) out += " " + line + " |";
        return out;
    }
    test::TempDir folder_;
    test::ScopedEnv env_;
};

TEST_F(RecordedHostKeys, FindsTheLinesOfThatAddressAndPortAsTheHostKeyCheckDoes) {
    EXPECT_EQ(recorded("127.0.0.1", "2201"), "[127.0.0.1]:2201:");  // no file yet

    const std::string hashed = known_hosts::hashed_name("[127.0.0.1]:2201", std::string(20, '\x07'));
    write("[127.0.0.1]:2201 " + kKey + "\n"
          "# [127.0.0.1]:2201 " + kKey + "\n"
          "\t laptop,[127.0.0.1]:2201 " + kKey + " two names  \r\n"
          + hashed + " " + kKey + "\n"
          "[127.0.0.1]:22010 " + kKey + "\n"
          "@revoked [127.0.0.1]:2201 " + kKey + "\n"
          "127.0.0.1 " + kKey);
    EXPECT_EQ(recorded("127.0.0.1", "2201"), "[127.0.0.1]:2201: [127.0.0.1]:2201 " + kKey + " | laptop,[127.0.0.1]:2201 " +
                                                 kKey + " two names | " + hashed + " " + kKey + " |");
    EXPECT_EQ(recorded("127.0.0.1", "22"), "127.0.0.1: 127.0.0.1 " + kKey + " |");
    EXPECT_EQ(recorded("127.0.0.1", "2202"), "[127.0.0.1]:2202:");
}

// Ansible's ssh looks the device up in lower case: the lines come under that name, and an entry
// hashed from the name as typed comes hashed again as ssh finds it.
TEST_F(RecordedHostKeys, AnAddressInCapitalsFindsItsLinesAsOpenSshDoes) {
    const std::string typed_hash = known_hosts::hashed_name("[Orvo.Local]:2201", std::string(20, '\x07'));
    write("[orvo.local]:2201 " + kKey + "\n" + typed_hash + " " + kKey + "\n[orvo.local]:2202 " + kKey + "\n");
    const auto answer = commands::recorded_host_keys("Orvo.Local", "2201");
    ASSERT_TRUE(answer.has_value()) << answer.error().text();
    EXPECT_EQ(answer->name, "[orvo.local]:2201");
    ASSERT_EQ(answer->lines.size(), 2u);
    EXPECT_EQ(answer->lines[0], "[orvo.local]:2201 " + kKey);
    EXPECT_TRUE(answer->lines[1].starts_with("|1|") && answer->lines[1].ends_with(" " + kKey)) << answer->lines[1];
    EXPECT_EQ(known_hosts::keys_for(answer->lines[1], "[orvo.local]:2201")->size(), 1u) << answer->lines[1];
    // The hashed entry of one spelling is that spelling's alone.
    EXPECT_EQ(recorded("ORVO.LOCAL", "2201"), "[orvo.local]:2201: [orvo.local]:2201 " + kKey + " |");
}

TEST_F(RecordedHostKeys, ABadPortOrAFileThatCannotBeReadIsAClearError) {
    for (const char* port : {"", "0", "65536", "22a", "+22", "123456"})
        EXPECT_EQ(recorded("127.0.0.1", port), std::string("invalid port: ") + port);
    write("[127.0.0.1]:2201 " + kKey + "\nbroken\n");
    EXPECT_EQ(recorded("127.0.0.1", "2201"),
              "Host key check failed: cannot use " + known_hosts_path().string() +
                  ": line 2 is not a known-hosts entry: host names, key type and key expected; the file was left as it is");
}

}  // namespace
}  // namespace orvo
