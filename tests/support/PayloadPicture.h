#pragma once

// The image payload as a picture, and how closely it shows a region of the screen.

#include <QImage>

#include <string>

// Base64 text (CR LF line breaks allowed) -> JPEG file -> RGB888 picture, by libjpeg.
// A null image when either step fails; `error` then tells why.
QImage DecodePayload(const std::string& base64, std::string* error = nullptr);

// Mean absolute difference per channel between `decoded` and the rectangle of `source`
// at (left, top) of the same size; 255 when that rectangle reaches outside `source`.
double MeanDifference(const QImage& decoded, const QImage& source, int left, int top);
