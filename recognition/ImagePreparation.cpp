/*
 * Prepares grey pictures for recognition: it tells a mostly dark picture so the caller can invert
 * it, picks an enlargement factor from the line height, and crops an area while scaling it
 * bilinearly; the functions share no state.
 */
#include "recognition/ImagePreparation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

bool HasDarkBackground(const GrayImage& image) {
    std::array<std::size_t, 256> histogram{};
    for (const unsigned char value : image.pixels)
        ++histogram[value];
    std::size_t dark = 0;
    for (int value = 0; value < 128; ++value)
        dark += histogram[static_cast<std::size_t>(value)];
    // Strictly more than half must lie below 128; an empty picture gives false.
    return 2 * dark > image.pixels.size();
}

void Invert(GrayImage& image) {
    for (unsigned char& value : image.pixels)
        value = static_cast<unsigned char>(255 - value);
}

double EnlargementFor(int lineHeight) {
    if (lineHeight <= 0 || lineHeight >= kReadableLineHeight)
        return 1.0;
    return std::min(kMaxEnlargement, static_cast<double>(kEnlargedLineHeight) / lineHeight);
}

GrayImage CropEnlarged(const GrayImage& image, const PixelRect& area, double factor) {
    factor = std::clamp(factor, 1.0, kMaxEnlargement);
    // An area 5000 wide with factor 4 drops to 12000/5000 = 2.4, since 4 would make it 20000 wide.
    factor = std::min({factor, static_cast<double>(kMaxEnlargedSide) / area.width,
                       static_cast<double>(kMaxEnlargedSide) / area.height});
    // An area wider than kMaxEnlargedSide would give a factor below 1, so the crop is never
    // shrunk.
    factor = std::max(factor, 1.0);
    GrayImage out;
    out.width = std::max(1, static_cast<int>(std::lround(area.width * factor)));
    out.height = std::max(1, static_cast<int>(std::lround(area.height * factor)));
    out.pixels.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
    // Clamping makes the x+1 and y+1 neighbours at the right and bottom edges repeat the last
    // pixel instead of reading outside the area.
    const auto at = [&](int x, int y) {
        x = std::clamp(x, 0, area.width - 1) + area.x;
        y = std::clamp(y, 0, area.height - 1) + area.y;
        return static_cast<int>(
            image.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) +
                         static_cast<std::size_t>(x)]);
    };
    // Each output pixel samples the source at its centre, between the four nearest pixels.
    const double stepX = static_cast<double>(area.width) / out.width;
    const double stepY = static_cast<double>(area.height) / out.height;
    std::vector<int> x0(static_cast<std::size_t>(out.width));
    std::vector<int> wx(static_cast<std::size_t>(out.width));
    for (int x = 0; x < out.width; ++x) {
        // Maps output pixel centres onto source pixel centres; with factor 2, x=1 gives 0.25, so
        // x0 is 0 with weight 64 of 256.
        const double sx = std::max(0.0, (x + 0.5) * stepX - 0.5);
        x0[static_cast<std::size_t>(x)] = static_cast<int>(sx);
        wx[static_cast<std::size_t>(x)] = static_cast<int>((sx - std::floor(sx)) * 256);
    }
    for (int y = 0; y < out.height; ++y) {
        const double sy = std::max(0.0, (y + 0.5) * stepY - 0.5);
        const int y0 = static_cast<int>(sy);
        const int wy = static_cast<int>((sy - std::floor(sy)) * 256);
        unsigned char* row =
            out.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(out.width);
        for (int x = 0; x < out.width; ++x) {
            const int ax = x0[static_cast<std::size_t>(x)];
            const int fx = wx[static_cast<std::size_t>(x)];
            const int top = at(ax, y0) * (256 - fx) + at(ax + 1, y0) * fx;
            const int bottom = at(ax, y0 + 1) * (256 - fx) + at(ax + 1, y0 + 1) * fx;
            // Both weights are out of 256, so the sum is scaled by 65536; adding 32768 rounds and
            // the shift divides.
            row[x] = static_cast<unsigned char>((top * (256 - wy) + bottom * wy + 32768) >> 16);
        }
    }
    return out;
}
