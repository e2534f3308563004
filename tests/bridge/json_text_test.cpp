// The answer writer's JSON text.

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "bridge/json_text.h"

namespace orvo {
namespace {

TEST(JsonText, AnswerJsonTextMatchesTheJsonLibrary) {
    using nlohmann::json;
    for (const json& value : {json("plain"), json(std::string("q\"b\\s\n\r\t\b\f\x01\x1f\x7f\0 caf\xC3\xA9", 17)),
                              json({{"stdout", "a\nb"}, {"exitStatus", 0}}), json::array({1, -2.5, true, nullptr}),
                              json::object(), json("")}) {
        EXPECT_EQ(bridge::to_json_text(value), value.dump());
        std::ostringstream out;
        bridge::write_json(out, value);
        EXPECT_EQ(out.str(), value.dump());
    }
    EXPECT_EQ(bridge::to_json_text(json("a\xFF")), "\"a\xEF\xBF\xBD\"");
}

TEST(JsonText, AnswerJsonTextOfLongStringsAndOrderedRecords) {
    using nlohmann::json;
    using nlohmann::ordered_json;
    // Escapes, multi-byte characters and plain runs at every offset of the 16-byte blocks
    // the writer works in, and a string ending in each of them.
    std::string text;
    for (int i = 0; i < 40; ++i) text += std::string(static_cast<std::size_t>(i % 19), 'x') + "\n\"\\\x01" "caf\xC3\xA9\xE2\x82\xAC";
    for (std::size_t cut = text.size() - 40; cut <= text.size(); ++cut) {
        const json value(text.substr(0, cut));
        if (first_invalid_utf8(value.get_ref<const std::string&>()) != std::string_view::npos) continue;
        EXPECT_EQ(bridge::to_json_text(value), value.dump()) << cut;
    }
    const ordered_json long_value(text);
    std::ostringstream streamed;
    bridge::write_json(streamed, long_value);
    EXPECT_EQ(streamed.str(), long_value.dump());

    // A long string broken in the middle: the bytes around the repair survive.
    const std::string broken = std::string(100, 'a') + "\xC3(" + std::string(100, 'b');
    EXPECT_EQ(bridge::to_json_text(json(broken)),
              "\"" + std::string(100, 'a') + "\xEF\xBF\xBD(" + std::string(100, 'b') + "\"");

    ordered_json record = {{"stdout", "hi\n"}, {"exitStatus", 0}};
    EXPECT_EQ(bridge::to_json_text(record), R"({"stdout":"hi\n","exitStatus":0})");
    EXPECT_EQ(bridge::object_text({{"id", 7}, {"ok", record}}), R"({"id":7,"ok":{"stdout":"hi\n","exitStatus":0}})");
    EXPECT_EQ(bridge::object_text({{"id", nullptr}, {"err", "bad \xFF"}}), "{\"id\":null,\"err\":\"bad \xEF\xBF\xBD\"}");
}

// The answer text built inside the output's own buffer, escaped from its end backwards,
// must equal the JSON library's text whatever the string holds and wherever it sits.
TEST(JsonText, AnswerTextBuiltInTheOutputsBuffer) {
    using nlohmann::ordered_json;
    const std::vector<std::string> pieces = {"a", "0123456789abcdef", "\n", "\"", "\\", "\x01", "\x1f",
                                             "\t", "caf\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", " "};
    std::mt19937 random(20261215);
    for (int round = 0; round < 400; ++round) {
        std::string text;
        const int count = static_cast<int>(random() % 60);
        for (int i = 0; i < count; ++i) text += pieces[random() % pieces.size()];
        // Now and then room to spare, as the output reader leaves it.
        if (round % 3 == 0) text.reserve(text.size() * 3 + 64);
        ordered_json answer = {{"stdout", text}, {"exitStatus", round}};
        if (round % 4 == 1) answer = {{"exitStatus", round}, {"stdout", text}};
        if (round % 4 == 2) answer = ordered_json::array({"x\n", text, {{"k", "\"v"}}});
        const std::string expected = ordered_json{{"id", round}, {"ok", answer}}.dump();
        const ordered_json id = round;
        EXPECT_EQ(bridge::object_text_taking({{"id", id}, {"ok", answer}}, answer, 0), expected) << round;
    }

    // A large output in the shape the program answers, and the cases that keep the old way:
    // a string below the threshold and one that is not UTF-8 (repaired on a copy).
    std::string big;
    for (int i = 0; i < 20000; ++i) big += "0123456789abcdef\n";
    ordered_json record = {{"stdout", big}, {"exitStatus", 0}};
    const ordered_json id = 3;
    const std::string expected = ordered_json{{"id", 3}, {"ok", record}}.dump();
    EXPECT_EQ(bridge::object_text_taking({{"id", id}, {"ok", record}}, record), expected);
    EXPECT_EQ(record["stdout"], "");  // taken

    ordered_json small = {{"stdout", "hi\n"}, {"exitStatus", 0}};
    EXPECT_EQ(bridge::object_text_taking({{"id", id}, {"ok", small}}, small), R"({"id":3,"ok":{"stdout":"hi\n","exitStatus":0}})");
    EXPECT_EQ(small["stdout"], "hi\n");
    ordered_json broken = {{"stdout", std::string(70000, 'a') + "\xFF"}, {"exitStatus", 0}};
    EXPECT_EQ(bridge::object_text_taking({{"id", id}, {"ok", broken}}, broken, 0),
              R"({"id":3,"ok":{"stdout":")" + std::string(70000, 'a') + "\xEF\xBF\xBD\",\"exitStatus\":0}}");
}

}  // namespace
}  // namespace orvo
