#pragma once

#include <string>
#include <string_view>

// Tesseract writes a blank between neighbouring Chinese characters, as if each were a
// word. Removes every run of blanks that stands between two CJK characters (ideographs,
// kana, CJK and full-width punctuation) and keeps all other blanks, so Latin text and
// blanks between Chinese and Latin text stay as they are. The text is UTF-8; bytes that
// are not well-formed UTF-8 pass unchanged and count as not CJK.
std::string RemoveBlanksBetweenCjk(std::string_view text);

// True for code points of the CJK scripts and their punctuation.
bool IsCjkCodePoint(char32_t codePoint);
