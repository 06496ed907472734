#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The UTF-16LE byte layout in which the registry keeps its strings (the conversions
// between the program's 8-bit text and UTF-16 are AnsiToWide and WideToAnsi): code units
// as little-endian bytes, and back; an odd last byte is not a unit and is dropped.
std::vector<uint8_t> Utf16ToLeBytes(std::u16string_view text);
std::u16string Utf16FromLeBytes(const uint8_t* data, size_t size);
