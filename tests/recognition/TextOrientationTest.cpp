// Pictures turned each way: how they are turned is found, and they are read upright.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <QString>
#include <gtest/gtest.h>

#include "recognition/LanguageModels.h"
#include "recognition/OcrEnginePool.h"
#include "recognition/ScreenRecogniser.h"
#include "recognition/TextOrientation.h"
#include "recognition/TextPictures.h"

namespace {

// Rotated turns the picture clockwise by whole quarter turns. Traced on the 3 x 2 grid, one turn
// gives a 2-wide picture whose rows read "da", "eb", "fc". A count of -1 gives the same result as
// 3.
TEST(Rotated, TurnsThePixelsClockwiseByQuarters) {
    // 3 x 2:  a b c
    //         d e f
    const GrayImage image{3, 2, {'a', 'b', 'c', 'd', 'e', 'f'}};
    // Only the width and the pixel count are checked; the height follows from them, as 6 divided
    // by the width.
    const struct {
        int turns;
        int width;
        std::string pixels;
    } cases[] = {
        {0, 3, "abcdef"}, {1, 2, "daebfc"}, {2, 3, "fedcba"}, {3, 2, "cfbead"}, {-1, 2, "cfbead"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.turns);
        const GrayImage turned = Rotated(image, c.turns);
        EXPECT_EQ(turned.width, c.width);
        EXPECT_EQ(turned.width * turned.height, 6);
        EXPECT_EQ(std::string(turned.pixels.begin(), turned.pixels.end()), c.pixels);
    }
}

// All tests in this suite share one pool of two engines, made once before the suite and released
// after it.
class TextOrientationTest : public testing::Test {
protected:
    static void SetUpTestSuite() { engines_ = std::make_unique<OcrEnginePool>(2); }
    static void TearDownTestSuite() { engines_.reset(); }

    // A fresh ScreenRecogniser is built for each call on the shared pool; detectDirection decides
    // whether the picture's turn is looked for before reading.
    static OcrResult Read(const GrayImage& image, bool detectDirection,
                          const LanguageModels& language = DefaultLanguageModels()) {
        return ScreenRecogniser(*engines_, language, detectDirection).Recognise(image);
    }

    static std::unique_ptr<OcrEnginePool> engines_;
};

std::unique_ptr<OcrEnginePool> TextOrientationTest::engines_;

// Text turned by `direction` quarter turns counter-clockwise, as the cloud counts them.
GrayImage TurnedBy(const GrayImage& upright, int direction) {
    // Turning d quarters counter-clockwise is the same as turning 4 - d quarters clockwise.
    // Direction 1 becomes three clockwise turns, and direction 0 passes 4, a full turn, which the
    // test expects to read as upright.
    return Rotated(upright, 4 - direction);
}

// For each language, the upright picture read without detection is the reference. All four turns
// must report their own direction and give exactly the reference's lines.
TEST_F(TextOrientationTest, EachTurnIsFoundAndReadAsUpright) {
    struct Case {
        const char* language;
        std::vector<QString> lines;
        TextStyle style;
    };
    const Case cases[] = {
        {"CHN_ENG",
         {QString::fromUtf8("不检查控制区域的内容"), QString::fromUtf8("从标准输入读取数据时出错"),
          QString::fromUtf8("需要一个原始文件作为参数")},
         {"Noto Sans CJK SC", 16}},
        {"RUS",
         {QString::fromUtf8("Открыть файл для чтения"),
          QString::fromUtf8("Не удалось сохранить настройки")},
         {"DejaVu Sans", 15, true}},
        {"JAP",
         {QString::fromUtf8("ファイルを開くことができません"),
          QString::fromUtf8("設定を保存できませんでした")},
         {"Noto Sans CJK JP", 16}},
        {"KOR",
         {QString::fromUtf8("Caps Lock이 켜져 있습니다"),
          QString::fromUtf8("apt-get update를 실행해야 합니다")},
         {"Noto Sans CJK KR", 16}},
    };
    for (const Case& c : cases) {
        const LanguageModels& language = *FindLanguageModels(c.language);
        const GrayImage upright = ScreenPicture({c.lines}, c.style);
        const OcrResult asItIs = Read(upright, false, language);
        // The test stops here if the upright reading already lost a line, since comparing the
        // turned readings against it would prove nothing.
        ASSERT_EQ(asItIs.lines.size(), c.lines.size()) << c.language;
        for (int direction = 0; direction < 4; ++direction) {
            SCOPED_TRACE(std::string(c.language) + " turned " + std::to_string(direction));
            const OcrResult turned = Read(TurnedBy(upright, direction), true, language);
            EXPECT_EQ(turned.direction, direction);
            EXPECT_EQ(turned.lines, asItIs.lines);
        }
    }
}

// Most of the text is upright prose and only the label is turned one quarter, so the reported
// direction must be 0 and the prose must still come first.
TEST_F(TextOrientationTest, MixedPictureGoesByItsMainText) {
    // Prose with a short vertical label beside it, as a chart's axis shows one.
    const GrayImage prose = ScreenPicture(
        {{"Licensor shall mean the copyright owner", "or entity authorized by the copyright",
          "owner that is granting the License."}},
        {"DejaVu Sans", 16});
    const GrayImage label = TurnedBy(ScreenPicture({{"Revenue"}}, {"DejaVu Sans", 14}), 1);
    // The prose goes on the left and the label on the right, with the height of the taller one.
    // The pixel list is filled afterwards with white, so the part below the shorter picture is
    // plain background.
    GrayImage mixed{prose.width + label.width, std::max(prose.height, label.height), {}};
    // The width is cast to size_t before multiplying, so the product is computed in size_t rather
    // than int.
    mixed.pixels.assign(static_cast<std::size_t>(mixed.width) * mixed.height, 255);
    for (int y = 0; y < prose.height; ++y)
        for (int x = 0; x < prose.width; ++x)
            mixed.pixels[y * mixed.width + x] = prose.pixels[y * prose.width + x];
    for (int y = 0; y < label.height; ++y)
        for (int x = 0; x < label.width; ++x)
            mixed.pixels[y * mixed.width + prose.width + x] = label.pixels[y * label.width + x];
    const OcrResult result = Read(mixed, true);
    EXPECT_EQ(result.direction, 0);
    ASSERT_FALSE(result.lines.empty());
    EXPECT_TRUE(result.lines[0].starts_with("Licensor")) << result.lines[0];
}

TEST_F(TextOrientationTest, PictureWithoutTextCountsAsUpright) {
    const GrayImage blank{300, 80, std::vector<unsigned char>(300 * 80, 0xF0)};
    // A uniform grey picture has no text to decide by, and must still report direction 0.
    EXPECT_EQ(Read(blank, true).direction, 0);
}

} // namespace
