// A Korean line put together from the Korean model's reading and the English model's: the
// Hangul of the one, the Latin words and marks of the other, placed by their boxes.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recognition/HangulMerge.h"

namespace {

// A character and the columns [from, to) of its box; "" before a character marks a blank.
struct At {
    // One character of a reading; empty text marks a blank before the next At, and such an At's
    // columns are ignored.
    const char* text;
    int from;
    int to;
};

// A line of 20 px high at the top of the picture, from characters with their columns; a
// blank is written as an At with empty text before the character it stands before.
GlyphLine LineOf(const std::vector<At>& characters, float confidence = 90.0F) {
    // blank carries over from an empty At to the next character, which gets a leading ' ' in text
    // and its blank flag set.
    GlyphLine line;
    bool blank = false;
    for (const At& at : characters) {
        if (std::string(at.text).empty()) {
            blank = true;
            continue;
        }
        if (blank)
            line.text += ' ';
        line.text += at.text;
        // The box spans the columns [from, to) as x and width, and rows 0 to 20; e.g. {"이", 46,
        // 60} gives x 46 and width 14.
        line.glyphs.push_back({at.text, {at.from, 0, at.to - at.from, 20}, confidence, blank});
        blank = false;
    }
    line.confidence = confidence;
    // The line box runs from the first glyph's left edge to the last glyph's right edge, e.g. 0 to
    // 72 for glyphs at 0..10 and 52..72; a line with no glyphs keeps the default box.
    if (!line.glyphs.empty())
        line.box = {line.glyphs.front().box.x, 0,
                    line.glyphs.back().box.Right() - line.glyphs.front().box.x, 20};
    return line;
}

// One line as both models read it, with what names the case in a failure message and the merged
// text expected.
struct MergeCase {
    const char* what;
    std::vector<At> korean;
    std::vector<At> latin;
    const char* expected;
};

class HangulMerge : public testing::TestWithParam<MergeCase> {};

// Both readings use the default confidence of 90, so only the merged text is compared.
TEST_P(HangulMerge, TakesHangulFromTheKoreanReadingAndTheRestFromTheEnglishOne) {
    const MergeCase& c = GetParam();
    EXPECT_EQ(MergeHangulLine(LineOf(c.korean), LineOf(c.latin)).text, c.expected) << c.what;
}

// Each case lays the two readings over the same columns, so characters read from the same ink line
// up. In the first case, Korean "6305(" over columns 0..45 faces English "Lock" over 0..40, and
// the syllable at 46..60 takes the place of the English "O|".
INSTANTIATE_TEST_SUITE_P(
    Lines, HangulMerge,
    testing::Values(
        MergeCase{"a Latin word joined to Hangul, which the English model reads as O|",
                  {{"6", 0, 10},
                   {"3", 10, 20},
                   {"0", 20, 30},
                   {"5", 30, 40},
                   {"(", 40, 45},
                   {"이", 46, 60}},
                  {{"L", 0, 10},
                   {"o", 10, 20},
                   {"c", 20, 30},
                   {"k", 30, 40},
                   {"O", 45, 53},
                   {"|", 54, 60}},
                  "Lock이"},
        MergeCase{"Latin junk the English model reads out of Hangul words is dropped, also where "
                  "it lies beside a syllable: the Korean model saw nothing else there",
                  {{"인", 0, 20},
                   {"증", 22, 42},
                   {"이", 44, 56},
                   {"", 0, 0},
                   {"필", 70, 90},
                   {"요", 92, 112}},
                  {{"2", 0, 20},
                   {"1", 18, 30},
                   {"S", 22, 42},
                   {"0", 44, 54},
                   {"|", 58, 62},
                   {"", 0, 0},
                   {"B", 70, 90},
                   {"R", 92, 112}},
                  "인증이 필요"},
        MergeCase{"a mark closing a word of Hangul is the Korean reading's, and what the "
                  "English one read over it goes",
                  {{"거", 0, 20},
                   {"나", 22, 42},
                   {",", 42, 48},
                   {"", 0, 0},
                   {"“", 56, 60},
                   {"간", 60, 80}},
                  {{"H", 0, 20},
                   {"L", 22, 34},
                   {"h", 34, 44},
                   {";", 44, 48},
                   {"", 0, 0},
                   {"\"", 56, 60},
                   {"Z", 60, 80}},
                  "거나, “간"},
        MergeCase{"a mark inside a word of Latin read by the Korean model is not kept",
                  {{"0", 0, 10}, {"(", 10, 20}, {"을", 20, 40}},
                  {{"L", 0, 10}, {"b", 10, 20}, {"S", 20, 40}},
                  "Lb을"},
        MergeCase{"blanks between words of one reading come from it; between the readings, "
                  "from a word that holds both",
                  {{"3", 0, 10},
                   {"2", 10, 22},
                   {"", 0, 0},
                   {"4", 30, 40},
                   {"6", 40, 60},
                   {"를", 58, 75},
                   {"", 0, 0},
                   {"실", 85, 100}},
                  {{"a", 0, 10},
                   {"p", 10, 16},
                   {"t", 16, 22},
                   {"", 0, 0},
                   {"u", 30, 40},
                   {"p", 40, 50},
                   {"S", 58, 75},
                   {"", 0, 0},
                   {"A", 85, 100}},
                  "apt up를 실"},
        MergeCase{
            "between the readings the English one tells the blank, which the Korean model "
            "misses after Latin it misread",
            {{"6", 0, 10}, {"0", 10, 20}, {"》", 20, 30}, {"사", 34, 50}, {"전", 52, 68}},
            {{"P", 0, 10}, {"O", 10, 20}, {"X", 20, 30}, {"", 0, 0}, {"A", 34, 50}, {"F", 52, 68}},
            "POX 사전"},
        MergeCase{"a syllable alone amid a Latin word is two Latin letters misread",
                  {{"5", 0, 10}, {"0", 10, 20}, {"다", 20, 40}, {"5", 40, 50}, {"5", 50, 60}},
                  {{"S", 0, 10},
                   {"O", 10, 20},
                   {"C", 20, 30},
                   {"K", 30, 40},
                   {"v", 40, 50},
                   {"5", 50, 60}},
                  "SOCKv5"},
        MergeCase{"a line without Hangul is the English reading",
                  {{"6", 0, 10}, {"N", 10, 20}, {"", 0, 0}, {"1", 30, 40}},
                  {{"G", 0, 10}, {"N", 10, 20}, {"U", 20, 28}, {"", 0, 0}, {"3", 30, 40}},
                  "GNU 3"},
        MergeCase{"a line of Hangul keeps the Korean reading's",
                  {{"버", 0, 20}, {"전", 22, 42}},
                  {{"{", 0, 20}, {"4", 22, 42}},
                  "버전"}));

// The line's confidence is taken from the characters each reading keeps, weighted by their number.
TEST(HangulMerge, LineIsAsSureAsTheWordsMostlyKept) {
    // "GNU" of the English reading and "버전" of the Korean one are kept; the Korean
    // reading of "GNU" and the English one of "버전" are dropped.
    const GlyphLine both = MergeHangulLine(
        LineOf({{"6", 0, 10}, {"N", 10, 28}, {"", 0, 0}, {"버", 30, 50}, {"전", 52, 72}}, 90.0F),
        LineOf(
            {{"G", 0, 10}, {"N", 10, 20}, {"U", 20, 28}, {"", 0, 0}, {"{", 30, 50}, {"4", 52, 72}},
            60.0F));
    EXPECT_EQ(both.text, "GNU 버전");
    // Three characters kept from the English reading at 60 and two from the Korean at 90 give (180
    // + 180) / 5 = 72.
    EXPECT_FLOAT_EQ(both.confidence, (3 * 60.0F + 2 * 90.0F) / 5);
    // A word of both scripts: the English reading keeps most of its word, the Korean one
    // one syllable of its.
    const GlyphLine mixed =
        MergeHangulLine(LineOf({{"4", 0, 10}, {"6", 10, 20}, {"를", 20, 40}}, 30.0F),
                        LineOf({{"u", 0, 10}, {"p", 10, 20}, {"S", 20, 40}}, 50.0F));
    EXPECT_EQ(mixed.text, "up를");
    // Two of the three characters come from the English reading, yet the line gets 50 and not (2 ×
    // 50 + 30) / 3: the whole word counts as the reading that kept most of it.
    EXPECT_FLOAT_EQ(mixed.confidence, 50.0F);
}

// The Korean reading alone will do while it holds only Hangul syllables and marks; a digit, a lone
// jamo such as "ㄷ" or a Latin letter calls for the English reading too.
TEST(HangulMerge, LatinReadingIsNeededOnlyWhereTheKoreanOneHoldsMoreThanHangulAndMarks) {
    EXPECT_FALSE(NeedsLatinReading(LineOf({{"버", 0, 20}, {"전", 22, 42}, {".", 42, 46}})));
    EXPECT_FALSE(NeedsLatinReading(LineOf({{"“", 0, 6}, {"다", 8, 28}, {"”", 28, 34}})));
    EXPECT_TRUE(NeedsLatinReading(LineOf({{"버", 0, 20}, {"3", 30, 40}})));
    EXPECT_TRUE(NeedsLatinReading(LineOf({{"ㄷ", 0, 20}, {"다", 22, 42}})));
    EXPECT_TRUE(NeedsLatinReading(LineOf({{"a", 0, 10}})));
}

// Lines are paired by height: the second Korean line sits at y 30, the English lines at 0, 32 and
// 60.
TEST(HangulMerge, EachKoreanLineMeetsTheEnglishLineBesideItAndEnglishLinesAloneStay) {
    GlyphLine first = LineOf({{"이", 0, 20}, {"0", 22, 32}});
    GlyphLine second = LineOf({{"다", 0, 20}});
    second.box.y = 30;
    GlyphLine latinFirst = LineOf({{"O", 0, 20}, {"a", 22, 32}});
    GlyphLine latinSecond = LineOf({{"C", 0, 20}});
    latinSecond.box.y = 32;
    GlyphLine latinThird = LineOf({{"x", 0, 10}});
    // No Korean line lies near y 60, so this English line has nothing to meet and must come
    // through as read.
    latinThird.box.y = 60;
    const std::vector<GlyphLine> merged =
        MergeHangulReadings({first, second}, {latinFirst, latinSecond, latinThird});
    // Two merged lines plus the English line that had no partner.
    ASSERT_EQ(merged.size(), 3U);
    // The syllable stays, the Korean "0" gives way to the English "a", and the English "O" read
    // over the syllable is dropped.
    EXPECT_EQ(merged[0].text, "이a");
    EXPECT_EQ(merged[1].text, "다");
    EXPECT_EQ(merged[2].text, "x");
}

} // namespace
