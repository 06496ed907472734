/*
 * Turns a base64 JPEG payload back into a picture and measures how far it is from a region of the
 * source image.
 */
#include "support/PayloadPicture.h"

#include "support/TestJpeg.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

QImage DecodePayload(const std::string& base64, std::string* error) {
    // Failures give a null QImage, with the reason written to `error` when a pointer is given.
    auto fail = [error](const std::string& why) {
        if (error)
            *error = why;
        return QImage();
    };
    const DecodedJpeg jpeg = DecodePayloadJpeg(base64);
    if (!jpeg.ok)
        return fail(jpeg.error);
    QImage image(jpeg.width, jpeg.height, QImage::Format_RGB888);
    for (int y = 0; y < jpeg.height; ++y)
        std::memcpy(image.scanLine(y), jpeg.At(0, y), size_t(jpeg.width) * 3);
    return image;
}

// Mean absolute difference per colour channel, from 0 to 255. Example: a single pixel (10,20,30)
// against (13,20,27) gives 6 over 3 channels, 2.0.
double MeanDifference(const QImage& decoded, const QImage& source, int left, int top) {
    double total = 0;
    int64_t count = 0;
    for (int y = 0; y < decoded.height(); ++y) {
        for (int x = 0; x < decoded.width(); ++x) {
            const int sx = left + x;
            const int sy = top + y;
            if (sx < 0 || sy < 0 || sx >= source.width() || sy >= source.height())
                return 255; // a crop that reaches outside the source cannot match
            const QRgb a = decoded.pixel(x, y);
            const QRgb b = source.pixel(sx, sy);
            total += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                     std::abs(qBlue(a) - qBlue(b));
            count += 3;
        }
    }
    // An empty decoded picture gives the worst score, 255, the same as a crop that reaches outside
    // the source.
    return count ? total / static_cast<double>(count) : 255;
}
