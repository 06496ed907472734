#pragma once

#include "capture/ScreenGrabber.h"

#include <cstddef>
#include <cstdint>

// How a screen image stores one pixel: its size, the order of its bytes and where the
// three colour channels lie in the pixel value.
struct PixelFormat {
    int bitsPerPixel = 32;
    // True when the lowest byte of a pixel value comes first in memory.
    bool leastSignificantByteFirst = true;
    uint32_t redMask = 0xFF0000;
    uint32_t greenMask = 0x00FF00;
    uint32_t blueMask = 0x0000FF;
};

// Turns a top-down screen image of target.width × target.height pixels, rows `sourceStride`
// bytes apart, into the bottom-up blue-green-red rows of the target. Channels narrower than
// 8 bits are widened to the full 0–255 range. The usual 32-bit format (blue, green, red and
// an unused byte) takes a fast path. Returns false, with the target untouched, for formats
// it cannot read: sizes other than 8, 16, 24 or 32 bits, or a missing or too wide channel.
bool ConvertScreenRowsToBgr(const uint8_t* source, ptrdiff_t sourceStride,
                            const PixelFormat& format, const BgrTarget& target);
