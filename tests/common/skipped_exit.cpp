// Linked into every test program: a run in which nothing failed but some test was skipped
// exits with 77, which ctest counts as a skip (SKIP_RETURN_CODE) rather than as a pass.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

class SkippedExit : public ::testing::EmptyTestEventListener {
    void OnTestProgramEnd(const ::testing::UnitTest& unit) override {
        if (unit.Passed() && unit.skipped_test_count() > 0) {
            std::fflush(nullptr);
            std::_Exit(77);
        }
    }
};

// Appended before main, so its end event comes after those of GoogleTest's own printers.
const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new SkippedExit);
    return true;
}();

}  // namespace
