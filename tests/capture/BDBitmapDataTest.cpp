#include "CaptureTestSupport.h"

#include "capture/BDBitmapData.h"

#include <QBuffer>
#include <QImage>
#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <limits>

namespace {

const std::string kOutOfMemory = "内存不足！";

// Row layout of a 24-bit bottom-up DIB: 3 bytes a pixel, rows padded to 4 bytes.
struct StrideCase {
    int32_t width;
    int32_t stride;
    int32_t padding;
};

void PrintTo(const StrideCase& c, std::ostream* os) {
    *os << "width " << c.width;
}

class RowStride : public testing::TestWithParam<StrideCase> {};

TEST_P(RowStride, FollowsTheDibRowRule) {
    const StrideCase c = GetParam();
    TBDBitmapData data("");
    ASSERT_TRUE(data.SetSize(c.width, 3));
    EXPECT_EQ(data.RowStride, c.stride);
    EXPECT_EQ(data.RowPadding, c.padding);
    EXPECT_EQ(data.ImageSize, c.stride * 3);
    EXPECT_GE(data.Capacity, data.ImageSize);
}

INSTANTIATE_TEST_SUITE_P(Widths, RowStride,
                         testing::Values(StrideCase{1, 4, 1}, StrideCase{2, 8, 2},
                                         StrideCase{3, 12, 3}, StrideCase{4, 12, 0},
                                         StrideCase{5, 16, 1}, StrideCase{1023, 3072, 3},
                                         StrideCase{1366, 4100, 2}, StrideCase{1920, 5760, 0}));

TEST(BDBitmapData, StartsEmpty) {
    TBDBitmapData data("screen");
    EXPECT_EQ(data.Name, "screen");
    EXPECT_EQ(data.Width, 0);
    EXPECT_EQ(data.Height, 0);
    EXPECT_EQ(data.TransparentColor, -1);
    EXPECT_EQ(data.RowStride, 0);
    EXPECT_EQ(data.RowPadding, 0);
    EXPECT_EQ(data.ImageSize, 0);
    EXPECT_EQ(data.Capacity, 0);
    EXPECT_EQ(data.Pixels, nullptr);
    EXPECT_EQ(data.LastError, "");
}

TEST(BDBitmapData, SameSizeKeepsBlockAndPixels) {
    TBDBitmapData data("");
    ASSERT_TRUE(data.SetSize(7, 5));
    uint8_t* block = data.Pixels;
    std::memset(block, 0xAB, static_cast<size_t>(data.ImageSize));
    data.LastError = "earlier failure";

    EXPECT_TRUE(data.SetSize(7, 5));
    EXPECT_EQ(data.Pixels, block);
    EXPECT_EQ(data.LastError, "");
    for (int32_t i = 0; i < data.ImageSize; ++i)
        ASSERT_EQ(block[i], 0xAB) << "byte " << i;
}

TEST(BDBitmapData, SmallerSizeReusesBlockAndCapacity) {
    TBDBitmapData data("");
    ASSERT_TRUE(data.SetSize(100, 50));
    uint8_t* block = data.Pixels;
    const int32_t capacity = data.Capacity;
    EXPECT_EQ(capacity, 300 * 50);

    ASSERT_TRUE(data.SetSize(33, 20));
    EXPECT_EQ(data.Pixels, block);
    EXPECT_EQ(data.Capacity, capacity);
    EXPECT_EQ(data.Width, 33);
    EXPECT_EQ(data.Height, 20);
    EXPECT_EQ(data.RowStride, 100);
    EXPECT_EQ(data.ImageSize, 100 * 20);

    // Back up to the first size: still within the block.
    ASSERT_TRUE(data.SetSize(100, 50));
    EXPECT_EQ(data.Pixels, block);
    EXPECT_EQ(data.Capacity, capacity);
}

TEST(BDBitmapData, LargerSizeGrowsToExactlyTheImage) {
    TBDBitmapData data("");
    ASSERT_TRUE(data.SetSize(10, 10));
    ASSERT_TRUE(data.SetSize(10, 11));
    EXPECT_EQ(data.Capacity, 32 * 11);
    EXPECT_EQ(data.ImageSize, 32 * 11);
    ASSERT_NE(data.Pixels, nullptr);
    // The whole block is writable (ASan checks the bounds).
    std::memset(data.Pixels, 0, static_cast<size_t>(data.Capacity));
}

TEST(BDBitmapData, ZeroSizeNeedsNoBlock) {
    TBDBitmapData data("");
    EXPECT_TRUE(data.SetSize(0, 10));
    EXPECT_EQ(data.RowStride, 0);
    EXPECT_EQ(data.ImageSize, 0);
    EXPECT_EQ(data.Pixels, nullptr);
}

// Sizes whose block does not fit a 32-bit signed number, or that are negative, are refused:
// never a success with a block smaller than the image.
class RefusedSize : public testing::TestWithParam<std::pair<int32_t, int32_t>> {};

TEST_P(RefusedSize, FailsWithOutOfMemoryAndLeavesAnEmptySize) {
    const auto [width, height] = GetParam();
    TBDBitmapData data("");
    ASSERT_TRUE(data.SetSize(16, 16));
    uint8_t* block = data.Pixels;

    EXPECT_FALSE(data.SetSize(width, height));
    EXPECT_EQ(data.LastError, kOutOfMemory);
    EXPECT_EQ(data.Width, 0);
    EXPECT_EQ(data.Height, 0);
    EXPECT_EQ(data.RowStride, 0);
    EXPECT_EQ(data.RowPadding, 0);
    EXPECT_EQ(data.ImageSize, 0);
    // Refused before any allocation: the old block stays for reuse.
    EXPECT_EQ(data.Pixels, block);
    EXPECT_EQ(data.Capacity, 48 * 16);

    // The same request fails again instead of reporting a size it does not have.
    EXPECT_FALSE(data.SetSize(width, height));
    EXPECT_EQ(data.LastError, kOutOfMemory);

    // And the object still works.
    EXPECT_TRUE(data.SetSize(2, 2));
    EXPECT_EQ(data.LastError, "");
}

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

INSTANTIATE_TEST_SUITE_P(
    Sizes, RefusedSize,
    testing::Values(std::pair{-1, 10}, std::pair{10, -1}, std::pair{-5, -5},
                    // 4-byte rows: 536870912 rows make exactly 2^31 bytes, one too many.
                    std::pair{1, 536870912},
                    // The stride alone exceeds 32 bits.
                    std::pair{kMax, 1}, std::pair{kMax, kMax},
                    // Rows of 4096 bytes: 1048577 of them wrap to 4096 bytes in 32 bits.
                    std::pair{1365, 1048577}));

TEST(BDBitmapData, LargestSizeStillAccepted) {
    // 4-byte rows: 536870911 rows make 2^31 - 4 bytes, the largest block a 32-bit size holds.
    // Only the layout is checked: no memory is touched.
    TBDBitmapData data("");
    if (!data.SetSize(1, 536870911))
        GTEST_SKIP() << "no 2 GiB of address space here: " << data.LastError;
    EXPECT_EQ(data.ImageSize, kMax - 3);
    EXPECT_EQ(data.Capacity, kMax - 3);
}

TEST(BDBitmapData, ClearReleasesAndResetsEverythingButName) {
    TBDBitmapData data("keep me");
    ASSERT_TRUE(data.SetSize(5, 3));
    data.TransparentColor = 0x00FF00;
    data.LastError = "x";
    data.Clear();
    EXPECT_EQ(data.Name, "keep me");
    EXPECT_EQ(data.Width, 0);
    EXPECT_EQ(data.Height, 0);
    EXPECT_EQ(data.RowStride, 0);
    EXPECT_EQ(data.RowPadding, 0);
    EXPECT_EQ(data.ImageSize, 0);
    EXPECT_EQ(data.Capacity, 0);
    EXPECT_EQ(data.Pixels, nullptr);
    EXPECT_EQ(data.TransparentColor, -1);
    EXPECT_EQ(data.LastError, "");
    // Usable again after Clear.
    EXPECT_TRUE(data.SetSize(5, 3));
    EXPECT_NE(data.Pixels, nullptr);
}

QByteArray SaveToBytes(TBDBitmapData& data) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    EXPECT_TRUE(buffer.open(QIODevice::WriteOnly));
    EXPECT_TRUE(data.SaveToStream(&buffer));
    EXPECT_EQ(data.LastError, "");
    return bytes;
}

