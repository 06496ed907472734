/*
 * Checks the ASCII text helpers: hex digit values, trimming and case folding or comparison. Only
 * ASCII digits, letters, spaces, tabs, CR and LF get special treatment, and every other byte
 * passes through unchanged, including the bytes of UTF-8 characters.
 */
#include "base/AsciiText.h"

#include <gtest/gtest.h>

namespace {

TEST(HexDigitValue, ReadsBothCasesAndRefusesTheRest) {
    EXPECT_EQ(HexDigitValue('0'), 0);
    EXPECT_EQ(HexDigitValue('9'), 9);
    EXPECT_EQ(HexDigitValue('a'), 10);
    EXPECT_EQ(HexDigitValue('F'), 15);
    // The refused characters sit just outside the digit and letter ranges ('/' before '0', ':'
    // after '9', '@' before 'A', '`' before 'a'), and a high byte is refused too.
    for (const char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0', '\xE4'})
        EXPECT_EQ(HexDigitValue(c), -1) << int(c);
}

// TrimBlanks and its one-sided forms remove only spaces and tabs, so CR LF at either end survives;
// TrimWhitespace also removes CR and LF.
TEST(Trim, BlanksAreSpacesAndTabsWhitespaceAddsLineEnds) {
    EXPECT_EQ(TrimBlanks(" \t a b\t "), "a b");
    EXPECT_EQ(TrimBlanksLeft(" \ta "), "a ");
    EXPECT_EQ(TrimBlanksRight(" a\t "), " a");
    EXPECT_EQ(TrimBlanks("\r\na\r\n"), "\r\na\r\n");
    EXPECT_EQ(TrimWhitespace("\r\n \ta b\t\r\n"), "a b");
    EXPECT_EQ(TrimBlanks(" \t "), "");
    EXPECT_EQ(TrimWhitespace(""), "");
    // Other bytes below the blank are text.
    EXPECT_EQ(TrimWhitespace("\va\f"), "\va\f");
}

TEST(AsciiCase, OnlyAsciiLettersFold) {
    EXPECT_EQ(AsciiLowercase("Chunked, GZIP-09@[`{"), "chunked, gzip-09@[`{");
    EXPECT_EQ(AsciiLowercase("\xC3\x84"), "\xC3\x84"); // UTF-8 "Ä" stays
    EXPECT_TRUE(
        EqualsIgnoringAsciiCase("HKEY_CURRENT_USER\\Software", "hkey_current_user\\SOFTWARE"));
    EXPECT_FALSE(EqualsIgnoringAsciiCase("abc", "abcd"));
    EXPECT_FALSE(EqualsIgnoringAsciiCase("@", "`")); // 0x40 and 0x60 are not letters
    EXPECT_FALSE(EqualsIgnoringAsciiCase("\xC3\x84", "\xC3\xA4"));
}

} // namespace
