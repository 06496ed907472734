#pragma once

#include <string>
#include <string_view>

// The PP-OCR model reads the characters of a line better than Tesseract but places blanks
// worse: it drops most blanks between Latin words and between Latin and Chinese text.
// Tesseract sees blanks as gaps between words and places them well. Returns the model's
// text with Tesseract's blanks wherever the two readings agree on the characters on both
// sides of a place (the two texts are aligned character by character, blanks left out);
// elsewhere the model's own blanks stay. Both texts are UTF-8; bytes that are not
// well-formed UTF-8 count as characters of their own.
std::string WithTesseractBlanks(std::string_view modelText, std::string_view tesseractText);
