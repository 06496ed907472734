#include "recognition/CjkSpacing.h"

#include <array>
#include <cstddef>

#include "base/TextCodec.h"

namespace {

struct CodePointRange {
    char32_t first;
    char32_t last;
};

constexpr std::array<CodePointRange, 12> kCjkRanges = {{
    {0x2E80, 0x2FDF},   // radicals and Kangxi radicals
    {0x3000, 0x303F},   // CJK symbols and punctuation
    {0x3040, 0x30FF},   // hiragana and katakana
    {0x3100, 0x312F},   // bopomofo
    {0x31C0, 0x31EF},   // strokes
    {0x3400, 0x4DBF},   // extension A
    {0x4E00, 0x9FFF},   // unified ideographs
    {0xF900, 0xFAFF},   // compatibility ideographs
    {0xFE30, 0xFE4F},   // compatibility forms
    {0xFF00, 0xFFEF},   // half-width and full-width forms
    {0x20000, 0x2FA1F}, // extensions B and later, compatibility supplement
    {0x30000, 0x323AF}, // extensions G and H
}};

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// The code point that ends just before `end`, if it is a well-formed sequence.
bool CjkEndsAt(std::string_view text, std::size_t end) {
    // A sequence is at most four bytes long: try each possible start.
    for (std::size_t length = 1; length <= 4 && length <= end; ++length) {
        const auto decoded = DecodeUtf8Char(text.substr(end - length, length));
        if (decoded && decoded->length == length)
            return IsCjkCodePoint(decoded->codePoint);
    }
    return false;
}

bool CjkStartsAt(std::string_view text, std::size_t pos) {
    const auto decoded = DecodeUtf8Char(text.substr(pos));
    return decoded && IsCjkCodePoint(decoded->codePoint);
}

} // namespace

bool IsCjkCodePoint(char32_t codePoint) {
    for (const CodePointRange& range : kCjkRanges) {
        if (codePoint >= range.first && codePoint <= range.last)
            return true;
    }
    return false;
}

std::string RemoveBlanksBetweenCjk(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (!IsBlank(text[pos])) {
            result.push_back(text[pos++]);
            continue;
        }
        std::size_t runEnd = pos;
        while (runEnd < text.size() && IsBlank(text[runEnd]))
            ++runEnd;
        const bool betweenCjk = CjkEndsAt(text, pos) && CjkStartsAt(text, runEnd);
        if (!betweenCjk)
            result.append(text.substr(pos, runEnd - pos));
        pos = runEnd;
    }
    return result;
}
