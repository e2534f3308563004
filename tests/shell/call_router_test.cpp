// A page call from its JSON text to its one answer text, through the real dispatcher and
// the real page services; and the origin rules that keep foreign documents out.

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/task_pool.h"
#include "bridge/call_line.h"
#include "bridge/dispatcher.h"
#include "core/app_state.h"
#include "host/page_services.h"
#include "settings/settings.h"
#include "shell/call_router.h"
#include "shell/options.h"
#include "shell/page_origin.h"

namespace {

using nlohmann::json;
using orvo::shell::CallRouter;

struct NoClipboard : orvo::host::Clipboard {
    std::expected<void, std::string> write_text(const std::string& text) override {
        last = text;
        return {};
    }
    std::string last;
};
struct NoSecrets : orvo::host::SecretStore {
    std::expected<std::optional<std::string>, std::string> get(const std::string&) override {
        return std::optional<std::string>{};
    }
    std::expected<void, std::string> set(const std::string&, const std::string&) override { return {}; }
    std::expected<void, std::string> clear(const std::string&) override { return {}; }
};

class CallRouterTest : public ::testing::Test {
protected:
    orvo::Settings settings_ = orvo::Settings::from_env();
    orvo::TaskPool pool_{2};
    orvo::AppState state_;
    orvo::Dispatcher dispatcher_{state_, settings_, pool_};
    NoClipboard clipboard_;
    NoSecrets secrets_;
    orvo::host::PageServices services_{{.app_data = std::nullopt, .clipboard = clipboard_, .secrets = secrets_},
                                       [this](std::function<void()> t) { pool_.post(std::move(t)); }};
    CallRouter router_{
        [this](const std::string& n, const json& a, orvo::Reply r, orvo::LiveText e) {
            dispatcher_.dispatch(n, a, std::move(r), std::move(e));
        },
        [this](const json& a, const orvo::Reply& r) { services_.handle(a, r); }};

