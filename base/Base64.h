#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Base64 of RFC 2045 (the standard alphabet, "=" padding), in which the image payload
// travels: the program writes it, the local provider reads it.

// ---- Writing ------------------------------------------------------------------------
// CR LF after every 76 characters of the whole text. Every line but the last has 76
// characters; the text ends with CR LF exactly when its number of characters without line
// breaks is a multiple of 76 (so 57 input bytes give one full line and CR LF, 56 bytes as
// well).

// Length of the encoded text of `size` input bytes, line breaks included.
size_t Base64EncodedLength(size_t size);

// Writes exactly Base64EncodedLength(data.size()) characters to `out`.
void Base64EncodeTo(std::span<const uint8_t> data, char* out);

std::string Base64Encode(std::span<const uint8_t> data);

// ---- Reading ------------------------------------------------------------------------
// The text may be broken into lines by CR LF, as the program sends it, or come as one line.

// The number of Base64 characters in the text, not counting CR and LF.
std::size_t Base64LengthWithoutLineBreaks(std::string_view text);

// Decodes the text, skipping CR and LF wherever they stand. Padding may be left out.
// Returns nothing when any other character falls outside the alphabet, when "=" stands
// anywhere but at the end, or when the length cannot be that of Base64 text.
std::optional<std::string> DecodeBase64(std::string_view text);
