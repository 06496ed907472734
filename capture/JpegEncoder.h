#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

// Rows of blue-green-red pixels handed to the JPEG encoder: `topRow` is the picture's top
// row, and each next row lies `rowStep` bytes further (negative for a bottom-up block).
struct BgrRows {
    const uint8_t* topRow = nullptr;
    ptrdiff_t rowStep = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// Compresses pictures as baseline JFIF files with libjpeg-turbo: its defaults, then quality
// 95 with forced baseline and the floating-point forward DCT, the rows read as they lie
// (blue, green, red), so the file has the screen's true colours. That gives JFIF 1.01 with
// density 1 × 1 and no unit, 4:2:0 chroma, the standard quantisation tables scaled for
// quality 95 and the standard Huffman tables.
//
// One encoder keeps its codec state and its output buffer across calls, so a repeated
// encoding of a large picture does not pay for fresh memory each time.
class JpegEncoder {
public:
    JpegEncoder();
    ~JpegEncoder();
    JpegEncoder(const JpegEncoder&) = delete;
    JpegEncoder& operator=(const JpegEncoder&) = delete;

    // The whole file, from SOI to EOI. The bytes stay valid until the next call. Throws
    // CodecError with the codec's message when it refuses the picture (for example an empty
    // one, or a side longer than 65500 pixels) or runs out of memory; the encoder stays
    // usable afterwards.
    std::span<const uint8_t> Encode(const BgrRows& rows);

    // The libjpeg state, defined in the .cpp so that jpeglib.h stays there.
    struct Codec;

private:
    std::unique_ptr<Codec> codec_;
};
