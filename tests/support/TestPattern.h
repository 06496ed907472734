#pragma once

#include "support/FakeScreen.h"

#include <QImage>

#include <cstdint>
#include <memory>

// The test screen: a smooth colour gradient (red grows to the right, blue downwards) with a
// texture of 4 x 4 cells that only changes the brightness. The texture makes a crop that is
// off by one pixel differ clearly; the gradient tells red from blue. Each variant has a
// texture and a green of its own.
Bgr PatternPixel(int32_t x, int32_t y, int32_t width, int32_t height, int variant = 0);
QImage PatternImage(int32_t width, int32_t height, int variant = 0);

// A fake primary screen of this size that serves the pattern, the next variant at each
// grab (variant n at grab n), so that every show of the overlay gets a different picture.
std::unique_ptr<FakeScreen> PatternScreen(int32_t width, int32_t height);
