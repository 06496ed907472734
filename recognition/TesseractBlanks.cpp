/*
 * Splits both texts into their non-blank characters, each flagged with whether a blank came before
 * it, and aligns the two sequences by their longest common subsequence. It then writes the model's
 * characters in order. Where two neighbouring model characters are matched to two neighbouring
 * Tesseract characters, the blank between them is taken from Tesseract; everywhere else the
 * model's own flag stays.
 */
#include "recognition/TesseractBlanks.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "base/TextCodec.h"

namespace {

// A text as its characters other than blanks, each with whether a blank came before it.
struct Characters {
    std::vector<std::string_view> text;
    std::vector<bool> blankBefore;
};

Characters Split(std::string_view text) {
    Characters result;
    bool blank = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const auto decoded = DecodeUtf8Char(text.substr(pos));
        // A byte that does not start a valid UTF-8 sequence is taken alone, so it becomes a
        // character of its own.
        const std::size_t length = decoded ? decoded->length : 1;
        const std::string_view character = text.substr(pos, length);
        pos += length;
        if (character == " " || character == "\t") {
            blank = true;
            continue;
        }
        result.text.push_back(character);
        result.blankBefore.push_back(blank && !result.text.empty());
        blank = false;
    }
    // Leading blanks never count, so the first character has no blank before it.
    if (!result.blankBefore.empty())
        result.blankBefore.front() = false;
    return result;
}

} // namespace

std::string WithTesseractBlanks(std::string_view modelText, std::string_view tesseractText) {
    const Characters model = Split(modelText);
    const Characters tesseract = Split(tesseractText);
    const std::size_t m = model.text.size();
    const std::size_t t = tesseract.text.size();
    // The longest common subsequence, from the ends: common[i][j] for the suffixes.
    std::vector<std::vector<unsigned short>> common(m + 1, std::vector<unsigned short>(t + 1, 0));
    for (std::size_t i = m; i-- > 0;)
        for (std::size_t j = t; j-- > 0;)
            common[i][j] = model.text[i] == tesseract.text[j]
                               ? static_cast<unsigned short>(common[i + 1][j + 1] + 1)
                               : std::max(common[i + 1][j], common[i][j + 1]);
    // Where each of the model's characters meets one of Tesseract's.
    std::vector<std::ptrdiff_t> partner(m, -1);
    // Greedy walk over the table: on a mismatch it steps past whichever character keeps the longer
    // common subsequence ahead, preferring the model's on a tie.
    for (std::size_t i = 0, j = 0; i < m && j < t;) {
        if (model.text[i] == tesseract.text[j]) {
            partner[i++] = static_cast<std::ptrdiff_t>(j++);
        } else if (common[i + 1][j] >= common[i][j + 1]) {
            ++i;
        } else {
            ++j;
        }
    }
    std::string result;
    for (std::size_t i = 0; i < m; ++i) {
        bool blank = model.blankBefore[i];
        // Tesseract's blank applies only where the match is unbroken on both sides. Example: model
        // "ab" and Tesseract "a b" give partners 0 and 1; at i=1, partner[0] is 0, which equals
        // 1−1, so Tesseract's blank before "b" is taken and the result is "a b".
        if (i > 0 && partner[i] > 0 && partner[i - 1] == partner[i] - 1)
            blank = tesseract.blankBefore[static_cast<std::size_t>(partner[i])];
        if (blank)
            result += ' ';
        result += model.text[i];
    }
    return result;
}
