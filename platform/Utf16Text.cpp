/*
 * Converts text between UTF-8 and UTF-16 by decoding the input into code points and encoding each
 * again. It also packs UTF-16 code units into little-endian bytes and back. Invalid input never
 * stops a conversion: each bad UTF-8 sequence or lone surrogate becomes U+FFFD, and only the
 * optional flag records the loss.
 */
#include "platform/Utf16Text.h"

namespace {

constexpr char32_t Replacement = 0xFFFD;

bool IsSurrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

void AppendUtf16(std::u16string& out, char32_t c) {
    // Code points below U+10000 take one unit, the rest a surrogate pair. For U+1F600, subtracting
    // 0x10000 leaves 0xF600. Its top ten bits, 0x3D, give 0xD83D, and its low ten bits, 0x200,
    // give 0xDE00.
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
}

void AppendUtf8(std::string& out, char32_t c) {
    // One to four bytes by size, with six bits in each continuation byte: U+00E9 gives 0xC0|3 =
    // 0xC3, then 0x80|0x29 = 0xA9.
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes one UTF-8 sequence at `pos` and advances past it; a malformed sequence gives
// U+FFFD and advances by one byte, so the next lead byte is read again.
char32_t DecodeUtf8(std::string_view text, size_t& pos, bool& ok) {
    const auto lead = static_cast<uint8_t>(text[pos]);
    int length;
    char32_t c;
    char32_t minimum;
    if (lead < 0x80) {
        ++pos;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, c = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, c = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, c = lead & 0x07, minimum = 0x10000;
    } else {
        ok = false;
        ++pos;
        return Replacement;
    }
    // A lead byte too near the end is refused before any continuation byte is read, so `text` is
    // never read past its size.
    if (pos + length > text.size()) {
        ok = false;
        ++pos;
        return Replacement;
    }
    for (int i = 1; i < length; ++i) {
        const auto next = static_cast<uint8_t>(text[pos + i]);
        if ((next & 0xC0) != 0x80) {
            ok = false;
            ++pos;
            return Replacement;
        }
        c = (c << 6) | (next & 0x3F);
    }
    // Overlong forms, encoded surrogates and code points past U+10FFFF are not text.
    if (c < minimum || IsSurrogate(c) || c > 0x10FFFF) {
        ok = false;
        ++pos;
        return Replacement;
    }
    pos += length;
    return c;
}

} // namespace

std::u16string Utf8ToUtf16(std::string_view text, bool* valid) {
    std::u16string out;
    // One unit per input byte is always enough, since no sequence, and no replaced byte, gives
    // more units than it has bytes.
    out.reserve(text.size());
    bool ok = true;
    // DecodeUtf8 advances `pos` on every path, so the loop ends; once any sequence fails, `ok`
    // stays false.
    for (size_t pos = 0; pos < text.size();)
        AppendUtf16(out, DecodeUtf8(text, pos, ok));
    if (valid)
        *valid = ok;
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text, bool* valid) {
    std::string out;
    out.reserve(text.size());
    bool ok = true;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // Only a high surrogate followed by a low one is joined: D83D DE00 gives 0x10000 + (0x3D
        // << 10) + 0x200 = U+1F600. A lone or reversed surrogate becomes U+FFFD.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (IsSurrogate(c)) {
            ok = false;
            c = Replacement;
        }
        AppendUtf8(out, c);
    }
    if (valid)
        *valid = ok;
    return out;
}

std::vector<uint8_t> Utf16ToLeBytes(std::u16string_view text) {
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() * 2);
    for (char16_t unit : text) {
        // Low byte first: the unit 0x20AC gives 0xAC, then 0x20.
        bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    return bytes;
}

std::u16string Utf16FromLeBytes(const uint8_t* data, size_t size) {
    std::u16string text;
    text.reserve(size / 2);
    // The loop steps by two while a whole pair remains, so five bytes give two units.
    for (size_t i = 0; i + 1 < size; i += 2)
        text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    return text;
}
