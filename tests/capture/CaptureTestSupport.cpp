/*
 * Reads and writes one pixel of a bottom-up, three-byte BGR capture block, turning a y counted
 * from the top into stored row Height - 1 - y.
 */
#include "CaptureTestSupport.h"

#include <cstddef>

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
