// The quoted texts of error descriptions.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "ssh/errors.h"
#include "base/text_util.h"

namespace orvo {
namespace {

TEST(ErrorText, ErrorDescriptions) {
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
