// The shared state as it starts.

#include <gtest/gtest.h>

#include "core/app_state.h"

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

}  // namespace
}  // namespace orvo