    json call(const std::string& text) {
        std::promise<std::string> answer;
        int answers = 0;
        router_.route(text, [&](std::string a) {
            if (++answers == 1) answer.set_value(std::move(a));
        });
        auto future = answer.get_future();
        EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        return json::parse(future.get());
    }
};

TEST_F(CallRouterTest, CommandsAndServicesAnswerWithTheCallId) {
    EXPECT_EQ(call(R"({"id":7,"cmd":"greet","args":{"name":"Ana"}})"), json::parse(R"({"id":7,"ok":"Hello, Ana!"})"));
    EXPECT_EQ(call(R"({"id":8,"cmd":"Connect","args":{}})"), json::parse(R"({"id":8,"err":"command Connect not found"})"));
    // An asynchronous command answers from the pool.
    auto missing = call(R"({"id":9,"cmd":"send_ssh_command","args":{}})");
    EXPECT_EQ(missing["id"], 9);
    EXPECT_TRUE(missing.contains("err"));
    EXPECT_EQ(call(R"({"id":10,"cmd":"__orvo_module","args":{"module":"Clipboard","message":{"cmd":"writeText","data":"x"}}})"),
              json::parse(R"({"id":10,"ok":null})"));
    EXPECT_EQ(clipboard_.last, "x");
    EXPECT_EQ(call(R"({"id":11,"cmd":"__orvo_module","args":{"module":"Shell","message":{"cmd":"open"}}})"),
              json::parse(R"({"id":11,"err":"service `Shell.open` is not in the allow-list"})"));
}

TEST_F(CallRouterTest, MalformedCallsAreAnsweredNotDropped) {
    struct Case {
        const char* text;
        json id;
    };
    const Case cases[] = {
        {"not json", nullptr},
        {"[1,2]", nullptr},
        {R"({"cmd":"greet"})", nullptr},
        {R"({"id":"3","cmd":"greet"})", nullptr},
        {R"({"id":4})", 4},
        {R"({"id":5,"cmd":"greet","args":[]})", 5},
        {R"({"id":6,"cmd":"greet","args":{"name":"A"},"stream":1})", 6},
    };
    for (const auto& c : cases) {
        auto answer = call(c.text);
        EXPECT_EQ(answer["id"], c.id) << c.text;
        EXPECT_TRUE(answer["err"].get<std::string>().starts_with("invalid call: ")) << c.text;
    }
}

// A service message's text may follow the call's JSON as it is: the service sees the same
// message as when the text is inside the JSON, NUL characters and line breaks included.
TEST(CallRouter, TextAfterTheCallReachesTheServiceAsItsMessageText) {
    CallRouter router{[](const std::string&, const json&, orvo::Reply r, orvo::LiveText) { r(json("command")); },
                      [](const json& args, const orvo::Reply& r) { r(args["message"]); }};
    auto answer = [&](std::string_view text) {
        std::string got;
        router.route(text, [&](std::string a) { got = std::move(a); });
        return json::parse(got);
    };
    const std::string head = R"({"id":3,"cmd":"__orvo_module","args":{"module":"Dialog","message":{"cmd":"appendText","piece":0}},"textFollows":"text"})";
    using namespace std::string_literals;
    for (const std::string& text : {""s, "a\nb\n"s, "\n\n{\"id\":9}\n"s, "nul \0 inside"s, "\xc3\xa9t\xc3\xa9 \xf0\x9f\x99\x82"s}) {
        EXPECT_EQ(answer(head + "\n" + text), json({{"id", 3}, {"ok", {{"cmd", "appendText"}, {"piece", 0}, {"text", text}}}}))
            << text;
    }

    struct Case {
        std::string text;
        json answer;
    };
    const Case cases[] = {
        // Without the marker, or spread over lines, a call is read whole as it always was.
        {R"({"id":4,"cmd":"greet"})" "\n", json({{"id", 4}, {"ok", "command"}})},
        {"{\n  \"id\": 5,\n  \"cmd\": \"greet\"\n}", json({{"id", 5}, {"ok", "command"}})},
        {R"({"id":6,"cmd":"greet","textFollows":"text"})", json({{"id", 6}, {"ok", "command"}})},
        {R"({"id":6,"cmd":"greet","textFollows":true})" "\n", json({{"id", 6}, {"ok", "command"}})},
        // A text after a call that cannot take it, or that is not UTF-8, is refused.
        {R"({"id":7,"cmd":"greet","textFollows":"text"})" "\nx",
         json({{"id", 7}, {"err", std::string(CallRouter::kTextNotTaken)}})},
        {R"({"id":8,"cmd":"__orvo_module","args":{"module":"Dialog","message":{"cmd":"appendText","text":"a"}},"textFollows":"text"})" "\nb",
         json({{"id", 8}, {"err", std::string(CallRouter::kTextNotTaken)}})},
        {R"({"id":10,"cmd":"__orvo_module","args":{"module":"Fs","message":{"cmd":"appendTextFile"}},"textFollows":"contents"})" "\n{\"v\":1}\n",
         json({{"id", 10}, {"ok", {{"cmd", "appendTextFile"}, {"contents", "{\"v\":1}\n"}}}})},
        {R"({"id":9,"cmd":"__orvo_module","args":{"module":"Dialog","message":{"cmd":"appendText"}},"textFollows":""})" "\nb",
         json({{"id", 9}, {"err", std::string(CallRouter::kTextNotTaken)}})},
        {head + "\n\xff\xfe", json({{"id", 3}, {"err", std::string(CallRouter::kTextNotUtf8)}})},
    };
    for (const auto& c : cases) EXPECT_EQ(answer(c.text), c.answer) << c.text;
    EXPECT_EQ(CallRouter::call_id(head + "\nnot json"), json(3));
}

TEST(CallRouter, AnswerTextSurvivesBytesThatAreNotUtf8) {
    auto text = orvo::bridge::answer_text(1, json{{"stdout", std::string("a\xff" "b")}, {"exitStatus", 0}});
    EXPECT_EQ(json::parse(text)["ok"]["stdout"], "a\xEF\xBF\xBD" "b");
}

TEST(CallRouter, LargeOutputGoesToThePageInPiecesThatAddUpToIt) {
    struct Case {
        std::string text;
        std::size_t limit;
        std::vector<std::string> pieces;
    };
    const std::string e_acute = "\xC3\xA9", clef = "\xF0\x9D\x84\x9E";  // 2 and 4 bytes
    const std::vector<Case> cases = {
        {"short\n", 8, {"short\n"}},
        {"", 8, {""}},
        // Cut after the last line break that fits.
        {"ab\ncd\nefgh\nij", 8, {"ab\ncd\n", "efgh\nij"}},
        {"abcdefg\nh", 8, {"abcdefg\n", "h"}},
        // A line longer than the limit: cut at the limit, never inside a character.
        {"abcdefghij", 4, {"abcd", "efgh", "ij"}},
        {"abc" + e_acute + "d", 4, {"abc", e_acute + "d"}},
        {"a" + clef + "b", 4, {"a", clef, "b"}},
        {clef + clef, 4, {clef, clef}},
    };
    for (const auto& c : cases) {
        auto pieces = CallRouter::output_pieces(c.text, c.limit);
        EXPECT_EQ(pieces, c.pieces) << c.text;
    }

    // The size the window uses, on output as a fast command prints it: every piece within
    // the limit and ending a line, all of them together the output.
    std::string output;
    for (int i = 0; output.size() < 3 * CallRouter::kEventPieceBytes; ++i) output += "line " + std::to_string(i) + "\n";
    std::string joined;
    for (const auto& piece : CallRouter::output_pieces(output, CallRouter::kEventPieceBytes)) {
        EXPECT_LE(piece.size(), CallRouter::kEventPieceBytes);
        EXPECT_EQ(piece.back(), '\n');
        joined += piece;
    }
    EXPECT_EQ(joined, output);
}

TEST(OnceReply, AnswersExactlyOnceEvenWhenDropped) {
    std::vector<orvo::Answer> seen;
    {
        auto reply = orvo::shell::once_reply([&](orvo::Answer a) { seen.push_back(std::move(a)); });
        auto copy = reply;
        copy(json("first"));
        reply(json("second"));
    }
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(*seen[0], "first");
    {
        auto dropped = orvo::shell::once_reply([&](orvo::Answer a) { seen.push_back(std::move(a)); });
    }
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].error(), "the call ended without an answer");
}

