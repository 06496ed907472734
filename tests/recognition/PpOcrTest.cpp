// The PP-OCR line recogniser and its place in the screen recogniser: the rewritten graph
// as the build made it, one network at several line widths, lines of Chinese and of
// Chinese with English read through it, and reading without the model.
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <QString>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "recognition/HanLineQueue.h"
#include "recognition/OcrEnginePool.h"
#include "recognition/PpOcrLineRecogniser.h"
#include "recognition/PpOcrModel.h"
#include "recognition/ScreenRecogniser.h"
#include "recognition/TextPictures.h"

namespace {

const std::string kModels = OCRSNAP_PPOCR_DIR;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Sha256(const std::string& bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        static const char* const kDigits = "0123456789abcdef";
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 15];
    }
    return hex;
}

// The checksum that scripts/ppocr-models pins for `variable`.
std::string PinnedSha256(const std::string& variable) {
    const std::string script = ReadFile(std::string(OCRSNAP_SOURCE_DIR) + "/scripts/ppocr-models");
    std::smatch match;
    EXPECT_TRUE(std::regex_search(script, match, std::regex("\n" + variable + "=([0-9a-f]{64})")))
        << variable;
    return match.size() > 1 ? match[1].str() : std::string();
}

GrayImage Line(const char* text, int pixelSize = 16, bool dark = false) {
    return ScreenPicture({{QString::fromUtf8(text)}}, {"Noto Sans CJK SC", pixelSize, dark});
}

PpOcrText ReadWhole(PpOcrModel& model, const GrayImage& image) {
    return model.ReadLine(image, {0, 0, image.width, image.height});
}

// What Tesseract alone reads and what PP-OCR reads are told apart by the text with its
// blanks dropped (the model and Tesseract place blanks in mixed lines differently).
std::string WithoutBlanks(std::string text) {
    std::erase(text, ' ');
    return text;
}

TEST(PpOcrGraph, IsTheRewriteThatWasChecked) {
    // A change of the npm package, of python3-onnx or of the rewrite shows here; the
    // script pins what was checked to read correctly with OpenCV 4.6.
    EXPECT_EQ(Sha256(ReadFile(kModels + "/" + PpOcrModel::kGraphFile)), PinnedSha256("rec_sha256"));
    EXPECT_EQ(Sha256(ReadFile(kModels + "/" + PpOcrModel::kKeysFile)), PinnedSha256("keys_sha256"));
    EXPECT_TRUE(std::filesystem::is_regular_file(kModels + "/LICENSE"));
}

TEST(PpOcrModel, ReadsTheSameAtOneWidthAfterAnother) {
    // OpenCV 4.6 was seen to give wrong results once a network had run at another input
    // size. The reference line is read by a fresh network, then by one that first read
    // lines that made it run narrower (padded to the least width) and much wider.
    const GrayImage reference = Line("从标准输入读取数据时出错");
    PpOcrModel fresh(kModels);
    const PpOcrText expected = ReadWhole(fresh, reference);
    ASSERT_EQ(expected.text, "从标准输入读取数据时出错");

    const GrayImage shortLine = Line("确定");
    const GrayImage longLine =
        Line("软件包列表已经过时，请运行 apt update 更新软件包列表，然后再次尝试安装所需的软件包");
    for (const GrayImage* first : {&shortLine, &longLine}) {
        PpOcrModel model(kModels);
        ReadWhole(model, *first);
        const PpOcrText again = ReadWhole(model, reference);
        EXPECT_EQ(again.text, expected.text);
        EXPECT_NEAR(again.confidence, expected.confidence, 0.01);
    }
}

TEST(PpOcrModel, RefusesALineOutsideThePicture) {
    PpOcrModel model(kModels);
    const GrayImage image = Line("确定");
    EXPECT_THROW(model.ReadLine(image, {0, 0, image.width + 1, image.height}),
                 std::invalid_argument);
}

TEST(PpOcrLineRecogniser, ReadsOneLineOfChinese) {
    PpOcrLineRecogniser recogniser(kModels);
    const OcrReading reading = recogniser.Read(Line("不检查控制区域的内容", 14), {});
    EXPECT_EQ(reading.lines, std::vector<std::string>{"不检查控制区域的内容"});
}

TEST(PpOcrLineRecogniser, StopsPastTheDeadline) {
    PpOcrLineRecogniser recogniser(kModels);
    RecognitionControl control;
    control.deadline = std::chrono::steady_clock::now();
    EXPECT_THROW(recogniser.Read(Line("确定"), control), RecognitionTimedOut);
}

