// Tesseract's blanks in the PP-OCR model's reading of a line.
#include <gtest/gtest.h>

#include "recognition/TesseractBlanks.h"

namespace {

struct BlankCase {
    const char* model;
    const char* tesseract;
    const char* expected;
};

class TesseractBlanks : public testing::TestWithParam<BlankCase> {};

TEST_P(TesseractBlanks, AreTakenWhereTheReadingsAgree) {
    EXPECT_EQ(WithTesseractBlanks(GetParam().model, GetParam().tesseract), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Lines, TesseractBlanks,
                         testing::Values(
                             // Latin words and numbers in a Chinese line get their blanks back.
                             BlankCase{"请运行aptupdate更新列表（共12项）",
                                       "请运行 apt update 更新列表（共 12 项）",
                                       "请运行 apt update 更新列表（共 12 项）"},
                             // A table row: the model's characters, Tesseract's gaps.
                             BlankCase{"AFAFG004Afghanistan阿富汗", "AF AFG 004 Afghanistan 阿富浑",
                                       "AF AFG 004 Afghanistan 阿富汗"},
                             // Where Tesseract misread a character beside a blank, that blank is
                             // not taken over; the model's own blanks stay where nothing agrees.
                             BlankCase{"使用 gpg 签名", "使用 gpq 签名", "使用 gpg 签名"},
                             BlankCase{"在设置中打开", "在 设置 中打开", "在 设置 中打开"},
                             BlankCase{"读取 数据", "完全不同", "读取 数据"},
                             // Blanks that Tesseract did not see are dropped.
                             BlankCase{"读取 数据时出错", "读取数据时出错", "读取数据时出错"},
                             BlankCase{"", "任何文字", ""}, BlankCase{"文字", "", "文字"}));

} // namespace
