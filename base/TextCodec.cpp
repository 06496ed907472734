/*
 * Converts between UTF-8 and UTF-16 through one decoder. AnsiToWide and Utf8ToWide both call
 * DecodeUtf8Char on the front of the remaining text and drop the bytes it reports. They differ
 * only in what a failed decode does: AnsiToWide writes U+FFFD and skips one byte, while Utf8ToWide
 * gives up and returns empty. WideToAnsi goes the other way, pairing surrogates itself and
 * encoding each code point with AppendUtf8.
 */
#include "base/TextCodec.h"

#include <cstdint>

namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;

bool IsContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

void AppendUtf16(std::u16string& out, char32_t codePoint) {
    if (codePoint < 0x10000) {
        out.push_back(static_cast<char16_t>(codePoint));
        return;
    }
    // Above the basic plane, the 20-bit offset splits into two halves: U+1F600 gives offset
    // 0xF600, so 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
    const char32_t offset = codePoint - 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (offset >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
}

// The byte count follows the code point's range; U+00E9 is below 0x800, so it gives 0xC0|0x03 =
// 0xC3, then 0x80|0x29 = 0xA9.
void AppendUtf8(std::string& out, char32_t codePoint) {
    if (codePoint < 0x80) {
        out.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
}

bool IsHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

} // namespace

std::optional<Utf8Char> DecodeUtf8Char(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80)
        return Utf8Char{lead, 1};

    std::size_t length;
    char32_t codePoint;
    char32_t smallest; // below this the sequence is an overlong form
    // Leads 0xC0 and 0xC1 pass this test, but they can only give code points below 0x80, which the
    // smallest check rejects as overlong.
    if (lead >= 0xC0 && lead < 0xE0) {
        length = 2;
        codePoint = lead & 0x1F;
        smallest = 0x80;
    } else if (lead >= 0xE0 && lead < 0xF0) {
        length = 3;
        codePoint = lead & 0x0F;
        smallest = 0x800;
    } else if (lead >= 0xF0 && lead < 0xF8) {
        length = 4;
        codePoint = lead & 0x07;
        smallest = 0x10000;
    } else {
        return std::nullopt; // stray continuation byte, or 0xF8 and above
    }
    // Checked before the loop reads the continuation bytes, so a sequence cut off at the end gives
    // nothing instead of reading past the text.
    if (text.size() < length)
        return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (!IsContinuation(byte))
            return std::nullopt;
        // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
        codePoint = (codePoint << 6) | (byte & 0x3F);
    }
    // Four-byte forms above U+10FFFF end here, including every one led by 0xF5 to 0xF7.
    if (codePoint < smallest || codePoint > 0x10FFFF)
        return std::nullopt;
    if (codePoint >= 0xD800 && codePoint <= 0xDFFF)
        return std::nullopt;
    return Utf8Char{codePoint, length};
}

std::u16string AnsiToWide(std::string_view text, bool* valid) {
    std::u16string wide;
    // Each sequence yields no more units than it has bytes, and each skipped byte yields one unit,
    // so this reserve is always enough.
    wide.reserve(text.size());
    bool wellFormed = true;
    while (!text.empty()) {
        if (const auto decoded = DecodeUtf8Char(text)) {
            AppendUtf16(wide, decoded->codePoint);
            text.remove_prefix(decoded->length);
        } else {
            wide.push_back(static_cast<char16_t>(kReplacementCharacter));
            // Skipping one byte lets a valid character just after a broken lead still decode: C3
            // 41 gives U+FFFD, then 'A'.
            text.remove_prefix(1);
            wellFormed = false;
        }
    }
    if (valid)
        *valid = wellFormed;
    return wide;
}

std::string WideToAnsi(std::u16string_view text, bool* valid) {
    std::string narrow;
    narrow.reserve(text.size());
    bool wellFormed = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        // Only a high surrogate directly followed by a low one makes a pair; a low one before a
        // high one counts as two lone surrogates.
        if (IsHighSurrogate(unit) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            const char32_t codePoint =
                0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
            AppendUtf8(narrow, codePoint);
            ++i;
        } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
            AppendUtf8(narrow, kReplacementCharacter);
            wellFormed = false;
        } else {
            AppendUtf8(narrow, unit);
        }
    }
    if (valid)
        *valid = wellFormed;
    return narrow;
}

std::u16string Utf8ToWide(std::string_view text) {
    std::u16string wide;
    wide.reserve(text.size());
    while (!text.empty()) {
        const auto decoded = DecodeUtf8Char(text);
        if (!decoded)
            return {};
        AppendUtf16(wide, decoded->codePoint);
        text.remove_prefix(decoded->length);
    }
    return wide;
}
