#pragma once

// Pictures of text for the recogniser's tests, the provider's tests and the benchmarks,
// drawn with Qt (they need a QGuiApplication). Failures throw std::runtime_error.

#include <string>
#include <vector>

#include <QString>

#include "recognition/ImageDecoder.h"

// A white picture with the lines drawn in black at 24 px in Noto Sans CJK SC, one below
// the other, encoded in `format` ("JPG" at quality 95, "PNG" or "BMP"). Needs a
// QGuiApplication. Width and height of 0 fit the picture to the text.
std::string TextPicture(const std::vector<QString>& lines, const char* format = "JPG",
                        int width = 0, int height = 0);

// How ScreenPicture draws text.
struct TextStyle {
    QString family = "DejaVu Sans";
    int pixelSize = 16;
    bool dark = false;   // light text on a dark background
    int lineSpacing = 0; // 0: 1.5 times the pixel size
};

// Text as a screen shows it, in grey: columns side by side (each a list of lines),
// `gutter` pixels apart, with a margin of 12 pixels. Needs a QGuiApplication.
GrayImage ScreenPicture(const std::vector<std::vector<QString>>& columns, const TextStyle& style,
                        int gutter = 48);

// A picture of grey noise, in `format`.
std::string NoisePicture(int width, int height, const char* format = "PNG");

// A blank picture of the given size, in `format`.
std::string BlankPicture(int width, int height, const char* format = "JPG");
