#include "capture/SelectionEncoder.h"

#include "base/Base64.h"
#include "capture/BDBitmapData.h"
#include "capture/JpegEncoder.h"

namespace {

bool LiesInside(const TBDBitmapData& capture, int32_t left, int32_t top, int32_t right,
                int32_t bottom) {
    return capture.Pixels != nullptr && left >= 0 && top >= 0 && left < right && top < bottom &&
           right <= capture.Width && bottom <= capture.Height;
}

std::string Describe(const TBDBitmapData& capture, int32_t left, int32_t top, int32_t right,
                     int32_t bottom) {
    return "The selection (" + std::to_string(left) + ", " + std::to_string(top) + ") to (" +
           std::to_string(right) + ", " + std::to_string(bottom) +
           ") is empty or does not lie inside the " + std::to_string(capture.Width) + " x " +
           std::to_string(capture.Height) + " capture";
}

} // namespace

std::string EncodeSelectionPayload(const TBDBitmapData& capture, int32_t left, int32_t top,
                                   int32_t right, int32_t bottom) {
    if (!LiesInside(capture, left, top, right, bottom))
        throw CodecError(Describe(capture, left, top, right, bottom));

    // The block is bottom-up: the selection's top row is block row Height - 1 - top, and
    // each next row of the selection lies one stride lower in memory.
    const ptrdiff_t stride = capture.RowStride;
    BgrRows rows;
    rows.topRow = capture.Pixels + (capture.Height - 1 - top) * stride + ptrdiff_t{left} * 3;
    rows.rowStep = -stride;
    rows.width = right - left;
    rows.height = bottom - top;

    thread_local JpegEncoder encoder;
    return Base64Encode(encoder.Encode(rows));
}
