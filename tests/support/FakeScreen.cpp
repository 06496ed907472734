/*
 * Implements the in-memory screen: each grab records its request, runs the hook, then fills the
 * caller's bottom-up BGR block from the colour function.
 */
#include "support/FakeScreen.h"

#include <cstddef>
#include <ostream>
#include <utility>

// int() makes each byte print as a number instead of a character.
void PrintTo(const Bgr& colour, std::ostream* os) {
    *os << "(r " << int(colour.r) << ", g " << int(colour.g) << ", b " << int(colour.b) << ")";
}

FakeScreen::FakeScreen(int32_t width, int32_t height, Colour colour)
    : desktop{width, height}, width_(width), height_(height), colour_(std::move(colour)) {}

FakeScreen::FakeScreen(int32_t width, int32_t height,
                       const std::function<Bgr(int32_t, int32_t)>& colour)
    : FakeScreen(width, height, [colour](int32_t x, int32_t y, int) { return colour(x, y); }) {}

GrabStatus FakeScreen::Grab(int32_t x, int32_t y, const BgrTarget& target) {
    // Taken before the push, so the first grab is number 0.
    const int grab = Grabs();
    requests.push_back({x, y, target.width, target.height});
    // The hook and the record come before the status check, so failed grabs are seen too.
    if (onGrab)
        onGrab();
    if (status != GrabStatus::Ok)
        return status;
    // 64-bit sums so that a large x plus width cannot overflow. With a desktop 100 wide, x 90 and
    // width 20 reach 110 > 100 and fail.
    if (target.width < 1 || target.height < 1 || x < 0 || y < 0 ||
        int64_t{x} + target.width > desktop.width || int64_t{y} + target.height > desktop.height)
        return GrabStatus::GrabFailed;
    for (int32_t row = 0; row < target.height; ++row) {
        // Bottom-up: the first row in the block is the rectangle's last.
        uint8_t* line = target.pixels + ptrdiff_t{target.height - 1 - row} * target.stride;
        for (int32_t column = 0; column < target.width; ++column) {
            const Bgr c = colour_(x + column, y + row, grab);
            // Bytes are stored blue, green, red, in the Bgr order.
            line[3 * column + 0] = c.b;
            line[3 * column + 1] = c.g;
            line[3 * column + 2] = c.r;
        }
    }
    return GrabStatus::Ok;
}
