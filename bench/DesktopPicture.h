#pragma once

// A made-up desktop for the benchmarks: a gradient background, windows with title bars and
// lines of small dark glyphs on white, and a smooth picture. JPEG time depends on the
// content, and a screen of text is what the program mostly sees; a flat colour would
// flatter the codec.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

// 0xRRGGBB values, top-down rows.
inline std::vector<uint32_t> MakeDesktopPicture(int width, int height) {
    std::vector<uint32_t> rgb(size_t(width) * height);
    auto put = [&](int x, int y, uint32_t colour) {
        if (x >= 0 && y >= 0 && x < width && y < height)
            rgb[size_t(y) * width + x] = colour;
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            rgb[size_t(y) * width + x] = uint32_t(30 + 40 * y / height) << 16 |
                                         uint32_t(60 + 60 * y / height) << 8 |
                                         uint32_t(120 + 100 * x / width);

    std::mt19937 random(1080);
    // Windows: each a fraction of the screen, so both sizes look alike.
    const double windows[][4] = {{0.02, 0.03, 0.55, 0.60},
                                 {0.40, 0.10, 0.57, 0.55},
                                 {0.10, 0.55, 0.45, 0.40},
                                 {0.60, 0.62, 0.38, 0.35}};
    for (const auto& w : windows) {
        const int left = int(w[0] * width), top = int(w[1] * height);
        const int right = std::min(width, left + int(w[2] * width));
        const int bottom = std::min(height, top + int(w[3] * height));
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x)
                put(x, y, y < top + 28 ? 0x3C6EB4 : 0xFFFFFF);
        // Lines of glyphs: 8 x 13 cells, dark strokes in a 6 x 10 box, some spaces.
        for (int line = top + 40; line + 13 < bottom; line += 18) {
            const int length = int(random() % unsigned(std::max(1, right - left - 24)));
            for (int cell = left + 10; cell + 8 < left + 10 + length; cell += 8) {
                if (random() % 7 == 0)
                    continue;
                for (int gy = 0; gy < 10; ++gy)
                    for (int gx = 0; gx < 6; ++gx)
                        if (random() % 4 == 0)
                            put(cell + gx, line + gy, 0x202020 + (random() % 3) * 0x101010);
            }
        }
    }
    // A smooth picture in the last window.
    const int pl = int(0.62 * width), pt = int(0.68 * height);
    const int pr = int(0.96 * width), pb = int(0.95 * height);
    for (int y = pt; y < pb; ++y) {
        for (int x = pl; x < pr; ++x) {
            const double u = double(x - pl) / (pr - pl), v = double(y - pt) / (pb - pt);
            const auto channel = [](double value) {
                return uint32_t(std::clamp(value, 0.0, 1.0) * 255.0);
            };
            put(x, y,
                channel(0.5 + 0.5 * std::sin(9 * u + 3 * v)) << 16 |
                    channel(0.5 + 0.4 * std::cos(7 * v - 2 * u)) << 8 | channel(u * v));
        }
    }
    return rgb;
}
