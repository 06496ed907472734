#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Text conversions between the program's 8-bit strings and wide (UTF-16) text.
//
// The 8-bit code page of this build is UTF-8: Linux has no ANSI code page, and UTF-8
// can hold every character, so the round trip wide -> 8-bit -> wide loses nothing.

// "ANSI to wide": 8-bit text (UTF-8) to UTF-16. Lenient, like a code-page conversion:
// each byte that does not start a well-formed sequence becomes U+FFFD.
// `valid`, when given, is set to whether the input was well formed.
std::u16string AnsiToWide(std::string_view text, bool* valid = nullptr);

// "wide to ANSI": UTF-16 to 8-bit text (UTF-8). A lone surrogate, the only thing
// UTF-8 cannot represent, becomes the default character U+FFFD.
// `valid`, when given, is set to whether the input held no lone surrogate.
std::string WideToAnsi(std::u16string_view text, bool* valid = nullptr);

// "UTF-8 to wide": the strict decoder of the recognition reply. Sequences of one to
// four bytes; four-byte sequences become surrogate pairs. Any malformed sequence
// (missing or bad continuation byte, overlong form, surrogate code point, code point
// above U+10FFFF, stray continuation byte, byte 0xF8 or above) makes the whole result
// the empty text, whatever the rest of the input holds.
std::u16string Utf8ToWide(std::string_view text);

// One character read from UTF-8 text, and the number of bytes it took.
struct Utf8Char {
    char32_t codePoint;
    std::size_t length;
};

// Decodes the well-formed UTF-8 sequence at the front of `text`: one to four bytes, no
// overlong form, no surrogate code point, nothing above U+10FFFF. Gives nothing when the
// text is empty or the sequence there is malformed; a caller that passes malformed bytes
// through takes one byte and goes on.
std::optional<Utf8Char> DecodeUtf8Char(std::string_view text);
