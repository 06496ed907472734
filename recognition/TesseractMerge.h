#pragma once

#include <string>
#include <string_view>

// The PP-OCR model reads the characters of a line better than Tesseract but places blanks
// worse: it drops most blanks between Latin words and between Latin and Chinese text. Now
// and then it also drops one ideograph of a line. Tesseract sees blanks as gaps between
// words and places them well. The two readings are aligned character by character (blanks
// left out, full-width forms counted as ASCII); the result is the model's text with
//  - Tesseract's blanks wherever the two agree on the characters on both sides of a place
//    (elsewhere the model's own blanks stay), and
//  - the one Han character that Tesseract read between two characters on which both agree,
//    where the model read nothing between them.
// Both texts are UTF-8; bytes that are not well-formed UTF-8 count as characters of their
// own. Full-width forms come back in ASCII (WithAsciiForms).
std::string MergeWithTesseract(std::string_view modelText, std::string_view tesseractText);

// The text with the full-width forms of ASCII characters (U+FF01 to U+FF5E) and the
// ideographic space written as ASCII. The model writes some marks full-width where
// Tesseract writes them in ASCII, and the other way round; the punctuation rule chooses
// the form of each mark by its context afterwards.
std::string WithAsciiForms(std::string_view text);
