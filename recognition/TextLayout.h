#pragma once

#include <vector>

#include "recognition/ImageDecoder.h"
#include "recognition/PixelRect.h"

// Some lines of a block, recognised on their own.
struct TextStrip {
    PixelRect area;
    // The lines look like Latin script: most of their ink lies in a band about half as
    // high as the line (between the x-height and the baseline), where Chinese characters
    // fill the whole height. Only a hint: it decides which model reads first.
    bool latinLooking = false;
};

// A run of text lines that is recognised as one uniform block, cut between its lines into
// strips that can be recognised each on its own (and at the same time).
struct TextBlock {
    PixelRect area;
    int lineHeight = 0; // the median height of its lines, in pixels
    int lines = 0;
    std::vector<TextStrip> strips; // top to bottom, covering the block's lines
};

// How the text of a screen region is laid out.
struct TextLayout {
    int lineHeight = 0;            // the median height of the text lines, 0 without text
    bool columns = false;          // several columns of text side by side were found
    std::vector<TextBlock> blocks; // in reading order
};

// Finds the blocks of a picture of dark text on a light background, the way a screen
// shows text: lines are told apart by the blank rows between them; the region is split
// into columns only where a tall blank gutter separates wide columns of several lines
// each (prose set in columns, not the fields of a table or of terminal output, whose
// lines are read across); and at blank bands of a line's height or more, so that
// columns below a heading are found too. Blocks come in reading order: top to bottom,
// and within a band of columns, column by column from the left.
TextLayout AnalyseTextLayout(const GrayImage& image);

// A strip holds at most this many lines.
constexpr int kLinesPerStrip = 6;
// Screens do not show lines of text higher than this many pixels: what looks like such a
// line is a picture, a pattern or noise. A block of them is cut into tiles of at most
// kTileSide pixels a side, so that the engine, which cannot be stopped while it lays out
// a picture, is never handed much of it at once.
constexpr int kMaxLineHeight = 200;
constexpr int kTileSide = 512;
