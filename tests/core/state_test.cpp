// The shared state as it starts, and the settings' defaults and overrides.

#include <gtest/gtest.h>

#include "app_state.h"
#include "settings.h"
#include "test_support.h"

namespace orvo {
namespace {

TEST(State, StartsEmpty) {
    AppState state;
    auto guard = state.lock();
    ASSERT_TRUE(guard.has_value());
    EXPECT_FALSE((*guard)->session);
    EXPECT_FALSE((*guard)->connection);
    EXPECT_FALSE((*guard)->logged_in);
    EXPECT_FALSE((*guard)->token);
}

TEST(State, SettingsDefaultsAndOverrides) {
    unsetenv("ORVO_DEVICE_HOST");
    unsetenv("ORVO_CORE_API_URL");
    auto s = Settings::from_env();
    EXPECT_EQ(s.core_api_url, "https://orvo.local:8410/api");
    EXPECT_EQ(s.core_api_key.size(), 64u);
    setenv("ORVO_DEVICE_HOST", "dev.example", 1);
    s = Settings::from_env();
    EXPECT_EQ(s.core_api_url, "https://dev.example:8410/api");
    EXPECT_EQ(s.page_settings()["deviceHost"], "dev.example");
    setenv("ORVO_CORE_API_URL", "http://127.0.0.1:9/api", 1);
    EXPECT_EQ(Settings::from_env().core_api_url, "http://127.0.0.1:9/api");
    unsetenv("ORVO_DEVICE_HOST");
    unsetenv("ORVO_CORE_API_URL");
}

}  // namespace
}  // namespace orvo
