// The settings' compiled-in defaults and their overrides from the environment.

#include <gtest/gtest.h>

#include <cstdlib>

#include "settings/settings.h"

namespace orvo {
namespace {

TEST(Settings, DefaultsAndOverrides) {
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
