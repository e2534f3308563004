// Placeholder expansion, key masking, UTF-8 repair and the quoted texts of error
// descriptions.

#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <sstream>

#include "base/text_util.h"
#include "base/utf8.h"
#include "bridge/json_text.h"
#include "commands/commands.h"
#include "core/app_state.h"
#include "settings/settings.h"
#include "ssh/errors.h"

namespace orvo {
namespace {

TEST(Text, ReplaceAllIsLiteralLeftToRightAndNonOverlapping) {
    struct Case {
        std::string text, from, to, expected;
    };
    for (const auto& c : std::vector<Case>{
             {"aaa", "aa", "b", "ba"},
             {"xax", "a", "aa", "xaax"},  // inserted text is not scanned again
             {"a.b.c", ".", "", "abc"},
             {"none", "zz", "y", "none"},
             {"", "a", "b", ""},
             {"$x$x", "$x", "${x}", "${x}${x}"},
             {"KEYaKEYbbKEY", "KEY", "k", "kakbbk"},  // shorter: in place, hits at both ends
             {"KEYKEY", "KEY", "abc", "abcabc"},
         }) {
        std::string text = c.text;
        replace_all(text, c.from, c.to);
        EXPECT_EQ(text, c.expected) << c.text << " / " << c.from;
    }
}

TEST(Text, PlaceholdersExpandInTableOrder) {
    Settings settings = Settings::from_env();
    settings.core_api_url = "https://dev:8410/api";
    const Connection connection{"10.0.0.5", "2222", "${CONNECTION_PASS}", "s3cret"};
    EXPECT_EQ(commands::expand_placeholders(
                  "${CONNECTION_USER}@${CONNECTION_HOST}:${CONNECTION_PORT} ${CONNECTION_HOST} "
                  "${connection_host} ${CWD} ${ORVO_DOCKER_X} ${API_ORVO_SYSTEM_CORE_URL}/action "
                  "${API_ORVO_SYSTEM_CORE_KEY} ${API_SOCKET_SERVER_URL} ${API_SOCKET_SERVER_KEY}",
                  connection, settings),
              "s3cret@10.0.0.5:2222 10.0.0.5 ${connection_host} ${CWD} ${ORVO_DOCKER_X} "
              "https://dev:8410/api/action " +
                  settings.core_api_key + " " + settings.socket_server_url + " " +
                  settings.socket_server_key);
}

TEST(Text, KeysAreMaskedPasswordIsNot) {
    const Settings settings = Settings::from_env();
    std::string output = "a " + settings.core_api_key + settings.socket_server_key + " kelp\n";
    commands::mask_keys(output, settings);
    EXPECT_EQ(output, "a ${API_ORVO_SYSTEM_CORE_KEY}${API_SOCKET_SERVER_KEY} kelp\n");
}

TEST(Text, InvalidUtf8BecomesReplacementCharacters) {
    struct Case {
        std::string in, out;
    };
    const std::string r = "\xEF\xBF\xBD";
    for (const auto& c : std::vector<Case>{
             {"plain ascii", "plain ascii"},
             {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
             {"a\xFF" "b", "a" + r + "b"},
             {"\xC3", r},                                // truncated at the end
             {"\xE2\x82" "x", r + "x"},                   // one replacement for a maximal subpart
             {"\xED\xA0\x80", r + r + r},                // surrogates are invalid
             {"\xC0\xAF", r + r},                        // overlong
             {"\xF4\x90\x80\x80", r + r + r + r},        // beyond U+10FFFF
             {std::string("12345678\x80", 9), "12345678" + r},
         }) {
        std::string text = c.in;
        repair_utf8(text);
        EXPECT_EQ(text, c.out);
        EXPECT_EQ(first_invalid_utf8(text), std::string_view::npos);
    }
}

TEST(Text, ErrorDescriptions) {
    EXPECT_EQ(debug_quoted("a\"b\\c\nd\re\tf"), R"("a\"b\\c\nd\re\tf")");
    EXPECT_EQ(debug_quoted(std::string("\0\x1b\x7f", 3)), R"("\0\u{1b}\u{7f}")");
    EXPECT_EQ(os_error_description(ECONNREFUSED),
              R"(Os { code: 111, kind: ConnectionRefused, message: "Connection refused" })");
    EXPECT_EQ(os_error_description(ETIMEDOUT).substr(0, 31), "Os { code: 110, kind: TimedOut,");
    EXPECT_NE(os_error_description(EPROTO).find(", kind: Uncategorized, "), std::string::npos);
    EXPECT_EQ(ssh_error_description(-9, "Timed out waiting on socket"),
              R"(Error { code: Session(-9), msg: "Timed out waiting on socket" })");
}

}  // namespace
}  // namespace orvo

namespace orvo {
namespace {

TEST(Text, AnswerJsonTextMatchesTheJsonLibrary) {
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

TEST(Text, AnswerJsonTextOfLongStringsAndOrderedRecords) {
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
TEST(Text, AnswerTextBuiltInTheOutputsBuffer) {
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
