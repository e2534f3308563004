// Edits of the known_hosts file from two processes at once (two windows of the program, each
// confirming its own devices): neither loses the other's entries.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "ssh/known_hosts.h"
#include "ssh/known_hosts_file.h"
#include "test_support.h"

namespace {

// A key made with ssh-keygen.
const std::string kEd = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIO8y4yL4+M1uZPQe3S1yg7F8Fd8o4lrGBSENouFmYH5Z";

TEST(KnownHostsEdits, TwoProcessesTrustingDevicesKeepEveryEntry) {
    orvo::test::TempDir dir;
    orvo::test::ScopedEnv env;
    env.set("XDG_DATA_HOME", dir.path().c_str());
    const auto key = orvo::known_hosts::keys_for("h " + kEd + "\n", "h")->front();
    constexpr int kDevices = 120;
    const auto device = [](int process, int i) { return "device-" + std::to_string(process) + "-" + std::to_string(i); };

    ASSERT_TRUE(orvo::test::in_two_processes([&](int process) {
        for (int i = 0; i < kDevices; ++i)
            if (!orvo::trust_host_key(device(process, i), 2222, key)) return false;
        return true;
    }));

    const std::string text = orvo::test::slurp(orvo::known_hosts_path());
    for (int process : {0, 1})
        for (int i = 0; i < kDevices; ++i) {
            const auto found = orvo::known_hosts::keys_for(text, orvo::known_hosts::entry_name(device(process, i), 2222));
            ASSERT_TRUE(found.has_value()) << found.error();
            EXPECT_EQ(found->size(), 1u) << device(process, i);
        }
}

}  // namespace
