// The state lock's damaged mark and the dispatcher's once-only answers.

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <stdexcept>

#include "core/app_state.h"
#include "bridge/dispatcher.h"
#include "bridge/guarded.h"
#include "commands/commands.h"
#include "helpers.h"
#include "settings/settings.h"
#include "base/task_pool.h"
#include "core/texts.h"

namespace orvo {
namespace {

using nlohmann::json;

// Checks that a call gets one reply whatever becomes of it, and how a failing handler affects the
// state lock. The first test mixes good, refused and unknown calls and counts replies per call.
// The others throw with the lock held: an exception that unwinds through the guard marks the
// state, after which commands that need the lock are refused, while one caught inside the guard's
// scope leaves it unmarked.
TEST(Dispatcher, EveryCallIsAnsweredExactlyOnce) {
    const Settings settings = Settings::from_env();
    AppState state;
    TaskPool pool;
    Dispatcher dispatcher(state, settings, pool);
    // Replies may arrive on pool threads, so the counting map is changed under this mutex.
    std::mutex mutex;
    std::map<int, int> answers;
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
            // Unique while there are fewer than 100 calls: round 2, call 3 gives 203. It is
            // captured by value because a reply may run after this loop pass has ended.
            const int id = round * 100 + static_cast<int>(i);
            dispatcher.dispatch(calls[i].first, calls[i].second, [&, id](Answer) {
                std::lock_guard lock(mutex);
                ++answers[id];
            });
        }
    // Must come before the checks, which read the map without the mutex and need every pending
    // reply counted.
    pool.join();
    // A call without a reply makes the map smaller than 5 times 9, or 45; a second reply shows as
    // a count of 2 below.
    EXPECT_EQ(answers.size(), 5 * calls.size());
    for (const auto& [id, count] : answers) EXPECT_EQ(count, 1) << "call " << id;
}

TEST(Dispatcher, ThrowingHandlerIsAnsweredOnceAndPoisonsTheLock) {
    const Settings settings = Settings::from_env();
    AppState state;
    TaskPool pool;
    Dispatcher dispatcher(state, settings, pool);
    test::DiagCapture quiet;

    int replies = 0;
    Answer last;
    // The guard is a local of the handler, so the throw destroys it during unwinding, and that
    // marks the state. The exception itself becomes the error text of the single reply.
    bridge::answer_guarded("connect", [&](Answer a) { ++replies, last = std::move(a); }, [&]() -> Answer {
        auto guard = state.lock();
        (*guard)->logged_in = true;  // a half-done change, left behind by the failure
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
    // greet still answers because it does not need the state lock.
    EXPECT_EQ(test::call(dispatcher, "greet", {{"name", "still"}}), Answer(json("Hello, still!")));
    // The mark does not undo anything: the half-done change is still there.
    EXPECT_TRUE(state.lock_even_if_poisoned()->logged_in);
    EXPECT_FALSE(state.lock_even_if_poisoned()->token);  // login changed nothing
}

TEST(Dispatcher, NormalEndDoesNotPoison) {
    AppState state;
    try {
        auto guard = state.lock();
        (void)guard;
    } catch (...) {
    }
    // An exception thrown and caught while the lock is held does not mark it either.
    {
        // The guard outlives the inner try block, so it is released in normal flow once the
        // exception has been handled.
        auto guard = state.lock();
        try {
            throw std::runtime_error("handled");
        } catch (...) {
        }
    }
    EXPECT_FALSE(state.poisoned());
    EXPECT_TRUE(state.lock().has_value());
}

}  // namespace
}  // namespace orvo
