/*
 * Writes each code unit as its low byte, then its high byte, and reads pairs back the same way; no
 * byte-order mark is written or skipped.
 */
#include "base/Utf16Text.h"

std::vector<uint8_t> Utf16ToLeBytes(std::u16string_view text) {
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() * 2);
    for (char16_t unit : text) {
        bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    return bytes;
}

std::u16string Utf16FromLeBytes(const uint8_t* data, size_t size) {
    std::u16string text;
    text.reserve(size / 2);
    // The i + 1 test stops before an odd last byte, so five bytes give two units.
    for (size_t i = 0; i + 1 < size; i += 2)
        text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    return text;
}
