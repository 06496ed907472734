// The local provider's reading of screen text: how a region is laid out, when it is
// enlarged, dark themes, and recognition on several engines at once.
#include <memory>
#include <string>
#include <vector>

#include <QString>
#include <gtest/gtest.h>

#include "recognition/ImagePreparation.h"
#include "recognition/LanguageModels.h"
#include "recognition/OcrEnginePool.h"
#include "recognition/ScreenRecogniser.h"
#include "recognition/TextLayout.h"
#include "recognition/TextPictures.h"

namespace {

// Output of `ls -l` in a terminal: fields in columns that must be read across.
const std::vector<QString> kTerminal = {
    "user@debian:~$ ls -l /usr/share/common-licenses",
    "-rw-r--r-- 1 root root 11358 Dec 19  2004 Apache-2.0",
    "-rw-r--r-- 1 root root  6111 Dec 16  1996 Artistic",
    "-rw-r--r-- 1 root root  1499 Aug 26  1999 BSD",
    "-rw-r--r-- 1 root root  7048 Apr 25  2017 CC0-1.0",
    "-rw-r--r-- 1 root root 20432 Sep 30  2017 GFDL-1.2",
};
const std::vector<std::string> kTerminalNames = {
    "common-licenses", "Apache", "Artistic", "BSD", "CC", "GFDL"};

// Two columns of prose, read column by column.
const std::vector<QString> kLeftColumn = {
    "Licensor shall mean the copyright owner",
    "or entity authorized by the copyright owner",
    "that is granting the License to others.",
    "Legal Entity shall mean the union of the",
};
const std::vector<QString> kRightColumn = {
    "Source form shall mean the preferred form",
    "for making modifications, including but",
    "not limited to software source code and",
    "documentation source and configuration.",
};

class ScreenRecogniserTest : public testing::Test {
protected:
    static void SetUpTestSuite() { engines_ = std::make_unique<OcrEnginePool>(2); }
    static void TearDownTestSuite() { engines_.reset(); }

    static OcrResult Read(const GrayImage& image) {
        return ScreenRecogniser(*engines_).Recognise(image);
    }