TEST(PageOrigin, OnlyTheProgramsOwnOriginCounts) {
    struct Case {
        const char* uri;
        bool own;
    };
    const Case cases[] = {
        {"app://localhost", true},
        {"app://localhost/", true},
        {"app://localhost/index.html?x#y", true},
        {"app://localhost.evil.example/", false},
        {"app://localhost:8080/", false},
        {"app://localhost@evil/", false},
        {"app://other/", false},
        {"https://www.velmora.com/", false},
        {"about:blank", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(orvo::shell::is_own_origin(c.uri), c.own) << c.uri;
    EXPECT_TRUE(orvo::shell::navigation_allowed("about:blank"));
    EXPECT_FALSE(orvo::shell::navigation_allowed("https://www.velmora.com/"));
    EXPECT_FALSE(orvo::shell::navigation_allowed("file:///etc/passwd"));
    EXPECT_EQ(orvo::shell::no_scope_error("https://evil.example/"),
              "no scope is defined for the document at https://evil.example/; only the program's own pages may call it");
}

TEST(Options, OnlyTheAutomationFlag) {
    using orvo::shell::kCommandLine, orvo::shell::parse_options;
    EXPECT_FALSE(parse_options(orvo::cli::parse(kCommandLine, {})).automation);
    EXPECT_TRUE(parse_options(orvo::cli::parse(kCommandLine, {"--automation"})).automation);
    EXPECT_EQ(orvo::cli::parse(kCommandLine, {"--inspect"}).outcome, orvo::cli::Outcome::refused);
}

}  // namespace
