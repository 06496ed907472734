#pragma once

#include <vector>

#include "recognition/GlyphLine.h"

// Korean lines hold Latin words (commands, product names, options), often with no blank
// before the Hangul that follows them ("update를"). Tesseract's Korean model reads Latin
// letters as digits, brackets and jamo; with English beside it, Tesseract chooses one model
// per word, so a word of both scripts loses one of them, and now and then a word of Hangul
// goes to English as Latin junk. So a Korean line is read by the Korean model and the
// English model each alone, and put together from both: the Hangul syllables of the Korean
// reading, and the English reading's characters where the Korean model saw something else.
//
// The boxes of single characters are rough (GlyphLine), so the rules go by overlaps:
//  - every Hangul syllable of the Korean reading is kept, but one that stands alone amid
//    Latin letters of its word (two Latin letters read as a syllable);
//  - so is a mark of the Korean reading that closes a word after a syllable or opens one
//    before a syllable ("다." "호," "“일"): the Korean model reads the punctuation of
//    Hangul well, and the English one's boxes there run into the syllable beside it;
//  - a character of the English reading is kept where the Korean reading has a character
//    it does not keep (a Latin letter read as a digit, a bracket or jamo), less than half
//    of it over kept syllables (the English model reads a syllable as one or two Latin
//    letters, or its last stroke as "|" or "]"), and over no kept mark.
// The two sequences are interleaved by position, each in its own order. A blank stands
// where the reading of both characters had one between them; between characters of
// different readings, where the English reading has them in two words (the Korean one's
// where the English one has no character at either place).

// Whether the Korean model's line holds anything but Hangul syllables and punctuation,
// which the English model reads better: when it does not, the line needs no English
// reading.
bool NeedsLatinReading(const GlyphLine& korean);

// One line put together from its Korean and English readings (both of the same picture);
// its confidence is the mean of the characters kept (each with its word's) whose words
// were mostly kept (of all kept where none was), its box the Korean line's.
GlyphLine MergeHangulLine(const GlyphLine& korean, const GlyphLine& latin);

// The lines of the Korean reading, each merged with the English line that overlaps it
// most in height (as it is when there is none), and the English lines that overlap no
// Korean line, in order from the top.
std::vector<GlyphLine> MergeHangulReadings(const std::vector<GlyphLine>& korean,
                                           const std::vector<GlyphLine>& latin);
