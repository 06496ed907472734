#pragma once

#include "capture/ScreenGrabber.h"

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <vector>

// One pixel as a capture holds it: blue, green, red.
struct Bgr {
    uint8_t b = 0, g = 0, r = 0;
    bool operator==(const Bgr&) const = default;
};

// Prints as "(r …, g …, b …)" in failure messages.
void PrintTo(const Bgr& colour, std::ostream* os);

inline Bgr FromRgb(uint32_t rgb) {
    return {static_cast<uint8_t>(rgb), static_cast<uint8_t>(rgb >> 8),
            static_cast<uint8_t>(rgb >> 16)};
}

// A screen that exists only in memory, for the tests of everything above the grabber: the
// colour of every pixel is a function of its position and of the number of the grab (0 for
// the first), so that each show of the overlay can get a picture of its own. It records
// every grab it is asked for, and refuses as the interface says: an empty rectangle, or
// one that reaches outside the desktop.
class FakeScreen : public ScreenGrabber {
public:
    using Colour = std::function<Bgr(int32_t x, int32_t y, int grab)>;
    struct Request {
        int32_t x, y, width, height;
        bool operator==(const Request&) const = default;
    };

    FakeScreen(int32_t width, int32_t height, Colour colour);
    // The same picture at every grab.
    FakeScreen(int32_t width, int32_t height, const std::function<Bgr(int32_t, int32_t)>& colour);

    ScreenSize PrimaryScreenSize() override { return {width_, height_}; }
    GrabStatus Grab(int32_t x, int32_t y, const BgrTarget& target) override;

    // The grabs asked for, in order, whatever their outcome.
    std::vector<Request> requests;
    int Grabs() const { return static_cast<int>(requests.size()); }

    // What a grab may read, from the primary screen's top-left corner: the primary screen,
    // unless the test puts it on a larger desktop.
    ScreenSize desktop;
    // Makes every grab fail this way; Ok serves the pixels.
    GrabStatus status = GrabStatus::Ok;
    // Runs at each grab before it is answered, for instance to note what was shown then.
    std::function<void()> onGrab;

private:
    int32_t width_, height_;
    Colour colour_;
};
