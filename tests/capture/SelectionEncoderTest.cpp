/*
 * Checks EncodeSelectionPayload, which crops a rectangle from a capture, encodes it as JPEG and
 * returns the file as Base64 text, and JpegEncoder, which turns BGR rows into a JPEG file. Each
 * test paints a TBDBitmapData with Paint, encodes a rectangle and decodes the Base64 back to
 * bytes. It then reads the file marker by marker against the standard tables, compares it byte for
 * byte with ReferenceJpeg over the same pixels, or decodes it and checks pixels. Bad rectangles,
 * an empty capture and an over-wide image must throw CodecError without touching the caller's
 * string, and encoding must work again after an error.
 */
#include "CaptureTestSupport.h"
#include "JpegTestSupport.h"

#include "base/Base64.h"
#include "capture/BDBitmapData.h"
#include "capture/JpegEncoder.h"
#include "capture/SelectionEncoder.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstdio>

#include <jpeglib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

namespace {

// ITU-T T.81 Annex K.1, natural order.
constexpr int kStandardLuminance[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr int kStandardChrominance[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Quality 95 scales the tables to 10 %.
std::vector<int> ScaledForQuality95(const int (&table)[64]) {
    std::vector<int> scaled;
    // Integer division rounds to the nearest value: 16 becomes (160 + 50) / 100 = 2, 11 becomes 1
    // and 99 becomes 10. The clamp keeps every entry between 1 and 255.
    for (int entry : table)
        scaled.push_back(std::clamp((entry * 10 + 50) / 100, 1, 255));
    return scaled;
}

// Zig-zag position -> natural position, for reading DQT payloads.
constexpr int kZigZag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                             12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                             35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                             58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Annex K.3: code counts per length, and the first symbols.
struct HuffmanTable {
    // The high four bits hold the class (0 DC, 1 AC) and the low four the table number.
    uint8_t classAndId;
    // Sixteen counts, of codes 1 to 16 bits long.
    std::vector<uint8_t> counts;
    // Only the first symbols of the table, compared with the start of the symbol list.
    std::vector<uint8_t> firstSymbols;
    // The total number of symbols, which is the sum of the counts: 1 + 5 + six 1s = 12 for table
    // 0x00.
    size_t symbols;
};

// Indexed in the same order as the four DHT markers in the file.
const HuffmanTable kStandardHuffman[4] = {
    {0x00,
     {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
     12},
    {0x10,
     {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D},
     {0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
      0x07},
     162},
    {0x01,
     {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
     12},
    {0x11,
     {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77},
     {0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
      0x71},
     162},
};

// The second bytes of the markers the file is expected to hold.
constexpr uint8_t SOI = 0xD8, APP0 = 0xE0, DQT = 0xDB, SOF0 = 0xC0, DHT = 0xC4, SOS = 0xDA,
                  EOI = 0xD9;

// A capture in memory, painted by a function of the position.
void Paint(TBDBitmapData& data, int32_t width, int32_t height,
           const std::function<Bgr(int32_t, int32_t)>& colour) {
    // An ASSERT here ends only Paint, not the calling test, which then goes on with whatever size
    // the capture has.
    ASSERT_TRUE(data.SetSize(width, height));
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            SetPixel(data, x, y, colour(x, y));
}

// The rectangle's pixels as top-down red-green-blue rows, as a plain encoder takes them.
std::vector<uint8_t> RgbOf(const TBDBitmapData& data, int32_t left, int32_t top, int32_t right,
                           int32_t bottom) {
    // right and bottom are exclusive, so (0, 0, 1, 1) gives one pixel and three bytes.
    std::vector<uint8_t> rgb;
    for (int32_t y = top; y < bottom; ++y) {
        for (int32_t x = left; x < right; ++x) {
            const Bgr c = PixelAt(data, x, y);
            rgb.insert(rgb.end(), {c.r, c.g, c.b});
        }
    }
    return rgb;
}

Bgr Smooth(int32_t x, int32_t y) {
    // Each channel wraps modulo 256 through the cast: x * 3 at x = 100 is 300, which is stored as
    // 44.
    return {static_cast<uint8_t>(x * 3), static_cast<uint8_t>(y * 5),
            static_cast<uint8_t>(128 + x - y)};
}

struct Rect {
    int32_t left, top, right, bottom;
};

void PrintTo(const Rect& r, std::ostream* os) {
    *os << "(" << r.left << ", " << r.top << ") to (" << r.right << ", " << r.bottom << ")";
}

class JpegFile : public testing::TestWithParam<Rect> {};

TEST_P(JpegFile, IsBaselineJfifWithTheQuality95Tables) {
    const Rect r = GetParam();
    TBDBitmapData capture("");
    Paint(capture, 64, 48, Smooth);
    const std::string payload = EncodeSelectionPayload(capture, r.left, r.top, r.right, r.bottom);
    const std::vector<uint8_t> file = DecodeBase64Lines(payload);
    ASSERT_FALSE(file.empty());
    // Decoding and then encoding again must give the same text, so the payload is exactly
    // Base64Encode's form of the file.
    EXPECT_EQ(payload, Base64Encode(file)) << "the payload is the Base64 text of the file";

    const std::vector<Marker> markers = ReadMarkers(file);
    std::vector<uint8_t> codes;
    for (const Marker& m : markers)
        codes.push_back(m.code);
    EXPECT_EQ(codes,
              (std::vector<uint8_t>{SOI, APP0, DQT, DQT, SOF0, DHT, DHT, DHT, DHT, SOS, EOI}));
    // Stops the test before the indexing below if the file has any other number of markers.
    ASSERT_EQ(markers.size(), 11u);

    // APP0: JFIF 1.01, no density unit, density 1 x 1, no thumbnail.
    EXPECT_EQ(markers[1].payload,
              (std::vector<uint8_t>{'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0}));

    // DQT: table 0 the luminance table, table 1 the chrominance table, 8-bit entries.
    const std::vector<int> expected[2] = {ScaledForQuality95(kStandardLuminance),
                                          ScaledForQuality95(kStandardChrominance)};
    for (int t = 0; t < 2; ++t) {
        // A 65-byte payload is one byte of precision and table number, then 64 entries in zig-zag
        // order, which are moved here to natural order.
        const std::vector<uint8_t>& dqt = markers[2 + t].payload;
        ASSERT_EQ(dqt.size(), 65u);
        EXPECT_EQ(dqt[0], t) << "precision 0, table " << t;
        std::vector<int> natural(64);
        for (int i = 0; i < 64; ++i)
            natural[kZigZag[i]] = dqt[1 + i];
        EXPECT_EQ(natural, expected[t]) << "table " << t;
    }
    // Checks the scaling above against numbers worked by hand: 24 becomes (240 + 50) / 100 = 2 and
    // 40 becomes 4.
    EXPECT_EQ(std::vector<int>(expected[0].begin(), expected[0].begin() + 8),
              (std::vector<int>{2, 1, 1, 2, 2, 4, 5, 6}));
    EXPECT_EQ(std::vector<int>(expected[1].begin(), expected[1].begin() + 8),
              (std::vector<int>{2, 2, 2, 5, 10, 10, 10, 10}));

    // SOF0: 8-bit samples, the size of the rectangle, Y 2 x 2 with table 0, Cb and Cr 1 x 1
    // with table 1 (4:2:0).
    const int width = r.right - r.left, height = r.bottom - r.top;
    // Height comes before width, each as two big-endian bytes. (5, 9) to (42, 32) gives height 23
    // as 0, 23 and width 37 as 0, 37.
    EXPECT_EQ(markers[4].payload,
              (std::vector<uint8_t>{8, uint8_t(height >> 8), uint8_t(height), uint8_t(width >> 8),
                                    uint8_t(width), 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1}));

    // DHT: DC 0, AC 0, DC 1, AC 1, each the standard table.
    for (int t = 0; t < 4; ++t) {
        const std::vector<uint8_t>& dht = markers[5 + t].payload;
        const HuffmanTable& standard = kStandardHuffman[t];
        // A DHT payload is the class-and-table byte, then 16 counts, then every symbol.
        ASSERT_EQ(dht.size(), 1 + 16 + standard.symbols) << "table " << t;
        EXPECT_EQ(dht[0], standard.classAndId);
        EXPECT_EQ(std::vector<uint8_t>(dht.begin() + 1, dht.begin() + 17), standard.counts);
        EXPECT_EQ(
            std::vector<uint8_t>(dht.begin() + 17, dht.begin() + 17 + standard.firstSymbols.size()),
            standard.firstSymbols);
    }

    // SOS: one interleaved scan of the three components, full spectrum, no approximation.
    EXPECT_EQ(markers[9].payload, (std::vector<uint8_t>{3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0}));

    // Checks the decoder's own view of the file: the size of the rectangle, a JFIF marker, no
    // Adobe marker, and a baseline sequential Huffman file without restart markers, in YCbCr.
    const DecodedJpeg decoded = DecodeJpeg(file);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.width, width);
    EXPECT_EQ(decoded.height, height);
    EXPECT_TRUE(decoded.sawJfif);
    EXPECT_FALSE(decoded.sawAdobe);
    EXPECT_FALSE(decoded.progressive);
    EXPECT_FALSE(decoded.arithmetic);
    EXPECT_EQ(decoded.restartInterval, 0);
    EXPECT_EQ(decoded.colourSpace, JCS_YCbCr);
}

// A single pixel at the top-left corner and at the bottom-right corner, an inside rectangle of odd
// size 37 x 23, and the whole 64 x 48 capture.
INSTANTIATE_TEST_SUITE_P(Selections, JpegFile,
                         testing::Values(Rect{0, 0, 1, 1}, Rect{63, 47, 64, 48}, Rect{5, 9, 42, 32},
                                         Rect{0, 0, 64, 48}));

// The same pixels through a plain libjpeg run with red-green-blue input give the same file:
// the crop, its orientation and every setting of the codec agree.
TEST(SelectionEncoder, SameFileAsPlainLibjpeg) {
    TBDBitmapData capture("");
    Paint(capture, 101, 77, Smooth); // odd width: the block's rows carry fill bytes
    // A rectangle inside the capture, the whole capture, its last pixel alone, and a strip that
    // reaches the bottom edge.
    for (const Rect r :
         {Rect{20, 10, 57, 33}, Rect{0, 0, 101, 77}, Rect{100, 76, 101, 77}, Rect{3, 70, 90, 77}}) {
        const std::vector<uint8_t> reference = ReferenceJpeg(
            RgbOf(capture, r.left, r.top, r.right, r.bottom), r.right - r.left, r.bottom - r.top);
        ASSERT_FALSE(reference.empty());
        // Equal Base64 text means the two files are identical byte for byte.
        EXPECT_EQ(EncodeSelectionPayload(capture, r.left, r.top, r.right, r.bottom),
                  Base64Encode(reference))
            << r.left << "," << r.top << " to " << r.right << "," << r.bottom;
    }
}

// Pixels of the decoded file at a point, compared with the colour within JPEG tolerance.
::testing::AssertionResult Near(const DecodedJpeg& image, int x, int y, Bgr expected,
                                int tolerance) {
    // The largest difference in any one channel is what counts: (250, 3, 0) against (255, 0, 0)
    // differs by 5.
    const uint8_t* p = image.At(x, y);
    const int diff = std::max(
        {std::abs(p[0] - expected.r), std::abs(p[1] - expected.g), std::abs(p[2] - expected.b)});
    if (diff <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "at " << x << "," << y << ": (" << int(p[0]) << ", " << int(p[1]) << ", " << int(p[2])
           << ") is not near " << testing::PrintToString(expected);
}

TEST(SelectionEncoder, PureColoursDecodeAsThemselves) {
    const Bgr red{0, 0, 255}, green{0, 255, 0}, blue{255, 0, 0}, white{255, 255, 255},
        black{0, 0, 0};
    for (const Bgr colour : {red, green, blue, white, black}) {
        TBDBitmapData capture("");
        Paint(capture, 50, 40, [&](int32_t x, int32_t y) {
            // The selection is the colour; the rest of the screen is a different grey.
            return x >= 10 && x < 40 && y >= 5 && y < 30 ? colour : Bgr{90, 90, 90};
        });
        // A 30 x 25 rectangle from (10, 5), exactly the coloured area, so any grey in the result
        // came from outside the selection.
        const DecodedJpeg decoded =
            DecodeJpeg(DecodeBase64Lines(EncodeSelectionPayload(capture, 10, 5, 40, 30)));
        ASSERT_TRUE(decoded.ok) << decoded.error;
        ASSERT_EQ(decoded.width, 30);
        ASSERT_EQ(decoded.height, 25);
        // The ASSERT stops at the first pixel that is off by more than 3, so one bad image does
        // not flood the log.
        for (int y = 0; y < 25; ++y)
            for (int x = 0; x < 30; ++x)
                ASSERT_TRUE(Near(decoded, x, y, colour, 3));
    }
}

TEST(SelectionEncoder, CropKeepsPlaceAndOrientation) {
    // Quadrants of the selection in four colours, the rest of the capture grey. A crop that
    // is flipped, mirrored or shifted puts the wrong colour in some corner.
    const Rect r{20, 10, 57, 33};
    const Bgr topLeft{0, 0, 255}, topRight{0, 255, 0}, bottomLeft{255, 0, 0},
        bottomRight{255, 255, 255}, outside{60, 60, 60};
    // 38 is 18 columns into the selection and 21 is 11 rows into it, so the quadrants are 18 and
    // 19 columns wide and 11 and 12 rows tall.
    const int32_t midX = 38, midY = 21;
    TBDBitmapData capture("");
    Paint(capture, 80, 50, [&](int32_t x, int32_t y) {
        if (x < r.left || x >= r.right || y < r.top || y >= r.bottom)
            return outside;
        if (y < midY)
            return x < midX ? topLeft : topRight;
        return x < midX ? bottomLeft : bottomRight;
    });
    const DecodedJpeg decoded = DecodeJpeg(
        DecodeBase64Lines(EncodeSelectionPayload(capture, r.left, r.top, r.right, r.bottom)));
    ASSERT_TRUE(decoded.ok) << decoded.error;
    ASSERT_EQ(decoded.width, 37);
    ASSERT_EQ(decoded.height, 23);
    // The corners themselves and points away from the colour edges, where 4:2:0 blurs.
    EXPECT_TRUE(Near(decoded, 0, 0, topLeft, 12));
    EXPECT_TRUE(Near(decoded, 36, 0, topRight, 12));
    EXPECT_TRUE(Near(decoded, 0, 22, bottomLeft, 12));
    EXPECT_TRUE(Near(decoded, 36, 22, bottomRight, 12));
    // Decoded (6, 4) is capture (26, 14), 12 columns and 7 rows from the colour edges; (30, 18) is
    // capture (50, 28), the same distances on the other side.
    EXPECT_TRUE(Near(decoded, 6, 4, topLeft, 3));
    EXPECT_TRUE(Near(decoded, 30, 4, topRight, 3));
    EXPECT_TRUE(Near(decoded, 6, 18, bottomLeft, 3));
    EXPECT_TRUE(Near(decoded, 30, 18, bottomRight, 3));
}

struct BadSelection {
    Rect r;
    const char* why;
};

void PrintTo(const BadSelection& c, std::ostream* os) {
    *os << c.why;
}

class RefusedSelection : public testing::TestWithParam<BadSelection> {};

TEST_P(RefusedSelection, ThrowsAndLeavesThePayloadAlone) {
    const BadSelection c = GetParam();
    TBDBitmapData capture("");
    Paint(capture, 40, 30, Smooth);
    // A sentinel: it changes only if the call returns, so after a throw it must still read
    // earlier.
    std::string imageBase64 = "earlier";
    try {
        imageBase64 = EncodeSelectionPayload(capture, c.r.left, c.r.top, c.r.right, c.r.bottom);
        // Reached only if no exception was thrown; an exception of another type leaves the test
        // and gtest reports it.
        ADD_FAILURE() << c.why << ": no exception";
    } catch (const CodecError& error) {
        // The message must name the capture's size, 40 x 30.
        EXPECT_NE(std::string(error.what()).find("40 x 30 capture"), std::string::npos)
            << error.what();
    }
    EXPECT_EQ(imageBase64, "earlier");
}

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

// Each case breaks one rule: an empty or reversed rectangle, an edge that is off the 40 x 30
// capture by one pixel (right 41, bottom 31), or extremes whose difference kMax - kMin does not
// fit in int32_t.
INSTANTIATE_TEST_SUITE_P(Rectangles, RefusedSelection,
                         testing::Values(BadSelection{{5, 5, 5, 10}, "no width"},
                                         BadSelection{{5, 5, 10, 5}, "no height"},
                                         BadSelection{{10, 5, 5, 10}, "right before left"},
                                         BadSelection{{-1, 0, 10, 10}, "left off the capture"},
                                         BadSelection{{0, -1, 10, 10}, "top off the capture"},
                                         BadSelection{{0, 0, 41, 10}, "right past the edge"},
                                         BadSelection{{0, 0, 10, 31}, "bottom past the edge"},
                                         BadSelection{{kMin, kMin, kMax, kMax}, "extreme values"}));

TEST(SelectionEncoder, EmptyCaptureIsRefused) {
    TBDBitmapData capture("");
    // The capture was never sized, so even a 1 x 1 rectangle lies outside it.
    EXPECT_THROW(EncodeSelectionPayload(capture, 0, 0, 1, 1), CodecError);
}

TEST(SelectionEncoder, CodecErrorIsAnExceptionAndTheEncoderRecovers) {
    // Wider than a JPEG file can be: libjpeg refuses it during set-up.
    TBDBitmapData wide("");
    // 65501 is one more than libjpeg's largest dimension, 65500.
    ASSERT_TRUE(wide.SetSize(65501, 1));
    // Fills every byte with 0x80 so that the encoder reads set pixels.
    std::memset(wide.Pixels, 0x80, static_cast<size_t>(wide.ImageSize));
    try {
        EncodeSelectionPayload(wide, 0, 0, 65501, 1);
        FAIL() << "no exception";
    } catch (const CodecError& error) {
        EXPECT_NE(std::string(error.what()).find("65500"), std::string::npos) << error.what();
    }
    // The widest file libjpeg makes still works after the failure.
    const std::string payload = EncodeSelectionPayload(wide, 1, 0, 65501, 1);
    // Columns 1 to 65500 of the capture make a 65500-wide file, the widest allowed; decoding it
    // shows that encoding works again right after the throw.
    const DecodedJpeg decoded = DecodeJpeg(DecodeBase64Lines(payload));
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.width, 65500);
}

TEST(JpegEncoder, OutputLargerThanTheFirstBufferAndReusedBuffers) {
    // Noise compresses badly, so the file outgrows the first buffer; the smaller picture
    // after it goes into the kept, larger buffer; both must be whole files.
    std::mt19937 random(7);
    const int width = 1000, height = 700;
    std::vector<uint8_t> bgr(size_t(width) * height * 3);
    // A fixed seed, so the noise and the reference file are the same on every run.
    for (auto& byte : bgr)
        byte = static_cast<uint8_t>(random());
    std::vector<uint8_t> rgb(bgr.size());
    // The reference takes red, green, blue, so the first and third bytes of each pixel swap
    // places.
    for (size_t i = 0; i < bgr.size(); i += 3) {
        rgb[i] = bgr[i + 2];
        rgb[i + 1] = bgr[i + 1];
        rgb[i + 2] = bgr[i];
    }
    JpegEncoder encoder;
    // The second round runs with whatever buffers the first round left in the encoder.
    for (int round = 0; round < 2; ++round) {
        // Rows of width * 3 bytes, with no padding.
        const BgrRows rows{bgr.data(), width * 3, width, height};
        const std::span<const uint8_t> file = encoder.Encode(rows);
        const std::vector<uint8_t> reference = ReferenceJpeg(rgb, width, height);
        EXPECT_GT(reference.size(), size_t(width) * height + 64 * 1024)
            << "the noise should outgrow the first buffer";
        EXPECT_TRUE(std::equal(file.begin(), file.end(), reference.begin(), reference.end()))
            << "round " << round;

        const std::vector<uint8_t> small(3, 0xFF);
        // A 1 x 1 white picture with a row stride of 3, encoded after the large one.
        const std::span<const uint8_t> tiny = encoder.Encode({small.data(), 3, 1, 1});
        const DecodedJpeg decoded = DecodeJpeg(tiny);
        ASSERT_TRUE(decoded.ok) << decoded.error;
        EXPECT_EQ(decoded.width, 1);
        EXPECT_TRUE(Near(decoded, 0, 0, {255, 255, 255}, 2));
    }
}

} // namespace
