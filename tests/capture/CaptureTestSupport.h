#pragma once

#include "capture/BDBitmapData.h"
#include "capture/ScreenGrabber.h"

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <vector>

struct Bgr {
    uint8_t b = 0, g = 0, r = 0;
    bool operator==(const Bgr&) const = default;
};

// Prints as "(r, g, b)" in failure messages.
void PrintTo(const Bgr& colour, std::ostream* os);

inline Bgr FromRgb(uint32_t rgb) {
    return {static_cast<uint8_t>(rgb), static_cast<uint8_t>(rgb >> 8),
            static_cast<uint8_t>(rgb >> 16)};
}

// The pixel at (x, y), y counted from the top, of a block laid out as TBDBitmapData's.
Bgr PixelAt(const TBDBitmapData& data, int32_t x, int32_t y);
void SetPixel(TBDBitmapData& data, int32_t x, int32_t y, Bgr colour);

// A screen that exists only in memory: every pixel's colour is a function of its position.
// It records each grab it serves.
class FakeScreen : public ScreenGrabber {
public:
    struct Request {
        int32_t x, y, width, height;
        bool operator==(const Request&) const = default;
    };

    FakeScreen(int32_t width, int32_t height, std::function<Bgr(int32_t, int32_t)> colour);

    ScreenSize PrimaryScreenSize() override { return {width_, height_}; }
    GrabStatus Grab(int32_t x, int32_t y, const BgrTarget& target) override;

    std::vector<Request> requests;
    // The answer of every grab; Ok paints the pixels.
    GrabStatus status = GrabStatus::Ok;

private:
    int32_t width_, height_;
    std::function<Bgr(int32_t, int32_t)> colour_;
};

// Makes `grabber` the process's screen grabber and reads the screen size from it, as the
// program does at start; puts back the previous grabber and size when it ends.
class ScopedScreen {
public:
    explicit ScopedScreen(std::unique_ptr<ScreenGrabber> grabber);
    ~ScopedScreen();
    ScopedScreen(const ScopedScreen&) = delete;
    ScopedScreen& operator=(const ScopedScreen&) = delete;

private:
    std::unique_ptr<ScreenGrabber> previous_;
    int32_t previousWidth_, previousHeight_;
};