TEST(HanLines, AreToldByTheirIdeographs) {
    EXPECT_TRUE(HoldsHan("apt 软件包"));
    EXPECT_FALSE(HoldsHan("Hello, world"));
    EXPECT_FALSE(HoldsHan("カタカナ，ひらがな")); // kana and full-width marks alone
    EXPECT_FALSE(HoldsHan("\xE4\xB8"));           // a cut ideograph
}

class PpOcrScreenTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        withModel_ = std::make_unique<OcrEnginePool>(2, kModels);
        tesseractAlone_ = std::make_unique<OcrEnginePool>(2);
    }
    static void TearDownTestSuite() {
        withModel_.reset();
        tesseractAlone_.reset();
    }

    static std::unique_ptr<OcrEnginePool> withModel_;
    static std::unique_ptr<OcrEnginePool> tesseractAlone_;
};

std::unique_ptr<OcrEnginePool> PpOcrScreenTest::withModel_;
std::unique_ptr<OcrEnginePool> PpOcrScreenTest::tesseractAlone_;

TEST_F(PpOcrScreenTest, LinesOfChineseAreReadByTheModel) {
    // Small text with a dark background: Tesseract's readings of these lines differ from
    // the text, the model's do not.
    const std::vector<QString> lines = {
        QString::fromUtf8("正在读取软件包列表"),
        QString::fromUtf8("无法获得锁，另一个进程正在使用它"),
        QString::fromUtf8("已下载的软件包将被删除"),
    };
    const GrayImage picture = ScreenPicture({lines}, {"Noto Sans CJK SC", 13, true});
    const std::vector<std::string> read = ScreenRecogniser(*withModel_).Recognise(picture).lines;
    ASSERT_EQ(read.size(), lines.size()) << testing::PrintToString(read);
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(read[i], lines[i].toStdString());
}

TEST_F(PpOcrScreenTest, MixedLineKeepsItsLatinWordsAndPunctuation) {
    const GrayImage picture = ScreenPicture(
        {{QString::fromUtf8("请运行 apt update 更新列表（共 12 项）"), "Hello World 2024"}},
        {"Noto Sans CJK SC", 15});
    const std::vector<std::string> read = ScreenRecogniser(*withModel_).Recognise(picture).lines;
    ASSERT_EQ(read.size(), 2U) << testing::PrintToString(read);
    EXPECT_EQ(WithoutBlanks(read[0]), "请运行aptupdate更新列表（共12项）");
    // The model runs Latin words together; Tesseract's blanks between them stay.
    EXPECT_NE(read[0].find("apt update"), std::string::npos) << read[0];
    // A line without Chinese keeps Tesseract's reading, blanks and all.
    EXPECT_EQ(read[1], "Hello World 2024");
}

// Folders where the model cannot be loaded, each with what the message names.
struct BrokenModel {
    const char* name;
    bool graph; // a graph file that is not a network
    bool keys;  // a key list
    const char* said;
};

class PpOcrFallback : public testing::TestWithParam<BrokenModel> {};

TEST_P(PpOcrFallback, TesseractReadsAloneAndItIsSaidOnce) {
    const BrokenModel& broken = GetParam();
    const std::string folder = testing::TempDir() + "/ppocr-" + broken.name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    if (broken.graph)
        std::ofstream(folder + "/" + PpOcrModel::kGraphFile) << "not a network";
    if (broken.keys)
        std::ofstream(folder + "/" + PpOcrModel::kKeysFile) << "a\nb\n";

    testing::internal::CaptureStderr();
    OcrResult result;
    {
        OcrEnginePool engines(2, folder);
        {
            // Both engines made, the second after the first found the model wanting.
            OcrEnginePool::Lease first = engines.Acquire();
            OcrEnginePool::Lease second = engines.Acquire();
        }
        result = ScreenRecogniser(engines).Recognise(Line("不检查控制区域的内容"));
    }
    const std::string said = testing::internal::GetCapturedStderr();
    std::filesystem::remove_all(folder);
    EXPECT_EQ(result.lines, std::vector<std::string>{"不检查控制区域的内容"});
    std::size_t times = 0;
    for (std::size_t at = said.find("Tesseract alone"); at != std::string::npos;
         at = said.find("Tesseract alone", at + 1))
        ++times;
    EXPECT_EQ(times, 1U) << said;
    EXPECT_NE(said.find(broken.said), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(Folders, PpOcrFallback,
                         testing::Values(BrokenModel{"missing", false, false, "no PP-OCR model"},
                                         BrokenModel{"keys-only", false, true, "no PP-OCR model"},
                                         BrokenModel{"no-keys", true, false, "key list"},
                                         BrokenModel{"bad-graph", true, true, "cannot load"}),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             std::erase(name, '-');
                             return name;
                         });

} // namespace
