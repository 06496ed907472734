/*
 * Runs X11ScreenGrabber against Xvfb servers. RootPainter draws a known picture on the root window
 * and ScreenModel records the same pixels. TBDBitmapData::CaptureScreen then grabs through the
 * grabber that a ScopedScreen holds, and MatchesModel compares every pixel of the grab with the
 * model. The fixture repeats each test for several screen widths, once through shared memory and
 * once through XGetImage. Other tests cover a primary RandR monitor away from the origin, 16-bit
 * and 8-bit screens, and a display with no server; failed grabs must leave the expected message in
 * LastError.
 */
#include "CaptureTestSupport.h"
#include "RootPainter.h"

#include "capture/BDBitmapData.h"
#include "capture/X11ScreenGrabber.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <ostream>

#include <random>

namespace {

// What the root window should show: one 0xRRGGBB value per pixel, kept in step with the
// painting.
class ScreenModel {
public:
    // Pixels are kept row by row, with (x, y) at y * width + x, for example (3, 2) at 1283 on a
    // 640-wide screen. Callers must keep every rectangle inside the screen.
    ScreenModel(int width, int height)
        : width_(width), height_(height), rgb_(size_t(width) * height) {}

    void Fill(int x, int y, int w, int h, uint32_t rgb) {
        for (int row = y; row < y + h; ++row)
            for (int column = x; column < x + w; ++column)
                rgb_[size_t(row) * width_ + column] = rgb;
    }
    void Put(int x, int y, int w, int h, const std::vector<uint32_t>& rgb) {
        for (int row = 0; row < h; ++row)
            for (int column = 0; column < w; ++column)
                rgb_[size_t(y + row) * width_ + x + column] = rgb[size_t(row) * w + column];
    }
    Bgr At(int x, int y) const { return FromRgb(rgb_[size_t(y) * width_ + x]); }

private:
    int width_, height_;
    std::vector<uint32_t> rgb_;
};

// Paints the same picture on a 24-bit screen and into the model: a background, single
// pixels in the four corners, overlapping blocks at odd places, a one-pixel column, and a
// block of random pixels that uses every channel value.
void PaintTestPicture(RootPainter& painter, ScreenModel& model, uint32_t seed) {
    const int w = painter.Width(), h = painter.Height();
    auto fill = [&](int x, int y, int fw, int fh, uint32_t rgb) {
        painter.Fill(x, y, fw, fh, rgb);
        model.Fill(x, y, fw, fh, rgb);
    };
    // The seed changes the background: seed 1 gives 0x336698 and seed 2 gives 0x33669B, so a
    // capture of the old picture does not match the new model.
    fill(0, 0, w, h, 0x336699 ^ seed);
    fill(0, 0, 1, 1, 0xFF0000);
    fill(w - 1, 0, 1, 1, 0x00FF00);
    fill(0, h - 1, 1, 1, 0x0000FF);
    fill(w - 1, h - 1, 1, 1, 0xFFFF00);
    fill(13, 7, 101, 53, 0xC08040);
    fill(w - 200, h - 100, 150, 80, 0x10E0A0);
    // Later fills cover earlier ones on both the screen and the model. This grey block overlaps
    // the 0x10E0A0 block by 30 columns and 40 rows, and the column at w / 2 crosses whatever lies
    // in its way.
    fill(w - 230, h - 120, 60, 60, 0x7F7F7F);
    fill(w / 2, 0, 1, h, 0x010203);

    std::mt19937 random(seed);
    const int bw = 97, bh = 61;
    std::vector<uint32_t> block(size_t(bw) * bh);
    // Keeps only the low 24 bits, one random byte per channel.
    for (auto& pixel : block)
        pixel = random() & 0xFFFFFF;
    painter.Put(w / 3, h / 3, bw, bh, block);
    model.Put(w / 3, h / 3, bw, bh, block);
    // Waits for the server to draw everything before the caller grabs.
    painter.Sync();
}

// Compares the capture with the model's rectangle at (x, y), pixel for pixel.
::testing::AssertionResult MatchesModel(const TBDBitmapData& data, const ScreenModel& model, int x,
                                        int y) {
    // The grab's (0, 0) is the model's (x, y). Only the first five mismatches are described,
    // followed by their total.
    int mismatches = 0;
    ::testing::AssertionResult result = ::testing::AssertionFailure();
    for (int row = 0; row < data.Height; ++row) {
        for (int column = 0; column < data.Width; ++column) {
            const Bgr got = PixelAt(data, column, row), want = model.At(x + column, y + row);
            if (got != want && ++mismatches <= 5)
                result << "\n  at " << column << "," << row << ": got "
                       << testing::PrintToString(got) << ", want " << testing::PrintToString(want);
        }
    }
    if (mismatches == 0)
        return ::testing::AssertionSuccess();
    return result << "\n  " << mismatches << " pixels differ";
}

struct ScreenCase {
    int width, height;
    bool sharedMemory;
};

void PrintTo(const ScreenCase& c, std::ostream* os) {
    *os << c.width << "x" << c.height << (c.sharedMemory ? " shared memory" : " XGetImage");
}

// Gives test names such as 1023x700Shm or 1366x768GetImage.
std::string Name(const testing::TestParamInfo<ScreenCase>& info) {
    return std::to_string(info.param.width) + "x" + std::to_string(info.param.height) +
           (info.param.sharedMemory ? "Shm" : "GetImage");
}

class X11Capture : public testing::TestWithParam<ScreenCase> {
protected:
    void SetUp() override {
        const ScreenCase c = GetParam();
        server = std::make_unique<XvfbServer>(c.width, c.height);
        painter = std::make_unique<RootPainter>(server->display());
        model = std::make_unique<ScreenModel>(c.width, c.height);
        auto x11 = std::make_unique<X11ScreenGrabber>(
            server->display(), X11ScreenGrabber::Options{.useSharedMemory = c.sharedMemory});
        // A raw pointer kept before ownership moves into the ScopedScreen; it is valid only while
        // screen lives.
        grabber = x11.get();
        screen = std::make_unique<ScopedScreen>(std::move(x11));
    }
    // The grabber's and the painter's connections close before the Xvfb server is stopped.
    void TearDown() override {
        screen.reset();
        painter.reset();
        server.reset();
    }

