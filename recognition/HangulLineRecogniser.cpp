/*
 * Reads the picture with the Korean recogniser, adds the English reading only when some Korean
 * line needs it, and copies each non-empty merged line into the reading's parallel lists.
 */
#include "recognition/HangulLineRecogniser.h"

#include <algorithm>
#include <vector>

#include "recognition/HangulMerge.h"

OcrReading HangulLineRecogniser::Read(const GrayImage& image, const RecognitionControl& control) {
    GlyphReading read = hangul_.ReadGlyphs(image, control);
    if (std::any_of(read.lines.begin(), read.lines.end(), NeedsLatinReading))
        read.lines = MergeHangulReadings(read.lines, latin_.ReadGlyphs(image, control).lines);
    OcrReading reading;
    reading.direction = read.direction;
    for (GlyphLine& line : read.lines) {
        // Skipping empty lines keeps lines, confidences and boxes index-aligned.
        if (line.text.empty())
            continue;
        reading.lines.push_back(std::move(line.text));
        reading.confidences.push_back(line.confidence);
        reading.boxes.push_back(line.box);
    }
    return reading;
}
