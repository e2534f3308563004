// Protected storage against a real Secret Service (gnome-keyring on a private D-Bus, see
// with-keyring.sh), and without one.

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "host/host_texts.h"
#include "host/secret/libsecret_store.h"
#include "test_support.h"

namespace {

using orvo::host::LibsecretStore;

// No Secret Service: the session bus named here does not exist. It runs first, before the
// process has reached the real bus, and puts the bus back for the keyring suite.
class LibsecretStoreUnavailable : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        env_ = new orvo::test::ScopedEnv;
        env_->set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvo-no-bus");
    }
    static void TearDownTestSuite() {
        delete env_;
        env_ = nullptr;
    }
    static inline orvo::test::ScopedEnv* env_ = nullptr;
};

TEST_F(LibsecretStoreUnavailable, EveryCallFailsWithAClearText) {
    LibsecretStore store;
    const auto error_of = [](const auto& answer) { return answer ? std::string() : answer.error(); };
    const struct {
        const char* call;
        std::string error;  // empty if the call succeeded
    } calls[] = {
        {"get", error_of(store.get("connection-password"))},
        {"set", error_of(store.set("connection-password", "kelp"))},
        {"clear", error_of(store.clear("connection-password"))},
    };
    for (const auto& c : calls) {
        EXPECT_TRUE(c.error.starts_with(orvo::host::texts::kSecretUnavailable)) << c.call << ": " << c.error;
    }
}

TEST(LibsecretStoreKeyring, StoresReadsReplacesAndClears) {
    LibsecretStore store;
    const std::string key = "connection-password";
    ASSERT_EQ(store.get(key).value(), std::nullopt);
    ASSERT_TRUE(store.set(key, "kelp")) << store.set(key, "kelp").error();
    EXPECT_EQ(store.get(key).value(), "kelp");
    ASSERT_TRUE(store.set(key, "p\u00e4ss word"));
    EXPECT_EQ(store.get(key).value(), "p\u00e4ss word");
    EXPECT_EQ(store.get("other-key").value(), std::nullopt);
    ASSERT_TRUE(store.clear(key));
    EXPECT_EQ(store.get(key).value(), std::nullopt);
    EXPECT_TRUE(store.clear(key));  // clearing nothing is fine
}

}  // namespace