QByteArray Bytes(std::initializer_list<int> values) {
    QByteArray bytes;
    for (int v : values)
        bytes.append(static_cast<char>(v));
    return bytes;
}

TEST(BDBitmapDataBmp, EmptyObjectWritesOnlyTheHeaders) {
    TBDBitmapData data("");
    const QByteArray expected = Bytes({
        'B', 'M', 54, 0, 0, 0, 0, 0, 0,    0,    54, 0, 0,    0, // file header
        40,  0,   0,  0, 0, 0, 0, 0, 0,    0,    0,  0, 1,    0,
        24,  0, // size, width, height, planes, bpp
        0,   0,   0,  0, 0, 0, 0, 0, 0xC4, 0x0E, 0,  0, 0xC4, 0x0E, // compression, image size, 3780
        0,   0,   0,  0, 0, 0, 0, 0, 0,    0,                       // 3780 cont., colours
    });
    ASSERT_EQ(expected.size(), 54);
    EXPECT_EQ(SaveToBytes(data), expected);
}

TEST(BDBitmapDataBmp, TwoByTwoImageByteForByte) {
    TBDBitmapData data("");
    ASSERT_TRUE(data.SetSize(2, 2));
    // The block as it lies: bottom row first, each row 6 pixel bytes and 2 fill bytes.
    const uint8_t block[16] = {1, 2, 3, 4, 5, 6, 0xEE, 0xEE, 7, 8, 9, 10, 11, 12, 0xDD, 0xDD};
    std::memcpy(data.Pixels, block, sizeof block);

    const QByteArray expected = Bytes({
        'B',
        'M',
        70,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        54,
        0,
        0,
        0, // file header, size 70,
           // offset 54
        40,
        0,
        0,
        0,
        2,
        0,
        0,
        0,
        2,
        0,
        0,
        0,
        1,
        0,
        24,
        0, // 2 x 2, bottom-up, 24 bits
        0,
        0,
        0,
        0,
        16,
        0,
        0,
        0,
        0xC4,
        0x0E,
        0,
        0, // BI_RGB, image size 16, 3780
        0xC4,
        0x0E,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0, // 3780, no colour table
        1,
        2,
        3,
        4,
        5,
        6,
        0xEE,
        0xEE,
        7,
        8,
        9,
        10,
        11,
        12,
        0xDD,
        0xDD,
    });
    ASSERT_EQ(expected.size(), 70);
    EXPECT_EQ(SaveToBytes(data), expected);
}

