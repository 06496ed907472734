#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Conversions between the program's 8-bit text (UTF-8) and the UTF-16LE text that the
// registry keeps. Malformed input is converted with U+FFFD in place of each bad sequence
// and reported through `valid`, so callers can refuse it where a loss would matter.

std::u16string Utf8ToUtf16(std::string_view text, bool* valid = nullptr);
std::string Utf16ToUtf8(std::u16string_view text, bool* valid = nullptr);

// UTF-16 code units as little-endian bytes, and back; an odd last byte is not a unit and
// is dropped.
std::vector<uint8_t> Utf16ToLeBytes(std::u16string_view text);
std::u16string Utf16FromLeBytes(const uint8_t* data, size_t size);
