// login: its flag and token in the shared state.

#include <gtest/gtest.h>

#include "core/app_state.h"
#include "commands/commands.h"
#include "helpers.h"
#include "settings/settings.h"

namespace orvo {
namespace {

// Logs in twice on one shared state and checks that the second login returns the same token,
// leaves the flag set and reports the same lines again.
TEST(Login, TwiceKeepsTheFlagAndToken) {
    Settings settings = Settings::from_env();
    settings.login_token = "T0k3nT0k3nXY";
    AppState state;
    test::DiagCapture diag;
    {
        // Until the first login, neither is set.
        auto guard = state.lock();
        // The guard lives only in this block, so the lock is given back before login() works on
        // the same state.
        ASSERT_TRUE(guard.has_value());
        EXPECT_FALSE((*guard)->logged_in);
        EXPECT_FALSE((*guard)->token);
    }
    for (int i = 0; i < 2; ++i) {
        const auto answer = commands::login(state, settings);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(*answer, "T0k3nT0k3nXY");
    }
    auto guard = state.lock();
    EXPECT_TRUE((*guard)->logged_in);
    EXPECT_EQ((*guard)->token, "T0k3nT0k3nXY");
    // One line per login on each channel: the second login runs in full.
    EXPECT_EQ(diag.out(), (std::vector<std::string>{"Logging in", "Logging in"}));
    EXPECT_EQ(diag.err(), (std::vector<std::string>{"state.logged_in: true", "state.logged_in: true"}));
}

}  // namespace
}  // namespace orvo
