/*
 * Merges two UTF-8 readings of one line. Both texts are first rewritten in ASCII forms and split
 * into non-blank characters, each flagged with whether a blank came before it. The characters are
 * then aligned through a longest-common-subsequence table. The result is rebuilt from the model's
 * characters, taking blanks and one dropped Han character from Tesseract where the alignment
 * allows. The table must be filled before the walk that sets the partners, and the partners before
 * the rebuild.
 */
#include "recognition/TesseractMerge.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "base/TextCodec.h"
#include "recognition/HanLineQueue.h"

namespace {

// A text as its characters other than blanks, each with whether a blank came before it.
struct Characters {
    // Views into the string given to Split, valid only while it lives; MergeWithTesseract keeps
    // the ASCII copies as named locals for that reason.
    std::vector<std::string_view> text;
    // Parallel to text, one flag per character.
    std::vector<bool> blankBefore;
};

// Full-width forms of ASCII and the ideographic space.
constexpr char32_t kFirstFullWidth = 0xFF01;
constexpr char32_t kLastFullWidth = 0xFF5E;
constexpr char32_t kIdeographicSpace = 0x3000;

Characters Split(std::string_view text) {
    Characters result;
    bool blank = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const auto decoded = DecodeUtf8Char(text.substr(pos));
        // A byte that does not start well-formed UTF-8 is taken as a character of its own, so the
        // loop always advances.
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
    // Leading blanks never produce a space in the result.
    if (!result.blankBefore.empty())
        result.blankBefore.front() = false;
    return result;
}

} // namespace

std::string WithAsciiForms(std::string_view text) {
    std::string result;
    for (std::size_t pos = 0; pos < text.size();) {
        const auto decoded = DecodeUtf8Char(text.substr(pos));
        const std::size_t length = decoded ? decoded->length : 1;
        if (decoded && decoded->codePoint >= kFirstFullWidth &&
            decoded->codePoint <= kLastFullWidth)
            result += static_cast<char>(decoded->codePoint - kFirstFullWidth + U'!');
        else if (decoded && decoded->codePoint == kIdeographicSpace)
            result += ' ';
        else
            result.append(text.substr(pos, length));
        pos += length;
    }
    return result;
}

std::string MergeWithTesseract(std::string_view modelText, std::string_view tesseractText) {
    const std::string modelAscii = WithAsciiForms(modelText);
    const std::string tesseractAscii = WithAsciiForms(tesseractText);
    const Characters model = Split(modelAscii);
    const Characters tesseract = Split(tesseractAscii);
    const std::size_t m = model.text.size();
    const std::size_t t = tesseract.text.size();
    // The longest common subsequence, from the ends: common[i][j] for the suffixes.
    std::vector<std::vector<unsigned short>> common(m + 1, std::vector<unsigned short>(t + 1, 0));
    // Filled from the ends, so each cell reads cells already computed; row m and column t stay 0
    // for empty suffixes.
    for (std::size_t i = m; i-- > 0;)
        for (std::size_t j = t; j-- > 0;)
            common[i][j] = model.text[i] == tesseract.text[j]
                               ? static_cast<unsigned short>(common[i + 1][j + 1] + 1)
                               : std::max(common[i + 1][j], common[i][j + 1]);
    // Where each of the model's characters meets one of Tesseract's.
    std::vector<std::ptrdiff_t> partner(m, -1);
    // Equal characters pair up; otherwise the side whose skip keeps the longer common part moves
    // on, and a tie skips the model's character. Model characters left unpaired keep -1.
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
        // Both neighbours are paired; partner[i] > 0 keeps j - 1 in range.
        if (i > 0 && partner[i] > 0 && partner[i - 1] >= 0) {
            const auto j = static_cast<std::size_t>(partner[i]);
            // Example: model "AB" and Tesseract "A中B" pair at 0 and 2, so 中 is put back and the
            // result is "A中B".
            if (partner[i - 1] + 2 == partner[i] && HoldsHan(tesseract.text[j - 1])) {
                // The one ideograph the model dropped between two agreed characters.
                if (tesseract.blankBefore[j - 1])
                    result += ' ';
                result += tesseract.text[j - 1];
                blank = tesseract.blankBefore[j];
            } else if (partner[i - 1] + 1 == partner[i]) {
                // Adjacent partners take Tesseract's blank: "ab" with "a b" gives "a b". Wider
                // gaps keep the model's blank.
                blank = tesseract.blankBefore[j];
            }
        }
        if (blank)
            result += ' ';
        result += model.text[i];
    }
    return result;
}
