#include "capture/PixelConversion.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define OCRSNAP_HAVE_SSSE3_PATH 1
#endif

namespace {

// One 8-bit channel of a pixel value: its mask shifted down, then widened to 0–255.
class Channel {
public:
    explicit Channel(uint32_t mask)
        : shift_(mask ? std::countr_zero(mask) : 0), max_(mask ? mask >> shift_ : 0) {}

    // A channel must be one run of 1 to 16 bits.
    bool Valid() const { return max_ != 0 && max_ <= 0xFFFF && (max_ & (max_ + 1)) == 0; }

    uint8_t Read(uint32_t pixel) const {
        const uint32_t value = (pixel >> shift_) & max_;
        return static_cast<uint8_t>((value * 255 + max_ / 2) / max_);
    }

private:
    int shift_;
    uint32_t max_;
};

bool IsPlainBgrx(const PixelFormat& format) {
    return format.bitsPerPixel == 32 &&
           format.leastSignificantByteFirst == (std::endian::native == std::endian::little) &&
           format.redMask == 0xFF0000 && format.greenMask == 0x00FF00 &&
           format.blueMask == 0x0000FF && std::endian::native == std::endian::little;
}

// Blue, green, red, unused -> blue, green, red. Four pixels at a time become three 32-bit
// words, which the compiler turns into shifts and ors on registers instead of byte moves.
void ConvertBgrxRow(const uint8_t* source, uint8_t* target, int32_t width) {
    int32_t x = 0;
    for (; x + 4 <= width; x += 4) {
        uint32_t p[4];
        std::memcpy(p, source + 4 * x, sizeof p);
        const uint32_t words[3] = {
            (p[0] & 0xFFFFFF) | (p[1] << 24),
            ((p[1] >> 8) & 0xFFFF) | (p[2] << 16),
            ((p[2] >> 16) & 0xFF) | (p[3] << 8),
        };
        std::memcpy(target + 3 * x, words, sizeof words);
    }
    for (; x < width; ++x) {
        target[3 * x + 0] = source[4 * x + 0];
        target[3 * x + 1] = source[4 * x + 1];
        target[3 * x + 2] = source[4 * x + 2];
    }
}

#ifdef OCRSNAP_HAVE_SSSE3_PATH
// Sixteen pixels at a time: each 16-byte load of four pixels loses its unused bytes in one
// byte shuffle, and the four 12-byte results are joined into three 16-byte stores. SSSE3
// is not part of the x86-64 baseline, so this is chosen at run time.
__attribute__((target("ssse3"))) void ConvertBgrxRowSsse3(const uint8_t* source, uint8_t* target,
                                                          int32_t width) {
    const __m128i drop = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    int32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const auto* in = reinterpret_cast<const __m128i*>(source + 4 * x);
        const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(in + 0), drop);
        const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(in + 1), drop);
        const __m128i c = _mm_shuffle_epi8(_mm_loadu_si128(in + 2), drop);
        const __m128i d = _mm_shuffle_epi8(_mm_loadu_si128(in + 3), drop);
        auto* out = reinterpret_cast<__m128i*>(target + 3 * x);
        _mm_storeu_si128(out + 0, _mm_or_si128(a, _mm_slli_si128(b, 12)));
        _mm_storeu_si128(out + 1, _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
        _mm_storeu_si128(out + 2, _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(d, 4)));
    }
    ConvertBgrxRow(source + 4 * x, target + 3 * x, width - x);
}

bool HasSsse3() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}
#endif

uint32_t ReadPixel(const uint8_t* at, int bytes, bool lsbFirst) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        const uint32_t byte = at[lsbFirst ? i : bytes - 1 - i];
        value |= byte << (8 * i);
    }
    return value;
}

void ConvertAnyRow(const uint8_t* source, uint8_t* target, int32_t width, int bytesPerPixel,
                   const PixelFormat& format, const Channel& red, const Channel& green,
                   const Channel& blue) {
    for (int32_t x = 0; x < width; ++x) {
        const uint32_t pixel = ReadPixel(source + static_cast<ptrdiff_t>(x) * bytesPerPixel,
                                         bytesPerPixel, format.leastSignificantByteFirst);
        target[3 * x + 0] = blue.Read(pixel);
        target[3 * x + 1] = green.Read(pixel);
        target[3 * x + 2] = red.Read(pixel);
    }
}

uint8_t* TargetRowFor(const BgrTarget& target, int32_t sourceRow) {
    // The first row of the target is the bottom row of the picture.
    return target.pixels + static_cast<ptrdiff_t>(target.height - 1 - sourceRow) * target.stride;
}

} // namespace

bool ConvertScreenRowsToBgr(const uint8_t* source, ptrdiff_t sourceStride,
                            const PixelFormat& format, const BgrTarget& target) {
    if (IsPlainBgrx(format)) {
        auto convertRow = ConvertBgrxRow;
#ifdef OCRSNAP_HAVE_SSSE3_PATH
        if (HasSsse3())
            convertRow = ConvertBgrxRowSsse3;
#endif
        for (int32_t row = 0; row < target.height; ++row)
            convertRow(source + row * sourceStride, TargetRowFor(target, row), target.width);
        return true;
    }
    const int bpp = format.bitsPerPixel;
    if (bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        return false;
    const Channel red(format.redMask), green(format.greenMask), blue(format.blueMask);
    if (!red.Valid() || !green.Valid() || !blue.Valid())
        return false;
    for (int32_t row = 0; row < target.height; ++row)
        ConvertAnyRow(source + row * sourceStride, TargetRowFor(target, row), target.width, bpp / 8,
                      format, red, green, blue);
    return true;
}