    std::unique_ptr<XvfbServer> server;
    std::unique_ptr<RootPainter> painter;
    std::unique_ptr<ScreenModel> model;
    X11ScreenGrabber* grabber = nullptr;
    std::unique_ptr<ScopedScreen> screen;
};

TEST_P(X11Capture, WholeScreenMatchesWhatWasPainted) {
    const ScreenCase c = GetParam();
    ASSERT_TRUE(grabber->IsConnected());
    EXPECT_EQ(grabber->UsesSharedMemory(), c.sharedMemory);
    EXPECT_EQ(ScreenWidth, c.width);
    EXPECT_EQ(ScreenHeight, c.height);

    PaintTestPicture(*painter, *model, 1);
    TBDBitmapData data("");
    // Passing -1 for every argument asks for the whole screen.
    ASSERT_TRUE(data.CaptureScreen(-1, -1, -1, -1)) << data.LastError;
    EXPECT_EQ(data.LastError, "");
    ASSERT_EQ(data.Width, c.width);
    ASSERT_EQ(data.Height, c.height);
    EXPECT_TRUE(MatchesModel(data, *model, 0, 0));
    // The grab really went the requested way (no silent fall-back).
    EXPECT_EQ(grabber->UsesSharedMemory(), c.sharedMemory);
}

TEST_P(X11Capture, RepeatedCapturesSeeTheNewPicture) {
    TBDBitmapData data("");
    PaintTestPicture(*painter, *model, 1);
    ASSERT_TRUE(data.CaptureScreen(-1, -1, -1, -1)) << data.LastError;
    // The buffer of the first full-size grab; the test expects it to be in use again after the
    // smaller grab in between.
    uint8_t* block = data.Pixels;

    // A smaller grab, then the whole screen again with other colours: the kept buffers
    // must follow each size and each picture.
    ASSERT_TRUE(data.CaptureScreen(5, 6, 33, 17)) << data.LastError;
    EXPECT_TRUE(MatchesModel(data, *model, 5, 6));
    PaintTestPicture(*painter, *model, 2);
    ASSERT_TRUE(data.CaptureScreen(-1, -1, -1, -1)) << data.LastError;
    EXPECT_TRUE(MatchesModel(data, *model, 0, 0));
    EXPECT_EQ(data.Pixels, block);
}

TEST_P(X11Capture, ArgumentRulesOnARealScreen) {
    PaintTestPicture(*painter, *model, 3);
    TBDBitmapData data("");
    // From (100, 50) to the bottom-right corner.
    ASSERT_TRUE(data.CaptureScreen(100, 50, 0, 0)) << data.LastError;
    // A width and height of 0 run to the screen's edge, so the grab is 100 columns and 50 rows
    // smaller than the screen.
    EXPECT_EQ(data.Width, ScreenWidth - 100);
    EXPECT_EQ(data.Height, ScreenHeight - 50);
    EXPECT_TRUE(MatchesModel(data, *model, 100, 50));
    // An origin off the screen falls back to 0.
    ASSERT_TRUE(data.CaptureScreen(ScreenWidth, 10, 20, 20)) << data.LastError;
    EXPECT_EQ(data.Width, 20);
    EXPECT_EQ(data.Height, 20);
    // Only x was off the screen; y stays at 10.
    EXPECT_TRUE(MatchesModel(data, *model, 0, 10));
}

TEST_P(X11Capture, RectanglePastTheEdgeFailsToGrab) {
    PaintTestPicture(*painter, *model, 4);
    TBDBitmapData data("");
    // The failing grab must also leave Xlib's error handler as it found it.
    EXPECT_TRUE(KeepsXlibErrorHandler(
        [&] { EXPECT_FALSE(data.CaptureScreen(ScreenWidth - 10, 0, 20, 20)); }));
    EXPECT_EQ(data.LastError, "截图失败！");
    // Width and Height keep the requested 20 x 20 even though the grab failed.
    EXPECT_EQ(data.Width, 20);
    EXPECT_EQ(data.Height, 20);
    // Two rows starting at the last row reach one row past the bottom.
    EXPECT_FALSE(data.CaptureScreen(0, ScreenHeight - 1, 5, 2));
    EXPECT_EQ(data.LastError, "截图失败！");
    // Far beyond what an X request can carry.
    EXPECT_FALSE(data.CaptureScreen(0, 0, 70000, 10));
    // 70000 is more than the 16-bit width field of an X request can hold, and the grab fails with
    // the same message.
    EXPECT_EQ(data.LastError, "截图失败！");

    // The connection is still good.
    ASSERT_TRUE(data.CaptureScreen(ScreenWidth - 10, 0, 10, 20)) << data.LastError;
    // The last ten columns, right up to the edge, still grab and match.
    EXPECT_TRUE(MatchesModel(data, *model, ScreenWidth - 10, 0));
    EXPECT_EQ(grabber->UsesSharedMemory(), GetParam().sharedMemory);
}

// Widths whose rows are not a multiple of 4 bytes (1023: 3 fill bytes, 1366: 2) next to one
// that is, each through shared memory and through XGetImage.
INSTANTIATE_TEST_SUITE_P(Screens, X11Capture,
                         testing::Values(ScreenCase{1023, 700, true}, ScreenCase{1023, 700, false},
                                         ScreenCase{1366, 768, true}, ScreenCase{1366, 768, false},
                                         ScreenCase{640, 480, true}),
                         Name);

TEST(X11CapturePrimary, ScreenIsThePrimaryMonitorWhereverItLies) {
    XvfbServer server(800, 600);
    RootPainter painter(server.display());
    ScreenModel model(800, 600);
    PaintTestPicture(painter, model, 5);
    // Xvfb names no primary monitor: the whole root window is the screen.
    EXPECT_EQ(X11ScreenGrabber(server.display()).PrimaryScreenSize().width, 800);

    // A grabber made before this call sees no primary monitor and reports all 800 columns; only
    // grabbers made after it see the 320 x 240 monitor at (200, 100).
    painter.AddPrimaryMonitor(200, 100, 320, 240);
    ScopedScreen screen(std::make_unique<X11ScreenGrabber>(server.display()));
    EXPECT_EQ(ScreenWidth, 320);
    EXPECT_EQ(ScreenHeight, 240);

    TBDBitmapData data("");
    ASSERT_TRUE(data.CaptureScreen(-1, -1, -1, -1)) << data.LastError;
    ASSERT_EQ(data.Width, 320);
    EXPECT_TRUE(MatchesModel(data, model, 200, 100));
    ASSERT_TRUE(data.CaptureScreen(7, 9, 30, 20)) << data.LastError;
    // Coordinates count from the monitor's corner, so (7, 9) is desktop (207, 109).
    EXPECT_TRUE(MatchesModel(data, model, 207, 109));
    // Past the primary monitor but still on the desktop: the pixels next to it.
    ASSERT_TRUE(data.CaptureScreen(300, 200, 40, 60)) << data.LastError;
    // (300, 200) on the monitor is desktop (500, 300). The 40 x 60 grab ends at (540, 360),
    // outside the 320 x 240 monitor but inside the 800 x 600 desktop.
    EXPECT_TRUE(MatchesModel(data, model, 500, 300));
    // Past the desktop.
    EXPECT_FALSE(data.CaptureScreen(300, 200, 400, 20));
    // Starting at desktop x 500, 400 columns would end at 900, past the 800-wide desktop.
    EXPECT_EQ(data.LastError, "截图失败！");
}

TEST(X11CaptureFormats, SixteenBitScreenWidensToFullColour) {
    XvfbServer server(64, 48, 16);
    RootPainter painter(server.display());
    ASSERT_EQ(painter.Depth(), 16);
    // 5-6-5 pixel values: red, green, blue, white, black, and a middle grey.
    painter.Fill(0, 0, 64, 48, 0x0000);
    painter.Fill(0, 0, 8, 8, 0xF800);
    painter.Fill(8, 0, 8, 8, 0x07E0);
    painter.Fill(16, 0, 8, 8, 0x001F);
    painter.Fill(24, 0, 8, 8, 0xFFFF);
    painter.Fill(32, 0, 8, 8, 0x8410); // 16/31, 32/63, 16/31
    painter.Sync();

    ScopedScreen screen(std::make_unique<X11ScreenGrabber>(server.display()));
    TBDBitmapData data("");
    ASSERT_TRUE(data.CaptureScreen(-1, -1, -1, -1)) << data.LastError;
    EXPECT_EQ(PixelAt(data, 3, 3), FromRgb(0xFF0000));
    EXPECT_EQ(PixelAt(data, 11, 3), FromRgb(0x00FF00));
    EXPECT_EQ(PixelAt(data, 19, 3), FromRgb(0x0000FF));
    EXPECT_EQ(PixelAt(data, 27, 3), FromRgb(0xFFFFFF));
    // Each field is widened to the range 0 to 255: 16 of 31 becomes 132 and 32 of 63 becomes 130.
    EXPECT_EQ(PixelAt(data, 35, 3), (Bgr{132, 130, 132}));
    // The background was filled with 0 first, so points outside the five blocks read black.
    EXPECT_EQ(PixelAt(data, 60, 40), FromRgb(0x000000));
}

TEST(X11CaptureFormats, PaletteScreenCannotBeConverted) {
    XvfbServer server(64, 48, 8);
    ScopedScreen screen(std::make_unique<X11ScreenGrabber>(server.display()));
    TBDBitmapData data("");
    // An 8-bit screen fails at conversion, not at the grab: the message is the other one, and
    // Width is already set to 64.
    EXPECT_FALSE(data.CaptureScreen(-1, -1, -1, -1));
    EXPECT_EQ(data.LastError, "提取数据失败！");
    EXPECT_EQ(data.Width, 64);
}

TEST(X11CaptureNoDisplay, EveryGrabFails) {
    // No server listens on this name, so the grabber starts unconnected, with no shared memory and
    // a 0 x 0 screen.
    auto x11 = std::make_unique<X11ScreenGrabber>(UnusedDisplayName());
    EXPECT_FALSE(x11->IsConnected());
    EXPECT_FALSE(x11->UsesSharedMemory());
    EXPECT_EQ(x11->PrimaryScreenSize().width, 0);
    EXPECT_EQ(x11->PrimaryScreenSize().height, 0);
    ScopedScreen screen(std::move(x11));
    // ScreenWidth follows the grabber that is held, so it reads 0 here.
    EXPECT_EQ(ScreenWidth, 0);
    TBDBitmapData data("");
    EXPECT_FALSE(data.CaptureScreen(-1, -1, -1, -1));
    EXPECT_EQ(data.LastError, "截图失败！");
    EXPECT_FALSE(data.CaptureScreen(0, 0, 10, 10));
    EXPECT_EQ(data.LastError, "截图失败！");
}

} // namespace
