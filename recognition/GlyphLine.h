#pragma once

#include <string>
#include <vector>

#include "recognition/PixelRect.h"

// One character of a line as a recogniser read it.
struct ReadGlyph {
    std::string text; // UTF-8, one character (Tesseract's symbol)
    PixelRect box;    // only roughly where it lies: see GlyphLine
    // The confidence of the word it belongs to, 0 to 100 (Tesseract's confidences of
    // single characters are high whatever they read).
    float confidence = 0;
    bool blankBefore = false; // a blank comes between it and the character before
};

// A line read with its characters. Tesseract's boxes of single characters are rough: a box
// may reach over the next character or the next word, or be much narrower than the glyph;
// the line's box is not.
struct GlyphLine {
    std::string text;     // UTF-8, trimmed
    float confidence = 0; // the line's, 0 to 100
    PixelRect box;
    std::vector<ReadGlyph> glyphs; // in reading order
};

// What a recogniser read in a picture, with the characters of each line.
struct GlyphReading {
    std::vector<GlyphLine> lines; // top to bottom
    int direction = 0;            // as in OcrReading
};
