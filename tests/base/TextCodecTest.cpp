/*
 * Checks the text conversions of base/TextCodec.h. Utf8ToWide gives empty text for any malformed
 * UTF-8. AnsiToWide and WideToAnsi put replacements in place of bad bytes or lone surrogates
 * instead of failing. DecodeUtf8Char reads one sequence from the front of a text. The table cases
 * share one parameterized test and are named by their name field.
 */
#include "base/TextCodec.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <utility>

namespace {

// An empty wide field stands for both a valid empty input and a malformed one, so the Empty case
// and every malformed case expect the same value.
struct DecodeCase {
    const char* name;
    std::string utf8;
    std::u16string wide; // empty: malformed
};

// gtest uses this PrintTo to show a failing parameter; only the name is printed, keeping raw bytes
// out of the message.
void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.name;
}

class Utf8ToWideTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(Utf8ToWideTest, DecodesOrGivesEmptyText) {
    EXPECT_EQ(Utf8ToWide(GetParam().utf8), GetParam().wide);
}

// Each instance is named after its name field, and gtest needs those names to be unique and made
// only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8ToWideTest,
    testing::Values(
        DecodeCase{"Empty", "", u""}, DecodeCase{"Ascii", "{\"a\":1}\r\n", u"{\"a\":1}\r\n"},
        DecodeCase{"Nul", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        DecodeCase{"TwoBytes", "\xC2\xA9\xDF\xBF", u"\u00A9\u07FF"},
        DecodeCase{"ThreeBytes", "\xE4\xB8\xAD\xE6\x96\x87\xEF\xBF\xBF", u"中文\uFFFF"},
        DecodeCase{"FourBytesAsSurrogatePairs", "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF",
                   u"\U0001F600\U0010FFFF"},
        DecodeCase{"SmallestOfEachLength", "\x7F\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80",
                   u"\u007F\u0080\u0800\U00010000"},
        // malformed anywhere: the whole text is empty
        DecodeCase{"StrayContinuation", "ok\x80", u""},
        DecodeCase{"MissingContinuationAtEnd", "ok\xE4\xB8", u""},
        DecodeCase{"BadContinuation", "\xE4\x41\xAD rest", u""},
        DecodeCase{"ContinuationAboveBF", "\xC2\xC0", u""},
        DecodeCase{"OverlongTwoBytes", "\xC0\xAF", u""}, DecodeCase{"OverlongC1", "\xC1\xBF", u""},
        DecodeCase{"OverlongThreeBytes", "\xE0\x80\xAF", u""},
        DecodeCase{"OverlongFourBytes", "\xF0\x8F\xBF\xBF", u""},
        DecodeCase{"SurrogateCodePoint", "\xED\xA0\x80", u""},
        DecodeCase{"LowSurrogateCodePoint", "\xED\xBF\xBF", u""},
        DecodeCase{"AboveU10FFFF", "\xF4\x90\x80\x80", u""},
        DecodeCase{"LeadF5", "\xF5\x80\x80\x80", u""},
        DecodeCase{"LeadF8", "\xF8\x88\x80\x80\x80", u""}, DecodeCase{"LeadFF", "\xFF", u""}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

TEST(TextCodec, AnsiAndWideRoundTripWithoutLoss) {
    const std::string text = "状态：授权成功 a\r\n\xC2\xA9\xF0\x9F\x98\x80";
    const std::u16string wide = AnsiToWide(text);
    EXPECT_EQ(wide, u"状态：授权成功 a\r\n\u00A9\U0001F600");
    EXPECT_EQ(WideToAnsi(wide), text);
    // The list sits on the edges of each UTF-8 length and on both sides of the surrogate range, so
    // the round trip covers all four encoded lengths.
    const std::u16string every =
        u"\u0001\u007F\u0080\u07FF\u0800\uD7FF\uE000\uFFFD\uFFFF\U00010000";
    EXPECT_EQ(AnsiToWide(WideToAnsi(every)), every);
}

// Each bad byte becomes one U+FFFD instead of the whole text failing: the encoded surrogate gives
// three and the following '!' survives.
TEST(TextCodec, AnsiToWideReplacesEachBadByte) {
    EXPECT_EQ(AnsiToWide("a\x80z"), u"a\uFFFDz");
    EXPECT_EQ(AnsiToWide("\xC0\xAF"), u"\uFFFD\uFFFD");
    EXPECT_EQ(AnsiToWide("\xE4\xB8"), u"\uFFFD\uFFFD");
    EXPECT_EQ(AnsiToWide("\xED\xA0\x80!"), u"\uFFFD\uFFFD\uFFFD!");
}

TEST(TextCodec, WideToAnsiGivesTheDefaultCharacterForLoneSurrogates) {
    // In the last call the first high surrogate is followed by another high one, so it stands
    // alone and only the second pairs with the low surrogate.
    EXPECT_EQ(WideToAnsi(u"a\xD800z"), "a\xEF\xBF\xBDz");
    EXPECT_EQ(WideToAnsi(std::u16string(1, u'\xDC00')), "\xEF\xBF\xBD");
    EXPECT_EQ(WideToAnsi(std::u16string{u'\xD83D', u'\xD83D', u'\xDE00'}),
              "\xEF\xBF\xBD\xF0\x9F\x98\x80");
}

// One character at a time, for readers that pass malformed bytes through: the length says
// how far to go, nothing says "take one byte and go on".
TEST(TextCodec, DecodeUtf8CharReadsOneSequenceAtTheFront) {
    const auto decoded = [](std::string_view text) {
        const std::optional<Utf8Char> c = DecodeUtf8Char(text);
        return c ? std::optional(std::pair(c->codePoint, c->length)) : std::nullopt;
    };
    // Only the front sequence counts: the truncated byte after 'a' does not make the result fail.
    EXPECT_EQ(decoded("a\xE4"), std::pair(U'a', std::size_t{1}));
    EXPECT_EQ(decoded("\xE4\xB8\xAD\xE6"), std::pair(U'中', std::size_t{3}));
    EXPECT_EQ(decoded("\xF0\x9F\x98\x80"), std::pair(U'\U0001F600', std::size_t{4}));
    for (const char* malformed : {"", "\x80", "\xE4\xB8", "\xC0\xAF", "\xE0\x80\xAF",
                                  "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF"})
        EXPECT_EQ(decoded(malformed), std::nullopt) << testing::PrintToString(malformed);
}

} // namespace
