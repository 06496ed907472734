#include "CaptureTestSupport.h"

#include <ostream>

void PrintTo(const Bgr& colour, std::ostream* os) {
    *os << "(r " << int(colour.r) << ", g " << int(colour.g) << ", b " << int(colour.b) << ")";
}

Bgr PixelAt(const TBDBitmapData& data, int32_t x, int32_t y) {
    const uint8_t* at = data.Pixels + ptrdiff_t(data.Height - 1 - y) * data.RowStride + 3 * x;
    return {at[0], at[1], at[2]};
}

void SetPixel(TBDBitmapData& data, int32_t x, int32_t y, Bgr colour) {
    uint8_t* at = data.Pixels + ptrdiff_t(data.Height - 1 - y) * data.RowStride + 3 * x;
    at[0] = colour.b;
    at[1] = colour.g;
    at[2] = colour.r;
}

FakeScreen::FakeScreen(int32_t width, int32_t height, std::function<Bgr(int32_t, int32_t)> colour)
    : width_(width), height_(height), colour_(std::move(colour)) {}

GrabStatus FakeScreen::Grab(int32_t x, int32_t y, const BgrTarget& target) {
    requests.push_back({x, y, target.width, target.height});
    if (status != GrabStatus::Ok)
        return status;
    for (int32_t row = 0; row < target.height; ++row) {
        uint8_t* line = target.pixels + ptrdiff_t(target.height - 1 - row) * target.stride;
        for (int32_t column = 0; column < target.width; ++column) {
            const Bgr c = colour_(x + column, y + row);
            line[3 * column + 0] = c.b;
            line[3 * column + 1] = c.g;
            line[3 * column + 2] = c.r;
        }
    }
    return GrabStatus::Ok;
}

ScopedScreen::ScopedScreen(std::unique_ptr<ScreenGrabber> grabber)
    : previous_(ScreenGrabber::SetCurrent(std::move(grabber))), previousWidth_(ScreenWidth),
      previousHeight_(ScreenHeight) {
    InitScreenMetrics();
}

ScopedScreen::~ScopedScreen() {
    ScreenGrabber::SetCurrent(std::move(previous_));
    ScreenWidth = previousWidth_;
    ScreenHeight = previousHeight_;
}
