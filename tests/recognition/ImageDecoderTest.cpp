/*
 * Checks DetectImageFormat and DecodeImage on pictures that Qt makes and encodes in memory.
 * Detection looks at the signature at the start of the bytes; a BMP must also be long enough to
 * hold its headers. DecodeImage returns a grey image with one value per pixel in row order. On
 * failure it returns an ImageProblem with a detail text and no pixels. The problem is
 * UnknownFormat for bytes of no known format, BadSize when a side is outside 15 to 4096, and
 * Corrupt when the data cannot be read.
 */
#include <cstdint>
#include <ostream>
#include <string>

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include "recognition/ImageDecoder.h"
#include "recognition/TextPictures.h"

namespace {

// A 40 x 30 picture, white on top and black below row 15.
std::string HalfBlackPicture(const char* format) {
    // Rows 15 to 29 are painted black, so the sampled rows 2 and 27 lie well away from the edge
    // between white and black.
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.fillRect(0, 15, 40, 15, Qt::black);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // 95 is the quality passed to Qt's writer, which keeps JPEG loss small away from the edge.
    image.save(&buffer, format, 95);
    return bytes.toStdString();
}

struct FormatCase {
    const char* name;
    friend void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }
    std::string bytes;
    ImageFormat format;
};

class DetectImageFormatTable : public testing::TestWithParam<FormatCase> {};

TEST_P(DetectImageFormatTable, KnowsTheMagicNumbers) {
    EXPECT_EQ(DetectImageFormat(GetParam().bytes), GetParam().format);
}

