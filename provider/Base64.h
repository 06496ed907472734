#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The image payload is Base64 (RFC 2045 alphabet, "=" padding) that may be broken into
// lines by CR LF, as the program sends it, or come as one line.

// The number of Base64 characters in the text, not counting CR and LF.
std::size_t Base64LengthWithoutLineBreaks(std::string_view text);

// Decodes the text, skipping CR and LF wherever they stand. Padding may be left out.
// Returns nothing when any other character falls outside the alphabet, when "=" stands
// anywhere but at the end, or when the length cannot be that of Base64 text.
std::optional<std::string> DecodeBase64(std::string_view text);
