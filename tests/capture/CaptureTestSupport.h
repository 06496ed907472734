#pragma once

// Pixels of a capture buffer by position, for the capture tests; the fake screen and the
// grabber guard they use are shared (support/FakeScreen.h, support/ScopedScreen.h).

#include "capture/BDBitmapData.h"
#include "support/FakeScreen.h"
#include "support/ScopedScreen.h"

#include <cstdint>

// The pixel at (x, y), y counted from the top, of a block laid out as TBDBitmapData's.
Bgr PixelAt(const TBDBitmapData& data, int32_t x, int32_t y);
void SetPixel(TBDBitmapData& data, int32_t x, int32_t y, Bgr colour);
