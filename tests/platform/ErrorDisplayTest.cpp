// The display of exceptions that leave an event handler.
#include "platform/ErrorDisplay.h"

#include "support/ErrorRecorder.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <stdexcept>

namespace {

struct PeriodCase {
    QString message;
    QString shown;
};

class ErrorText : public testing::TestWithParam<PeriodCase> {};

TEST_P(ErrorText, GetsAPeriodOnlyAfterACharacterThatSortsAfterIt) {
    EXPECT_EQ(ErrorMessageText(GetParam().message), GetParam().shown);
}

// Going by these cases, a period is added only when the last character's code is above '.' (0x2E):
// 'l', '3', '/' (0x2F) and a CJK character get one. A quote (0x27), ')' (0x29), '!' (0x21) and '.'
// itself do not, and an empty message stays empty.
INSTANTIATE_TEST_SUITE_P(
    Messages, ErrorText,
    testing::Values(
        PeriodCase{"Invalid data type for 'ID'", "Invalid data type for 'ID'"},
        PeriodCase{"Disk full", "Disk full."}, PeriodCase{"Already one.", "Already one."},
        PeriodCase{"Oops!", "Oops!"}, PeriodCase{"Value (7)", "Value (7)"},
        PeriodCase{"Ends in a slash/", "Ends in a slash/."}, PeriodCase{"Count 3", "Count 3."},
        PeriodCase{QStringLiteral("授权失败"), QStringLiteral("授权失败.")}, PeriodCase{"", ""}));

TEST(RunHandler, ShowsWhatLeavesTheHandlerAndGoesOn) {
    // The title is the program's name, which the application object knows.
    ErrorRecorder errors;
    bool after = false;
    // Each throw is caught inside RunHandler, which returns normally, so the fourth handler still
    // runs. The texts follow the same period rule, and a thrown int, which has no message, still
    // produces some non-empty text.
    RunHandler([] { throw std::runtime_error("Failed to set data for 'ID'"); });
    RunHandler([] { throw std::runtime_error("Thread creation error: no memory"); });
    RunHandler([] { throw 42; });
    RunHandler([&] { after = true; });
    EXPECT_TRUE(after);
    ASSERT_EQ(errors.texts.size(), 3);
    EXPECT_EQ(errors.texts[0], "Failed to set data for 'ID'");
    EXPECT_EQ(errors.texts[1], "Thread creation error: no memory.");
    EXPECT_FALSE(errors.texts[2].isEmpty());
    for (const QString& title : errors.titles)
        EXPECT_EQ(title, QCoreApplication::applicationName());
    EXPECT_EQ(QCoreApplication::applicationName(), "platform_tests"); // the program file's name
}

} // namespace
