// The state lock's damaged mark and the dispatcher's once-only answers.

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <stdexcept>

#include "base/task_pool.h"
#include "bridge/dispatcher.h"
#include "bridge/guarded.h"
#include "commands/commands.h"
#include "core/app_state.h"
#include "core/texts.h"
#include "helpers.h"
#include "settings/settings.h"

namespace orvo {
namespace {

using nlohmann::json;

// Checks AppState's lock, the Dispatcher that runs commands by name and answers through a
// callback, and the settings read from the environment. A handler that throws while it holds the
// guard from lock() marks the state as poisoned; from then on commands that need the state answer
// with a fixed error, while greet still works. lock_even_if_poisoned() still gives access to the
// data, which the tests use to see what a failed handler left behind. The environment is shared by
// the whole process, so a test that changes it has to clean up.
TEST(State, StartsEmpty) {
    AppState state;
    auto guard = state.lock();
    ASSERT_TRUE(guard.has_value());
    EXPECT_FALSE((*guard)->session);
    EXPECT_FALSE((*guard)->connection);
    EXPECT_FALSE((*guard)->logged_in);
    EXPECT_FALSE((*guard)->token);
}

TEST(State, EveryCallIsAnsweredExactlyOnce) {
    const Settings settings = Settings::from_env();
    AppState state;
    TaskPool pool;
    Dispatcher dispatcher(state, settings, pool);
    std::mutex mutex;
    std::map<int, int> answers;
    // Good calls are mixed with missing arguments, an unknown command and a port that is not a
    // number, so the error paths are held to one answer as well.
    const std::vector<std::pair<std::string, json>> calls = {
        {"greet", {{"name", "x"}}},       {"greet", json::object()},
        {"nope", json::object()},         {"login", json::object()},
        {"disconnect", json::object()},   {"send_ssh_command", {{"command", "true"}}},
        {"send_ssh_command", json::object()},
        {"connect", {{"host", "127.0.0.1"}, {"port", "x"}, {"user", "u"}, {"pass", "p"}}},
        {"test_ssh", {{"host", "127.0.0.1"}, {"port", "x"}, {"user", "u"}, {"pass", "p"}}},
    };
    test::DiagCapture quiet;
    for (int round = 0; round < 5; ++round)
        for (std::size_t i = 0; i < calls.size(); ++i) {
            // Unique as long as there are at most 100 calls: round 2, call 3 gives 203.
            const int id = round * 100 + static_cast<int>(i);
            // The id is captured by value because an answer may come after the loop variable is
            // gone. The mutex and the map are captured by reference, which holds because the pool
            // is joined before they go out of scope.
            dispatcher.dispatch(calls[i].first, calls[i].second, [&, id](Answer) {
                std::lock_guard lock(mutex);
                ++answers[id];
            });
        }
    // The counts may be read without the mutex only after this, when no task is left to change
    // them.
    pool.join();
    // The size shows a call that was never answered; the loop below shows one answered twice.
    EXPECT_EQ(answers.size(), 5 * calls.size());
    for (const auto& [id, count] : answers) EXPECT_EQ(count, 1) << "call " << id;
}

TEST(State, ThrowingHandlerIsAnsweredOnceAndPoisonsTheLock) {
    const Settings settings = Settings::from_env();
    AppState state;
    TaskPool pool;
    Dispatcher dispatcher(state, settings, pool);
    test::DiagCapture quiet;

    int replies = 0;
    Answer last;
    // Goes to answer_guarded directly, so that the handler can be a lambda that fails at a chosen
    // point.
    bridge::answer_guarded("connect", [&](Answer a) { ++replies, last = std::move(a); }, [&]() -> Answer {
        auto guard = state.lock();
        (*guard)->logged_in = true;  // a half-done change, left behind by the failure
        // The guard is still alive here, so it is released while the exception unwinds, and that
        // is what poisons the state.
        throw std::runtime_error("boom");
    });
    EXPECT_EQ(replies, 1);
    ASSERT_FALSE(last.has_value());
    EXPECT_EQ(last.error(), "command connect ended unexpectedly: boom");
    EXPECT_TRUE(state.poisoned());

    // A throwing reply is not called again and does not escape.
    int thrown = 0;
    bridge::answer_guarded("greet", [&](Answer) { ++thrown; throw std::runtime_error("transport"); },
                           [] { return Answer(json("x")); });
    // A failure of the reply must not be taken for a failure of the handler, which would call the
    // reply a second time with an error.
    EXPECT_EQ(thrown, 1);

    // connect meets the lock only after its network work; the Ssh suite covers it.
    for (const auto& [name, args] : std::vector<std::pair<std::string, json>>{
             {"disconnect", json::object()},
             {"send_ssh_command", {{"command", "echo"}}},
             {"login", json::object()}}) {
        const auto answer = test::call(dispatcher, name, args);
        ASSERT_FALSE(answer.has_value()) << name;
        EXPECT_EQ(answer.error(), texts::kPoisoned) << name;
    }
    EXPECT_EQ(test::call(dispatcher, "greet", {{"name", "still"}}), Answer(json("Hello, still!")));
    // The half-done change is not rolled back; poisoning only keeps ordinary users of the lock
    // away from it.
    EXPECT_TRUE(state.lock_even_if_poisoned()->logged_in);
    EXPECT_FALSE(state.lock_even_if_poisoned()->token);  // login changed nothing
}

TEST(State, NormalEndDoesNotPoison) {
    AppState state;
    try {
        // This guard is released by the normal end of the block, with no exception under way.
        auto guard = state.lock();
        (void)guard;
    } catch (...) {
    }
    // An exception thrown and caught while the lock is held does not mark it either.
    {
        // Declared outside the inner try, so the exception is already handled when the guard is
        // released.
        auto guard = state.lock();
        try {
            throw std::runtime_error("handled");
        } catch (...) {
        }
    }
    EXPECT_FALSE(state.poisoned());
    EXPECT_TRUE(state.lock().has_value());
}

TEST(State, LoginTwiceKeepsTheFlagAndToken) {
    Settings settings = Settings::from_env();
    settings.login_token = "T0k3nT0k3nXY";
    AppState state;
    test::DiagCapture diag;
    for (int i = 0; i < 2; ++i) {
        const auto answer = commands::login(state, settings);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(*answer, "T0k3nT0k3nXY");
    }
    auto guard = state.lock();
    EXPECT_TRUE((*guard)->logged_in);
    EXPECT_EQ((*guard)->token, "T0k3nT0k3nXY");
    // Both logins leave their lines, so the second is carried out in full and not cut short
    // because the flag is set.
    EXPECT_EQ(diag.out(), (std::vector<std::string>{"Logging in", "Logging in"}));
    EXPECT_EQ(diag.err(), (std::vector<std::string>{"state.logged_in: true", "state.logged_in: true"}));
}

TEST(State, SettingsDefaultsAndOverrides) {
    // Cleared first, since the defaults can only be seen when the caller's environment sets
    // neither variable.
    unsetenv("ORVO_DEVICE_HOST");
    unsetenv("ORVO_CORE_API_URL");
    auto s = Settings::from_env();
    EXPECT_EQ(s.core_api_url, "https://orvo.local:8410/api");
    EXPECT_EQ(s.core_api_key.size(), 64u);
    setenv("ORVO_DEVICE_HOST", "dev.example", 1);
    s = Settings::from_env();
    EXPECT_EQ(s.core_api_url, "https://dev.example:8410/api");
    EXPECT_EQ(s.page_settings()["deviceHost"], "dev.example");
    // ORVO_DEVICE_HOST is still set here, so this also shows that the full URL wins over the one
    // built from the host.
    setenv("ORVO_CORE_API_URL", "http://127.0.0.1:9/api", 1);
    EXPECT_EQ(Settings::from_env().core_api_url, "http://127.0.0.1:9/api");
    // Other tests call Settings::from_env() in the same process and would otherwise pick up these
    // values.
    unsetenv("ORVO_DEVICE_HOST");
    unsetenv("ORVO_CORE_API_URL");
}

}  // namespace
}  // namespace orvo
