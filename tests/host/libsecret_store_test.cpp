// Protected storage against a real Secret Service (gnome-keyring on a private D-Bus, see
// with-keyring.sh), and without one.

#include <cstdlib>

#include <gtest/gtest.h>

#include "host/host_texts.h"
#include "host/secret/libsecret_store.h"

namespace {

using orvo::host::LibsecretStore;

// Needs a keyring that does not hold this key yet, as the first get expects nothing. A key that is
// not stored is a success with an empty value, not an error, and value() would throw on an error.
// The second set must replace the first, not add to it.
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

// Needs a session where no Secret Service answers, so it cannot share an environment with the test
// above. Only the start of each text is fixed; what follows may give the cause.
TEST(LibsecretStoreUnavailable, EveryCallFailsWithAClearText) {
    LibsecretStore store;
    auto got = store.get("connection-password");
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with(orvo::host::texts::kSecretUnavailable)) << got.error();
    auto set = store.set("connection-password", "kelp");
    ASSERT_FALSE(set);
    EXPECT_TRUE(set.error().starts_with(orvo::host::texts::kSecretUnavailable)) << set.error();
    auto cleared = store.clear("connection-password");
    ASSERT_FALSE(cleared);
    EXPECT_TRUE(cleared.error().starts_with(orvo::host::texts::kSecretUnavailable)) << cleared.error();
}

}  // namespace
