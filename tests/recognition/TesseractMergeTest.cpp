// The PP-OCR model's reading of a line merged with Tesseract's: Tesseract's blanks, and an
// ideograph the model dropped.
#include <gtest/gtest.h>

#include "recognition/TesseractMerge.h"

namespace {

struct BlankCase {
    const char* model;
    const char* tesseract;
    const char* expected;
};

class TesseractMerge : public testing::TestWithParam<BlankCase> {};

TEST_P(TesseractMerge, TakesTesseractsBlanksAndDroppedIdeographs) {
    EXPECT_EQ(MergeWithTesseract(GetParam().model, GetParam().tesseract), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, TesseractMerge,
    testing::Values(
        // Latin words and numbers in a Chinese line get their blanks back.
        BlankCase{"请运行aptupdate更新列表（共12项）", "请运行 apt update 更新列表（共 12 项）",
                  "请运行 apt update 更新列表(共 12 项)"},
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
        // Full-width forms are aligned as ASCII and come back in ASCII, for the punctuation
        // rule to choose.
        BlankCase{"警告：SPATH为空", "警告: SPATH 为空", "警告: SPATH 为空"},
        BlankCase{"证书－正在重试", "证书 - 正在重试", "证书 - 正在重试"},
        // An ideograph the model dropped between two agreed characters comes back; a Latin
        // letter or a mark does not, nor two ideographs.
        BlankCase{"非常抱，但是出现了问题", "非常抱歉, 但是出现了问题", "非常抱歉, 但是出现了问题"},
        BlankCase{"使用gg签名", "使用 gpg 签名", "使用 gg 签名"},
        BlankCase{"打开设置", "打开|设置", "打开设置"}, BlankCase{"打置", "打开设置", "打置"},
        BlankCase{"", "任何文字", ""}, BlankCase{"文字", "", "文字"}));

} // namespace
