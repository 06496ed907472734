/*
 * Table of RemoveBlanksBetweenCjk cases. Blanks, tabs and runs of them go only where the
 * characters on both sides are ideographs, kana, or full-width or ideographic marks. Blanks beside
 * Latin letters, digits or malformed bytes stay, as do blanks at either end of the text.
 * IsCjkCodePoint is checked at the edges of the unified ideograph block.
 */
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "recognition/CjkSpacing.h"

namespace {

struct SpacingCase {
    const char* name;
    // Lets gtest show a failing case by its name instead of dumping the struct's bytes.
    friend void PrintTo(const SpacingCase& c, std::ostream* os) { *os << c.name; }
    std::string text;
    std::string expected;
};

class RemoveBlanksBetweenCjkTable : public testing::TestWithParam<SpacingCase> {};

TEST_P(RemoveBlanksBetweenCjkTable, KeepsOnlyBlanksThatMeanSomething) {
    EXPECT_EQ(RemoveBlanksBetweenCjk(GetParam().text), GetParam().expected);
}

// The last argument names each generated test after its case, so every name must be a valid
// identifier and unique.
INSTANTIATE_TEST_SUITE_P(
    Texts, RemoveBlanksBetweenCjkTable,
    testing::Values(
        SpacingCase{"BlanksBetweenIdeographs", "识 别 成 功", "识别成功"},
        SpacingCase{"RunOfBlanks", "识  别", "识别"}, SpacingCase{"Tab", "识\t别", "识别"},
        SpacingCase{"FullWidthPunctuation", "你好 ， 世界 。", "你好，世界。"},
        SpacingCase{"IdeographicPunctuation", "「 中 」", "「中」"},
        SpacingCase{"Kana", "ひら がな カナ", "ひらがなカナ"},
        SpacingCase{"ExtensionBIdeographs", "\xF0\xA0\x80\x80 \xF0\xA0\x80\x81",
                    "\xF0\xA0\x80\x80\xF0\xA0\x80\x81"},
        SpacingCase{"LatinText", "Hello World 2024", "Hello World 2024"},
        SpacingCase{"LatinBesideChinese", "识别 OCR 成功", "识别 OCR 成功"},
        SpacingCase{"DigitBesideChinese", "第 1 页", "第 1 页"},
        SpacingCase{"BlanksAtBothEnds", " 中 文 ", " 中文 "},
        SpacingCase{"MixedLine", "版本 2.0 的 说明 text here", "版本 2.0 的说明 text here"},
        SpacingCase{"MalformedUtf8", "\xE4 中 \xB8", "\xE4 中 \xB8"}, SpacingCase{"Empty", "", ""}),
    [](const testing::TestParamInfo<SpacingCase>& info) { return info.param.name; });

// 0x4E00 and 0x9FFF are the first and last points of the block and both count; 0x4DC0, just below
// it, does not.
TEST(IsCjkCodePoint, KnowsTheEdgesOfTheUnifiedBlock) {
    EXPECT_TRUE(IsCjkCodePoint(0x4E00));
    EXPECT_TRUE(IsCjkCodePoint(0x9FFF));
    EXPECT_FALSE(IsCjkCodePoint(0x4DC0)); // hexagram symbols, between extension A and the block
    EXPECT_FALSE(IsCjkCodePoint(U'A'));
    EXPECT_FALSE(IsCjkCodePoint(0x00E9)); // é
}

} // namespace