TEST(BDBitmapDataBmp, WritesAtTheStreamsPosition) {
    TBDBitmapData data("");
    QByteArray bytes("prefix");
    QBuffer buffer(&bytes);
    ASSERT_TRUE(buffer.open(QIODevice::ReadWrite));
    buffer.seek(6);
    ASSERT_TRUE(data.SaveToStream(&buffer));
    EXPECT_EQ(bytes.size(), 6 + 54);
    EXPECT_TRUE(bytes.startsWith("prefixBM"));
}

TEST(BDBitmapDataBmp, NoStream) {
    TBDBitmapData data("");
    EXPECT_FALSE(data.SaveToStream(nullptr));
    EXPECT_EQ(data.LastError, "没有指定数据流！");
}

// A stream that takes at most `limit` bytes in all, like a full disk.
class LimitedDevice : public QIODevice {
public:
    explicit LimitedDevice(qint64 limit) : limit_(limit) {}
    QByteArray taken;

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override {
        const qint64 room = limit_ - taken.size();
        if (room <= 0)
            return -1;
        const qint64 accepted = std::min(size, room);
        taken.append(data, accepted);
        return accepted;
    }

private:
    qint64 limit_;
};

class PartialStream : public testing::TestWithParam<qint64> {};

TEST_P(PartialStream, ReportsIncompleteWriteAndKeepsWhatWasTaken) {
    const qint64 limit = GetParam();
    TBDBitmapData data("");
    ASSERT_TRUE(data.SetSize(3, 3));
    std::memset(data.Pixels, 0x5A, static_cast<size_t>(data.ImageSize));
    const QByteArray whole = SaveToBytes(data);
    ASSERT_EQ(whole.size(), 54 + 36);

    LimitedDevice device(limit);
    ASSERT_TRUE(device.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    EXPECT_FALSE(data.SaveToStream(&device));
    EXPECT_EQ(data.LastError, "写入的数据不完整！");
    EXPECT_EQ(device.taken, whole.left(limit));
}

// Inside the file header, inside the information header, inside the pixels.
INSTANTIATE_TEST_SUITE_P(Limits, PartialStream, testing::Values(0, 10, 14, 40, 54, 89));

TEST(BDBitmapDataBmp, StreamNotOpenForWriting) {
    TBDBitmapData data("");
    QBuffer closed;
    EXPECT_FALSE(data.SaveToStream(&closed));
    EXPECT_EQ(data.LastError, "写入的数据不完整！");
}

void FillPattern(TBDBitmapData& data) {
    for (int32_t y = 0; y < data.Height; ++y)
        for (int32_t x = 0; x < data.Width; ++x)
            SetPixel(data, x, y,
                     {static_cast<uint8_t>(x * 7 + y), static_cast<uint8_t>(y * 13),
                      static_cast<uint8_t>(x ^ y)});
}

TEST(BDBitmapDataBitmap, SamePixelsAsTheBmpFile) {
    TBDBitmapData data("");
    ASSERT_TRUE(data.SetSize(13, 7)); // odd width: rows carry fill bytes
    FillPattern(data);

    QImage bitmap;
    ASSERT_TRUE(data.SaveToBitmap(&bitmap));
    EXPECT_EQ(data.LastError, "");
    EXPECT_EQ(bitmap.format(), QImage::Format_BGR888);
    ASSERT_EQ(bitmap.size(), QSize(13, 7));

    const QImage fromBmp = QImage::fromData(SaveToBytes(data), "BMP");
    ASSERT_EQ(fromBmp.size(), QSize(13, 7));
    for (int y = 0; y < 7; ++y) {
        for (int x = 0; x < 13; ++x) {
            const Bgr expected = PixelAt(data, x, y);
            EXPECT_EQ(bitmap.pixel(x, y), qRgb(expected.r, expected.g, expected.b))
                << "at " << x << ", " << y;
            EXPECT_EQ(fromBmp.pixel(x, y), bitmap.pixel(x, y)) << "at " << x << ", " << y;
        }
    }
    EXPECT_FALSE(bitmap.hasAlphaChannel());
}

TEST(BDBitmapDataBitmap, RefillsABitmapOfTheSameSize) {
    TBDBitmapData data("");
    ASSERT_TRUE(data.SetSize(4, 3));
    FillPattern(data);
    QImage bitmap;
    ASSERT_TRUE(data.SaveToBitmap(&bitmap));
    const QImage earlier = bitmap; // shares the pixels until written

    SetPixel(data, 1, 2, {1, 2, 3});
    ASSERT_TRUE(data.SaveToBitmap(&bitmap));
    EXPECT_EQ(bitmap.pixel(1, 2), qRgb(3, 2, 1));
    EXPECT_NE(earlier.pixel(1, 2), qRgb(3, 2, 1)) << "a copy taken before must not change";
}

TEST(BDBitmapDataBitmap, EmptyObjectGivesANullImage) {
    TBDBitmapData data("");
    QImage bitmap(5, 5, QImage::Format_RGB32);
    EXPECT_TRUE(data.SaveToBitmap(&bitmap));
    EXPECT_TRUE(bitmap.isNull());
}

TEST(BDBitmapDataBitmap, NoBitmap) {
    TBDBitmapData data("");
    ASSERT_TRUE(data.SetSize(2, 2));
    EXPECT_FALSE(data.SaveToBitmap(nullptr));
    EXPECT_EQ(data.LastError, "没有指定位图！");
}

// CaptureScreen against a screen in memory, to check which rectangle it asks for.
Bgr PositionColour(int32_t x, int32_t y) {
    return {static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>(x + y)};
}

class CaptureArguments : public testing::Test {
protected:
    CaptureArguments() {
        auto screen = std::make_unique<FakeScreen>(640, 480, PositionColour);
        // The primary screen is the top-left one of a larger desktop, so a rectangle past
        // its edge can still be read.
        screen->desktop = {1280, 960};
        fake = screen.get();
        scoped = std::make_unique<ScopedScreen>(std::move(screen));
    }

    FakeScreen* fake;
    std::unique_ptr<ScopedScreen> scoped;
};

struct ArgumentCase {
    int32_t x, y, width, height;
    FakeScreen::Request expected;
};

void PrintTo(const ArgumentCase& c, std::ostream* os) {
    *os << "(" << c.x << ", " << c.y << ", " << c.width << ", " << c.height << ")";
}

class CaptureArgumentRules : public CaptureArguments,
                             public testing::WithParamInterface<ArgumentCase> {};

TEST_P(CaptureArgumentRules, RequestsTheRuledRectangle) {
    const ArgumentCase c = GetParam();
    ASSERT_EQ(ScreenWidth, 640);
    ASSERT_EQ(ScreenHeight, 480);
    TBDBitmapData data("");
    ASSERT_TRUE(data.CaptureScreen(c.x, c.y, c.width, c.height));
    EXPECT_EQ(data.LastError, "");
    ASSERT_EQ(fake->requests.size(), 1u);
    const FakeScreen::Request got = fake->requests[0];
    EXPECT_EQ(got, c.expected) << "got " << got.x << "," << got.y << " " << got.width << "x"
                               << got.height;
    EXPECT_EQ(data.Width, c.expected.width);
    EXPECT_EQ(data.Height, c.expected.height);
    // The block holds the rectangle the right way up.
    EXPECT_EQ(PixelAt(data, 0, 0), PositionColour(c.expected.x, c.expected.y));
    const int32_t right = c.expected.width - 1, bottom = c.expected.height - 1;
    EXPECT_EQ(PixelAt(data, right, bottom),
              PositionColour(c.expected.x + right, c.expected.y + bottom));
}

INSTANTIATE_TEST_SUITE_P(Rules, CaptureArgumentRules,
                         testing::Values(
                             // The whole primary screen.
                             ArgumentCase{-1, -1, -1, -1, {0, 0, 640, 480}},
                             // From (100, 50) to the bottom-right corner.
                             ArgumentCase{100, 50, 0, 0, {100, 50, 540, 430}},
                             // An origin off the screen falls back to 0, not to the edge.
                             ArgumentCase{640, 10, 20, 20, {0, 10, 20, 20}},
                             ArgumentCase{10, 480, 20, 20, {10, 0, 20, 20}},
                             ArgumentCase{-5, 1000, 20, 20, {0, 0, 20, 20}},
                             // The size reaches to the edge from the corrected origin.
                             ArgumentCase{700, 30, -3, 0, {0, 30, 640, 450}},
                             // The last pixel of the screen.
                             ArgumentCase{639, 479, 1, 1, {639, 479, 1, 1}},
                             // No other bound: a rectangle past the edge is asked for unchanged.
                             ArgumentCase{600, 400, 100, 100, {600, 400, 100, 100}}));

TEST_F(CaptureArguments, GrabFailureTexts) {
    TBDBitmapData data("");
    fake->status = GrabStatus::GrabFailed;
    EXPECT_FALSE(data.CaptureScreen(-1, -1, -1, -1));
    EXPECT_EQ(data.LastError, "截图失败！");
    // The new size stays.
    EXPECT_EQ(data.Width, 640);
    EXPECT_EQ(data.Height, 480);

    fake->status = GrabStatus::ConvertFailed;
    EXPECT_FALSE(data.CaptureScreen(-1, -1, -1, -1));
    EXPECT_EQ(data.LastError, "提取数据失败！");

    fake->status = GrabStatus::Ok;
    EXPECT_TRUE(data.CaptureScreen(-1, -1, -1, -1));
    EXPECT_EQ(data.LastError, "");
}

TEST_F(CaptureArguments, RefusedSizeMakesNoGrab) {
    TBDBitmapData data("");
    EXPECT_FALSE(data.CaptureScreen(0, 0, std::numeric_limits<int32_t>::max(), 10));
    EXPECT_EQ(data.LastError, kOutOfMemory);
    EXPECT_TRUE(fake->requests.empty());
}

TEST_F(CaptureArguments, RepeatedCapturesReuseTheBlock) {
    TBDBitmapData data("");
    ASSERT_TRUE(data.CaptureScreen(-1, -1, -1, -1));
    uint8_t* block = data.Pixels;
    ASSERT_TRUE(data.CaptureScreen(-1, -1, -1, -1));
    ASSERT_TRUE(data.CaptureScreen(100, 100, 50, 50));
    EXPECT_EQ(data.Pixels, block);
    EXPECT_EQ(PixelAt(data, 0, 0), PositionColour(100, 100));
}

TEST(CaptureScreen, NoScreenFailsToGrab) {
    // A display that cannot be reached: the screen is 0 x 0 and nothing can be read.
    auto screen = std::make_unique<FakeScreen>(0, 0, PositionColour);
    screen->status = GrabStatus::GrabFailed;
    ScopedScreen scoped(std::move(screen));
    TBDBitmapData data("");
    EXPECT_FALSE(data.CaptureScreen(-1, -1, -1, -1));
    EXPECT_EQ(data.LastError, "截图失败！");
}

} // namespace
