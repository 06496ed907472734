/*
 * Computes the test pattern one pixel at a time and serves it either as a QImage or through a
 * FakeScreen, whose grab number chooses the variant.
 */
#include "support/TestPattern.h"

Bgr PatternPixel(int32_t x, int32_t y, int32_t width, int32_t height, int variant) {
    // Red and blue rise from 60 at the left or top edge towards 195, and a size of zero or less is
    // taken as 1. For example, x = 50 of width 100 gives 60 + 6750 / 100 = 127.
    const int r = 60 + static_cast<int>(int64_t{x} * 135 / (width > 0 ? width : 1));
    const int b = 60 + static_cast<int>(int64_t{y} * 135 / (height > 0 ? height : 1));
    // Green is 100, 130 or 160 as the variant modulo 3 is 0, 1 or 2.
    const int g = 100 + 30 * (variant % 3);
    const uint32_t cell = (static_cast<uint32_t>(x / 4) * 73856093u) ^
                          (static_cast<uint32_t>(y / 4) * 19349663u) ^
                          (static_cast<uint32_t>(variant) * 83492791u);
    // Dividing x and y by 4 gives every pixel of a 4 x 4 cell the same index. That index, mixed
    // with the variant by the three multipliers, picks one of three brightness steps.
    const int texture = static_cast<int>((cell >> 7) % 3) * 50 - 50; // -50, 0 or +50
    // Every channel stays within 10 .. 245.
    return {static_cast<uint8_t>(b + texture), static_cast<uint8_t>(g + texture),
            static_cast<uint8_t>(r + texture)};
}

QImage PatternImage(int32_t width, int32_t height, int variant) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int32_t y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int32_t x = 0; x < width; ++x) {
            const Bgr p = PatternPixel(x, y, width, height, variant);
            // Bgr stores blue first while qRgb takes red, green, blue, so the channels are passed
            // by name.
            line[x] = qRgb(p.r, p.g, p.b);
        }
    }
    return image;
}

std::unique_ptr<FakeScreen> PatternScreen(int32_t width, int32_t height) {
    return std::make_unique<FakeScreen>(width, height,
                                        [width, height](int32_t x, int32_t y, int grab) {
                                            // The size is captured by value because the FakeScreen
                                            // keeps the lambda after this call returns.
                                            return PatternPixel(x, y, width, height, grab);
                                        });
}
