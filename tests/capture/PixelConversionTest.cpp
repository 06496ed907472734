/*
 * Checks ConvertScreenRowsToBgr, which turns rows in a screen pixel format into a bottom-up
 * three-byte BGR block. A made-up top-down RGB picture is stored in each format with padded rows,
 * converted, and compared channel by channel within the rounding a narrow mask allows. The fill
 * bytes after each output row must stay untouched. Formats the converter cannot read must be
 * refused without any output being written.
 */
#include "capture/PixelConversion.h"

#include <gtest/gtest.h>

#include <ostream>

#include <bit>
#include <cstring>
#include <vector>

namespace {

struct Picture {
    int32_t width, height;
    std::vector<uint32_t> rgb; // top-down 0xRRGGBB
};

// Each channel is a different function of x and y, so a misplaced pixel or swapped channel is
// likely to show as a mismatch.
Picture MakePicture(int32_t width, int32_t height) {
    Picture p{width, height, {}};
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            p.rgb.push_back(uint32_t(x * 37 + y * 11) << 16 | uint32_t(x * 5 + 200 * y) << 8 |
                            uint32_t(255 - x - y));
    return p;
}

// Stores the picture in a screen format: each 8-bit channel narrowed to its mask.
std::vector<uint8_t> Store(const Picture& p, const PixelFormat& f, ptrdiff_t stride) {
    // Scales an 8-bit value to the mask's width with rounding and shifts it into place. For green
    // 0x07E0 the shift is 5 and max is 63, so 255 becomes (255 * 63 + 127) / 255 = 63, then 63 <<
    // 5.
    auto narrow = [](uint32_t value8, uint32_t mask) {
        const int shift = std::countr_zero(mask);
        const uint32_t max = mask >> shift;
        return ((value8 * max + 127) / 255) << shift;
    };
    // The 0xCC fill gives the five pad bytes of each row values that belong to no pixel.
    std::vector<uint8_t> bytes(size_t(stride) * p.height, 0xCC);
    const int size = f.bitsPerPixel / 8;
    for (int32_t y = 0; y < p.height; ++y) {
        for (int32_t x = 0; x < p.width; ++x) {
            const uint32_t rgb = p.rgb[size_t(y) * p.width + x];
            const uint32_t value = narrow(rgb >> 16 & 0xFF, f.redMask) |
                                   narrow(rgb >> 8 & 0xFF, f.greenMask) |
                                   narrow(rgb & 0xFF, f.blueMask);
            uint8_t* at = bytes.data() + y * stride + x * size;
            for (int i = 0; i < size; ++i)
                at[f.leastSignificantByteFirst ? i : size - 1 - i] = uint8_t(value >> (8 * i));
        }
    }
    return bytes;
}

struct FormatCase {
    const char* name;
    PixelFormat format;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.name;
}

class Conversion : public testing::TestWithParam<std::tuple<FormatCase, int32_t>> {};

TEST_P(Conversion, GivesBottomUpBgrRows) {
    const auto [formatCase, width] = GetParam();
    const PixelFormat& format = formatCase.format;
    const int32_t height = 3;
    const Picture picture = MakePicture(width, height);
    const ptrdiff_t sourceStride = width * (format.bitsPerPixel / 8) + 5; // padded rows
    const std::vector<uint8_t> source = Store(picture, format, sourceStride);

    // Output rows are rounded up to four bytes: width 5 gives 15 bytes, padded to 16, which leaves
    // one fill byte per row.
    const int32_t stride = (width * 3 + 3) / 4 * 4;
    std::vector<uint8_t> block(size_t(stride) * height, 0xEE);
    ASSERT_TRUE(ConvertScreenRowsToBgr(source.data(), sourceStride, format,
                                       {block.data(), width, height, stride}));
    // A narrow channel comes back within half its step; 8-bit channels exactly.
    auto tolerance = [](uint32_t mask) {
        // For 565 red, max 31 gives 255 / 31 / 2 + 1 = 5; green, max 63, gives 3. A full 8-bit
        // channel must match exactly.
        const uint32_t max = mask >> std::countr_zero(mask);
        return max >= 255 ? 0 : int(255 / max / 2 + 1);
    };
    // Ordered blue, green, red to match the byte order of each output pixel.
    const int tolerances[3] = {tolerance(format.blueMask), tolerance(format.greenMask),
                               tolerance(format.redMask)};
    for (int32_t y = 0; y < height; ++y) {
        // The output is bottom-up, so picture row y is block row height - 1 - y.
        const uint8_t* row = block.data() + size_t(height - 1 - y) * stride;
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t rgb = picture.rgb[size_t(y) * width + x];
            const int want[3] = {int(rgb & 0xFF), int(rgb >> 8 & 0xFF), int(rgb >> 16 & 0xFF)};
            for (int k = 0; k < 3; ++k)
                ASSERT_NEAR(row[3 * x + k], want[k], tolerances[k])
                    << formatCase.name << " at " << x << "," << y << " byte " << k;
        }
        // The fill bytes of the row are not written.
        for (int32_t i = width * 3; i < stride; ++i)
            EXPECT_EQ(row[i], 0xEE);
    }
}

// Each entry gives bits per pixel, whether the least significant byte comes first, then the red,
// green and blue masks.
const FormatCase kFormats[] = {
    {"bgrx", {32, true, 0xFF0000, 0x00FF00, 0x0000FF}},
    {"xrgb big-endian", {32, false, 0xFF0000, 0x00FF00, 0x0000FF}},
    {"rgbx", {32, true, 0x0000FF, 0x00FF00, 0xFF0000}},
    {"bgr 24", {24, true, 0xFF0000, 0x00FF00, 0x0000FF}},
    {"565", {16, true, 0xF800, 0x07E0, 0x001F}},
    {"555 big-endian", {16, false, 0x7C00, 0x03E0, 0x001F}},
    {"332", {8, true, 0xE0, 0x1C, 0x03}},
};

// Widths 1 to 9 cover every remainder of the four-pixel steps of the plain fast path; 16
// and more reach the sixteen-pixel steps of the vector path, with and without a tail.
INSTANTIATE_TEST_SUITE_P(Formats, Conversion,
                         testing::Combine(testing::ValuesIn(kFormats),
                                          testing::Values(1, 2, 3, 4, 5, 6, 7, 8, 9, 16, 17, 31, 32,
                                                          45)));

TEST(Conversion, UnreadableFormatsAreRefused) {
    uint8_t source[64] = {};
    uint8_t block[64];
    std::memset(block, 0xEE, sizeof block);
    // A 2 x 2 target with 8-byte rows, all set to 0xEE beforehand.
    const BgrTarget target{block, 2, 2, 8};
    const PixelFormat unreadable[] = {
        {1, true, 1, 1, 1},                         // a bitmap
        {4, true, 0x8, 0x4, 0x3},                   // 4 bits a pixel
        {32, true, 0, 0x00FF00, 0x0000FF},          // no red
        {32, true, 0xFF0F00, 0x0000F0, 0x00000F},   // red in two runs
        {32, true, 0xFFFFFF00, 0x0000F0, 0x00000F}, // red wider than 16 bits
    };
    for (const PixelFormat& format : unreadable)
        EXPECT_FALSE(ConvertScreenRowsToBgr(source, 8, format, target)) << format.bitsPerPixel;
    // Every byte still at 0xEE shows that no refused format wrote anything.
    for (uint8_t byte : block)
        ASSERT_EQ(byte, 0xEE);
}

} // namespace
