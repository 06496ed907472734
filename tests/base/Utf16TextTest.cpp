/*
 * Checks the AnsiToWide and WideToAnsi calls that report through a bool pointer whether the input
 * was well formed, and the little-endian byte conversions.
 */
#include "base/Utf16Text.h"
#include "base/TextCodec.h"

#include <gtest/gtest.h>

namespace {

struct Utf8Case {
    const char* title;
    std::string utf8;
    std::u16string utf16;
    bool valid;
};

void PrintTo(const Utf8Case& c, std::ostream* os) {
    *os << c.title;
}

class AnsiToWideFlagTest : public testing::TestWithParam<Utf8Case> {};

TEST_P(AnsiToWideFlagTest, ConvertsAndFlagsMalformedInput) {
    // The flag starts at the opposite of the expected value, so the test only passes if the call
    // writes it.
    bool valid = !GetParam().valid;
    EXPECT_EQ(AnsiToWide(GetParam().utf8, &valid), GetParam().utf16);
    EXPECT_EQ(valid, GetParam().valid);
}

// Malformed input still converts, with one U+FFFD per bad byte: the four bytes past the last code
// point give four.
INSTANTIATE_TEST_SUITE_P(
    Texts, AnsiToWideFlagTest,
    testing::Values(
        Utf8Case{"Ascii", "abc", u"abc", true},
        Utf8Case{"EmbeddedZero", std::string("a\0b", 3), std::u16string(u"a\0b", 3), true},
        Utf8Case{"TwoAndThreeBytes", "é中", u"é中", true},
        Utf8Case{"FourBytes", "\xF0\x9F\x98\x80", u"\U0001F600", true},
        Utf8Case{"LoneContinuation", "a\x80z", u"a\uFFFDz", false},
        Utf8Case{"Truncated", "a\xE4\xB8", u"a\uFFFD\uFFFD", false},
        Utf8Case{"Overlong", "\xC0\xAF", u"\uFFFD\uFFFD", false},
        Utf8Case{"EncodedSurrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", false},
        Utf8Case{"PastTheLastCodePoint", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", false}),
    [](const auto& info) { return std::string(info.param.title); });

TEST(WideToAnsiFlag, JoinsPairsAndReplacesLoneSurrogates) {
    // The flag must go from false to true, then back to false on the second call.
    bool valid = false;
    EXPECT_EQ(WideToAnsi(u"中\U0001F600", &valid), "中\xF0\x9F\x98\x80");
    EXPECT_TRUE(valid);
    const char16_t lone[] = {u'a', 0xD800, u'b', 0xDC00};
    EXPECT_EQ(WideToAnsi(std::u16string_view(lone, 4), &valid), "a\uFFFD"
                                                                "b\uFFFD");
    EXPECT_FALSE(valid);
}

TEST(Utf16LeBytes, AreLowByteFirstAndDropAnOddByte) {
    // Each code unit gives its low byte and then its high byte; on the way back, a trailing odd
    // byte is dropped.
    EXPECT_EQ(Utf16ToLeBytes(u"A中"), (std::vector<uint8_t>{0x41, 0x00, 0x2d, 0x4e}));
    const uint8_t bytes[] = {0x41, 0x00, 0x2d, 0x4e, 0x7f};
    EXPECT_EQ(Utf16FromLeBytes(bytes, 5), u"A中");
}

} // namespace
