#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// Base64 of RFC 2045: the standard alphabet, "=" padding, and CR LF after every 76
// characters of the whole text. Every line but the last has 76 characters; the text ends
// with CR LF exactly when its number of characters without line breaks is a multiple of 76
// (so 57 input bytes give one full line and CR LF, 56 bytes as well).

// Length of the encoded text of `size` input bytes, line breaks included.
size_t Base64EncodedLength(size_t size);

// Writes exactly Base64EncodedLength(data.size()) characters to `out`.
void Base64EncodeTo(std::span<const uint8_t> data, char* out);

std::string Base64Encode(std::span<const uint8_t> data);
