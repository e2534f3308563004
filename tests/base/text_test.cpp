// Literal replacement and UTF-8 repair.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/utf8.h"
#include "base/text_util.h"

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

}  // namespace
}  // namespace orvo