INSTANTIATE_TEST_SUITE_P(
    Starts, DetectImageFormatTable,
    testing::Values(FormatCase{"Jpeg", "\xFF\xD8\xFF\xE0rest", ImageFormat::Jpeg},
                    FormatCase{"Png", "\x89PNG\r\n\x1A\nrest", ImageFormat::Png},
                    FormatCase{"Bmp", "BM" + std::string(40, '\0'), ImageFormat::Bmp},
                    FormatCase{"BmpTooShortForAHeader", "BM1234", ImageFormat::Unknown},
                    FormatCase{"Gif", "GIF89a" + std::string(20, '\0'), ImageFormat::Unknown},
                    FormatCase{"PngSignatureCut", "\x89PNG\r\n", ImageFormat::Unknown},
                    FormatCase{"JpegSignatureCut", "\xFF\xD8", ImageFormat::Unknown},
                    FormatCase{"Text", "hello, world", ImageFormat::Unknown},
                    FormatCase{"Empty", "", ImageFormat::Unknown}),
    [](const testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

class DecodeEachFormat : public testing::TestWithParam<const char*> {};

TEST_P(DecodeEachFormat, GivesGreyPixelsInPlace) {
    const DecodedImage decoded = DecodeImage(HalfBlackPicture(GetParam()));
    ASSERT_EQ(decoded.problem, ImageProblem::None) << decoded.detail;
    ASSERT_EQ(decoded.image.width, 40);
    ASSERT_EQ(decoded.image.height, 30);
    // One value per pixel: 40 × 30 = 1200.
    ASSERT_EQ(decoded.image.pixels.size(), 40u * 30u);
    const auto at = [&](int x, int y) {
        // Pixel (x, y) sits at index y × 40 + x.
        return decoded.image.pixels[y * 40 + x];
    };
    // JPEG is lossy near the edge; the rows away from it are plain.
    for (const int x : {0, 17, 39}) {
        // Rows 2 and 27 are 13 and 12 rows from the edge at row 15; the white row must read above
        // 240 and the black row below 15, even after JPEG loss.
        EXPECT_GT(at(x, 2), 240) << x;
        EXPECT_LT(at(x, 27), 15) << x;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, DecodeEachFormat, testing::Values("JPG", "PNG", "BMP"));

struct SizeCase {
    const char* name;
    friend void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }
    int width;
    int height;
    const char* format;
    ImageProblem problem;
};

class DecodeImageSizes : public testing::TestWithParam<SizeCase> {};

TEST_P(DecodeImageSizes, AcceptsSidesFrom15To4096) {
    const SizeCase& c = GetParam();
    const DecodedImage decoded = DecodeImage(BlankPicture(c.width, c.height, c.format));
    EXPECT_EQ(decoded.problem, c.problem) << decoded.detail;
    if (c.problem == ImageProblem::BadSize) {
        // The detail of a BadSize result must name the sides as "width x height", e.g. "14 x 100".
        EXPECT_NE(decoded.detail.find(std::to_string(c.width) + " x " + std::to_string(c.height)),
                  std::string::npos)
            << decoded.detail;
    }
}

// Both bounds are inclusive for each side: 15 and 4096 pass, 14 and 4097 fail, for JPEG, PNG and
// BMP alike.
INSTANTIATE_TEST_SUITE_P(
    Sizes, DecodeImageSizes,
    testing::Values(SizeCase{"SmallestJpeg", 15, 15, "JPG", ImageProblem::None},
                    SizeCase{"NarrowJpeg", 14, 100, "JPG", ImageProblem::BadSize},
                    SizeCase{"FlatJpeg", 100, 14, "JPG", ImageProblem::BadSize},
                    SizeCase{"WidestJpeg", 4096, 15, "JPG", ImageProblem::None},
                    SizeCase{"TooWideJpeg", 4097, 15, "JPG", ImageProblem::BadSize},
                    SizeCase{"TooHighJpeg", 15, 4097, "JPG", ImageProblem::BadSize},
                    SizeCase{"SmallestPng", 15, 15, "PNG", ImageProblem::None},
                    SizeCase{"NarrowPng", 14, 20, "PNG", ImageProblem::BadSize},
                    SizeCase{"TooWidePng", 4097, 20, "PNG", ImageProblem::BadSize},
                    SizeCase{"FlatBmp", 20, 14, "BMP", ImageProblem::BadSize}),
    [](const testing::TestParamInfo<SizeCase>& info) { return info.param.name; });

// The headers of a BMP picture without its pixels: the file header and the info header
// of 40 bytes (24 bits per pixel), or the old core header of 12 bytes.
std::string BmpHeaders(std::int32_t width, std::int32_t height, bool coreHeader = false) {
    std::string bytes = "BM";
    // Writes value little-endian in size bytes, lowest byte first: 54 as 4 bytes gives 36 00 00 00
    // in hex.
    const auto put = [&bytes](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    // The 12-byte core header stores the sides in 2 bytes each, the 40-byte info header in 4 bytes
    // each.
    const std::uint32_t headerSize = coreHeader ? 12 : 40;
    // The stated file size is the headers alone, 14 + 40 = 54 or 14 + 12 = 26, so no pixel bytes
    // follow.
    put(14 + headerSize, 4); // file size
    put(0, 4);               // reserved
    put(14 + headerSize, 4); // where the pixels start
    put(headerSize, 4);
    put(static_cast<std::uint32_t>(width), coreHeader ? 2 : 4);
    // A negative height is stored in two's complement, which BMP readers take as a picture stored
    // top-down.
    put(static_cast<std::uint32_t>(height), coreHeader ? 2 : 4);
    put(1, 2);  // planes
    put(24, 2); // bits per pixel
    if (!coreHeader)
        bytes.append(24, '\0'); // no compression, sizes and colours left at 0
    return bytes;
}

struct BmpHeaderCase {
    const char* name;
    friend void PrintTo(const BmpHeaderCase& c, std::ostream* os) { *os << c.name; }
    std::string bytes;
    ImageProblem problem;
    const char* detail; // a part of the detail
};

class DecodeBmpHeader : public testing::TestWithParam<BmpHeaderCase> {};

// The sides come from the header alone, so a huge picture costs nothing to refuse.
TEST_P(DecodeBmpHeader, ChecksTheSidesBeforeThePixels) {
    const DecodedImage decoded = DecodeImage(GetParam().bytes);
    EXPECT_EQ(decoded.problem, GetParam().problem) << decoded.detail;
    EXPECT_NE(decoded.detail.find(GetParam().detail), std::string::npos) << decoded.detail;
    // No pixels come back even for FittingSidesWithoutPixels, whose sides pass the size check.
    EXPECT_TRUE(decoded.image.pixels.empty());
}

// A top-down height of -30000 is still reported as "30000 x 30000"; a negative width is Corrupt
// rather than BadSize, and sides that fit still fail as Corrupt when the pixel data is absent.
INSTANTIATE_TEST_SUITE_P(
    Headers, DecodeBmpHeader,
    testing::Values(
        BmpHeaderCase{"Huge", BmpHeaders(30000, 30000), ImageProblem::BadSize, "30000 x 30000"},
        BmpHeaderCase{"HugeTopDown", BmpHeaders(30000, -30000), ImageProblem::BadSize,
                      "30000 x 30000"},
        BmpHeaderCase{"HugeCoreHeader", BmpHeaders(30000, 30000, true), ImageProblem::BadSize,
                      "30000 x 30000"},
        BmpHeaderCase{"TooWide", BmpHeaders(4097, 20), ImageProblem::BadSize, "4097 x 20"},
        BmpHeaderCase{"NegativeWidth", BmpHeaders(-20, 20), ImageProblem::Corrupt, "BMP"},
        BmpHeaderCase{"FittingSidesWithoutPixels", BmpHeaders(100, 100), ImageProblem::Corrupt,
                      "BMP"}),
    [](const testing::TestParamInfo<BmpHeaderCase>& info) { return info.param.name; });

struct DamageCase {
    const char* name;
    friend void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }
    std::string bytes;
    ImageProblem problem;
};

class DecodeDamagedImage : public testing::TestWithParam<DamageCase> {};

TEST_P(DecodeDamagedImage, SaysWhatIsWrong) {
    const DecodedImage decoded = DecodeImage(GetParam().bytes);
    EXPECT_EQ(decoded.problem, GetParam().problem);
    // Every failure, whatever its kind, carries a detail text.
    EXPECT_FALSE(decoded.detail.empty());
    EXPECT_TRUE(decoded.image.pixels.empty());
}

// Files cut short keep their signature and so count as Corrupt rather than UnknownFormat; GIF and
// empty input match no signature and are UnknownFormat.
INSTANTIATE_TEST_SUITE_P(
    Damage, DecodeDamagedImage,
    testing::Values(
        DamageCase{"JpegMagicThenGarbage", "\xFF\xD8\xFF" + std::string(200, 'x'),
                   ImageProblem::Corrupt},
        DamageCase{"JpegCutInItsHeader", HalfBlackPicture("JPG").substr(0, 40),
                   ImageProblem::Corrupt},
        DamageCase{"PngCutInItsHeader", HalfBlackPicture("PNG").substr(0, 20),
                   ImageProblem::Corrupt},
        DamageCase{"BmpMagicThenGarbage", "BM" + std::string(60, '\x7F'), ImageProblem::Corrupt},
        DamageCase{"Gif", "GIF89a" + std::string(60, '\0'), ImageProblem::UnknownFormat},
        DamageCase{"Empty", "", ImageProblem::UnknownFormat}),
    [](const testing::TestParamInfo<DamageCase>& info) { return info.param.name; });

} // namespace