    static std::unique_ptr<OcrEnginePool> engines_;
};

std::unique_ptr<OcrEnginePool> ScreenRecogniserTest::engines_;

// Each line holds its word, the lines in the order of the words.
void ExpectLinesInOrder(const std::vector<std::string>& lines,
                        const std::vector<std::string>& words) {
    ASSERT_EQ(lines.size(), words.size()) << testing::PrintToString(lines);
    for (std::size_t i = 0; i < words.size(); ++i)
        EXPECT_NE(lines[i].find(words[i]), std::string::npos)
            << "line " << i << ": " << lines[i] << " lacks " << words[i];
}

GrayImage Inverted(GrayImage image) {
    Invert(image);
    return image;
}

TEST_F(ScreenRecogniserTest, TerminalOutputIsOneBlockReadAcross) {
    const GrayImage picture = ScreenPicture({kTerminal}, {"DejaVu Sans Mono", 14, true, 17});
    const TextLayout layout = AnalyseTextLayout(Inverted(picture));
    EXPECT_FALSE(layout.columns);
    ASSERT_EQ(layout.blocks.size(), 1U);
    EXPECT_EQ(layout.blocks[0].lines, static_cast<int>(kTerminal.size()));
    ExpectLinesInOrder(Read(picture).lines, kTerminalNames);
}

TEST_F(ScreenRecogniserTest, ProseInColumnsIsReadColumnByColumn) {
    const GrayImage picture = ScreenPicture({kLeftColumn, kRightColumn}, {"DejaVu Sans", 16});
    const TextLayout layout = AnalyseTextLayout(picture);
    EXPECT_TRUE(layout.columns);
    ASSERT_EQ(layout.blocks.size(), 2U);
    EXPECT_LT(layout.blocks[0].area.Right(), layout.blocks[1].area.x);
    ExpectLinesInOrder(Read(picture).lines,
                       {"Licensor", "authorized", "granting", "Legal", "Source", "modifications",
                        "limited", "documentation"});
}

TEST_F(ScreenRecogniserTest, TableRowsAreReadAcross) {
    // Short cells with wide gaps are fields of rows, not columns of prose.
    const GrayImage picture = ScreenPicture(
        {{"AS", "BF", "BR", "CN"}, {"American Samoa", "Burkina Faso", "Brazil", "China"}},
        {"DejaVu Sans", 14});
    const TextLayout layout = AnalyseTextLayout(picture);
    EXPECT_FALSE(layout.columns);
    ExpectLinesInOrder(Read(picture).lines, {"Samoa", "Burkina", "Brazil", "China"});
}

struct SizeCase {
    int pixelSize;
    bool enlarged;
};

class EnlargementBySize : public testing::TestWithParam<SizeCase> {};

TEST_P(EnlargementBySize, FollowsTheMeasuredLineHeight) {
    const GrayImage picture =
        ScreenPicture({{"Chunks are not quite the same as words", "本地识别服务的文字"}},
                      {"Noto Sans CJK SC", GetParam().pixelSize});
    const TextLayout layout = AnalyseTextLayout(picture);
    ASSERT_EQ(layout.blocks.size(), 1U);
    const int lineHeight = layout.blocks[0].lineHeight;
    // The lines are measured from the top of the tallest glyph to the bottom of the lowest.
    EXPECT_GE(lineHeight, GetParam().pixelSize * 3 / 4);
    EXPECT_LE(lineHeight, GetParam().pixelSize * 3 / 2);
    const double factor = EnlargementFor(lineHeight);
    if (GetParam().enlarged) {
        EXPECT_GT(factor, 1.0);
        EXPECT_NEAR(factor * lineHeight, kEnlargedLineHeight, 1.0);
    } else {
        EXPECT_EQ(factor, 1.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, EnlargementBySize,
                         testing::Values(SizeCase{12, true}, SizeCase{16, true},
                                         SizeCase{32, false}, SizeCase{48, false}),
                         [](const testing::TestParamInfo<SizeCase>& info) {
                             return std::to_string(info.param.pixelSize) + "px";
                         });

TEST(Enlargement, GrowsThePictureByTheFactor) {
    GrayImage image{4, 2, {0, 255, 0, 255, 255, 0, 255, 0}};
    const GrayImage enlarged = CropEnlarged(image, {0, 0, 4, 2}, 2.5);
    EXPECT_EQ(enlarged.width, 10);
    EXPECT_EQ(enlarged.height, 5);
    EXPECT_EQ(CropEnlarged(image, {1, 0, 2, 2}, 1.0).pixels,
              (std::vector<unsigned char>{255, 0, 0, 255}));
}

TEST_F(ScreenRecogniserTest, LightTextOnDarkIsRead) {
    const GrayImage picture =
        ScreenPicture({{QString::fromUtf8("识别成功，请先获取授权"), "Hello World 2024"}},
                      {"Noto Sans CJK SC", 16, true});
    EXPECT_EQ(Read(picture).lines,
              (std::vector<std::string>{"识别成功，请先获取授权", "Hello World 2024"}));
}

TEST_F(ScreenRecogniserTest, KoreanLinesKeepTheirLatinWords) {
    // Latin words joined to Hangul, and Hangul words that English reads as Latin junk.
    const std::vector<std::string> lines = {
        "GLib을 --enable-debug로 빌드해야 합니다",
        "DTLS 기능을 사용할 수 없습니다",
        "PEM 인코딩된 인증서를 해석할 수 없습니다",
    };
    std::vector<QString> drawn;
    for (const std::string& line : lines)
        drawn.push_back(QString::fromStdString(line));
    const GrayImage picture = ScreenPicture({drawn}, {"Noto Sans CJK KR", 16});
    EXPECT_EQ(ScreenRecogniser(*engines_, *FindLanguageModels("KOR")).Recognise(picture).lines,
              lines);
}

TEST_F(ScreenRecogniserTest, DoubtfulLineIsReadAgainEnlarged) {
    // Small Chinese reads well at screen size, all but the option's two hyphens, which
    // come back as one long dash; that line alone is read again enlarged.
    const GrayImage picture = ScreenPicture(
        {{QString::fromUtf8("--split 需要一个原始文件作为参数"),
          QString::fromUtf8("control 目录不是目录"), QString::fromUtf8("不检查控制区域的内容"),
          QString::fromUtf8("从标准输入读取数据时出错")}},
        {"Noto Sans CJK SC", 14});
    const std::vector<std::string> lines = Read(picture).lines;
    ASSERT_EQ(lines.size(), 4U) << testing::PrintToString(lines);
    EXPECT_TRUE(lines[0].starts_with("--split")) << lines[0];
    EXPECT_EQ(lines[2], "不检查控制区域的内容");
}

TEST_F(ScreenRecogniserTest, EnginesAtOnceReadWhatOneEngineReads) {
    // Three strips of lines, recognised on one engine and on two at once.
    std::vector<QString> lines;
    for (int copy = 0; copy < 2; ++copy) {
        lines.insert(lines.end(), kLeftColumn.begin(), kLeftColumn.end());
        lines.insert(lines.end(), kRightColumn.begin(), kRightColumn.end());
    }
    const GrayImage picture = ScreenPicture({lines}, {"DejaVu Sans", 14});
    const TextLayout layout = AnalyseTextLayout(picture);
    ASSERT_EQ(layout.blocks.size(), 1U);
    EXPECT_GE(layout.blocks[0].strips.size(), 3U);

    OcrEnginePool one(1);
    const OcrResult alone = ScreenRecogniser(one).Recognise(picture);
    {
        // Both engines made, so that the recognition finds them free.
        OcrEnginePool::Lease first = engines_->Acquire();
        OcrEnginePool::Lease second = engines_->Acquire();
    }
    const OcrResult together = Read(picture);
    EXPECT_EQ(together.lines.size(), lines.size());
    EXPECT_EQ(together.lines, alone.lines);
}

TEST_F(ScreenRecogniserTest, NoTextGivesNoLines) {
    const GrayImage blank{300, 80, std::vector<unsigned char>(300 * 80, 0xF0)};
    EXPECT_TRUE(Read(blank).lines.empty());
}

} // namespace
