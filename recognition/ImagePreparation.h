#pragma once

#include "recognition/ImageDecoder.h"
#include "recognition/TextLayout.h"

// The engine reads dark text on a light background best, with lines of about
// kReadableLineHeight pixels or more; screens show much smaller text, and light text on
// dark backgrounds (terminals, dark themes). These bring a picture to what suits it.

// Lines lower than this (from the top of the tallest glyph to the bottom of the lowest,
// in pixels) are enlarged before recognition.
constexpr int kReadableLineHeight = 30;
// ...to about this height.
constexpr int kEnlargedLineHeight = 40;
// No picture is enlarged more than this, nor beyond kMaxEnlargedSide pixels a side.
constexpr double kMaxEnlargement = 4.0;
constexpr int kMaxEnlargedSide = 12000;

// True when most of the picture is darker than mid-grey: light text on a dark background.
bool HasDarkBackground(const GrayImage& image);

// Turns light on dark into dark on light.
void Invert(GrayImage& image);

// The factor by which a picture whose lines are `lineHeight` pixels high is enlarged:
// 1 for lines of kReadableLineHeight or more (and for no lines at all).
double EnlargementFor(int lineHeight);

// The part of the picture within `area` (which lies within the picture), enlarged by
// `factor` (bilinear), no side beyond kMaxEnlargedSide.
GrayImage CropEnlarged(const GrayImage& image, const PixelRect& area, double factor);
