#pragma once

#include <string>
#include <string_view>

// Writes the punctuation of one recognised line as the cloud service returns it: in
// Chinese context full-width (，。：；？！（）“”‘’), in Latin context (English, code, URLs,
// numbers) ASCII. Tesseract mixes both forms freely, whatever the picture showed.
//
// A mark's context is the nearest letter before it (blanks, digits, marks and symbols
// passed over), or after it when there is none before: a CJK character makes it Chinese, a
// Latin letter Latin. Brackets and quotes go by pairs: a pair is Chinese when the letter
// before the opening mark, any letter inside or the letter after the closing mark is
// CJK. A mark between two digits (1,000 3.14 12:30), a "." or ":" that a letter, a digit
// or "/" follows at once (file.txt, https://) and dots beside dots (...) stay ASCII. A mark whose
// context cannot be told stays as it is. Blanks beside a full-width mark are dropped, as Chinese
// text has none there. The text is UTF-8; malformed bytes pass unchanged.
std::string NormalisePunctuation(std::string_view line);

// Writes every mark that NormalisePunctuation knows in its ASCII form, whatever its
// context: the punctuation of languages that use ASCII marks beside their own script
// (Korean, Russian) as well as beside Latin letters.
std::string AsciiPunctuation(std::string_view line);
