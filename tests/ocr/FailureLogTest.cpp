/*
 * Checks that LogCurrentFailure, called while an exception is being handled, writes one stderr
 * line naming the cause, with control characters replaced by "?" and long causes cut.
 */
#include "ocr/FailureLog.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

// What LogCurrentFailure writes while `thrown` is being handled.
template <typename Thrown> std::string LoggedFor(const Thrown& thrown) {
    // Capturing starts before the throw so that the line LogCurrentFailure writes lands in the
    // captured text.
    testing::internal::CaptureStderr();
    try {
        throw thrown;
    } catch (...) {
        LogCurrentFailure("recognition");
    }
    return testing::internal::GetCapturedStderr();
}

TEST(FailureLog, WritesOneLineWithTheCause) {
    EXPECT_EQ(LoggedFor(std::runtime_error("waiting for the reply timed out")),
              "ocrsnap: recognition failed: waiting for the reply timed out\n");
    // An int is not a std::exception, so it has no message and gets the fixed unknown-kind
    // wording.
    EXPECT_EQ(LoggedFor(42), "ocrsnap: recognition failed: an exception of an unknown kind\n");
}

TEST(FailureLog, WritesControlCharactersAsQuestionMarksAndCutsLongCauses) {
    EXPECT_EQ(LoggedFor(std::runtime_error("HTTP request failed: \x1B[2J\r\n\x7Fok")),
              "ocrsnap: recognition failed: HTTP request failed: ?[2J???ok\n");
    const std::string logged = LoggedFor(std::runtime_error(std::string(100000, 'x')));
    // A cause of 100000 characters ends up in a line shorter than 600 bytes, ending in "..." and
    // the newline.
    EXPECT_LT(logged.size(), 600u);
    EXPECT_TRUE(logged.ends_with("x...\n")) << logged.substr(logged.size() - 10);
}

} // namespace
