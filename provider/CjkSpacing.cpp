#include "provider/CjkSpacing.h"

#include <array>
#include <cstddef>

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

// Decodes the UTF-8 sequence that starts at `text[pos]`. Returns its length in bytes
// (0 when it is not well-formed) and stores the code point.
std::size_t DecodeAt(std::string_view text, std::size_t pos, char32_t& codePoint) {
    const auto byte = [&](std::size_t i) {
        return static_cast<unsigned char>(text[i]);
    };
    const unsigned char lead = byte(pos);
    std::size_t length = 0;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        codePoint = lead & 0x07;
    } else {
        return 0;
    }
    if (pos + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80)
            return 0;
        codePoint = (codePoint << 6) | (byte(pos + i) & 0x3F);
    }
    return length;
}

// The code point that ends just before `end`, if it is a well-formed sequence.
bool CjkEndsAt(std::string_view text, std::size_t end) {
    // A sequence is at most four bytes long: try each possible start.
    for (std::size_t length = 1; length <= 4 && length <= end; ++length) {
        char32_t codePoint = 0;
        if (DecodeAt(text, end - length, codePoint) == length)
            return IsCjkCodePoint(codePoint);
    }
    return false;
}

bool CjkStartsAt(std::string_view text, std::size_t pos) {
    char32_t codePoint = 0;
    return pos < text.size() && DecodeAt(text, pos, codePoint) > 0 && IsCjkCodePoint(codePoint);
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
