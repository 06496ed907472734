// Base64 both ways: the program writes the payload, the local provider reads whatever text a
// client sends as one.
//
// Properties:
// - any bytes, written with the program's line breaks, read back as the same bytes, in
//   exactly the length announced;
// - any text either is refused or reads as bytes whose number the text's symbols (letters
//   of the alphabet, not counting line breaks and padding) allow: three for every four.

#include "base/Base64.h"
#include "fuzz/FuzzCheck.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace {

void CheckRoundTrip(std::span<const uint8_t> bytes) {
    const std::string text = Base64Encode(bytes);
    CheckProperty(text.size() == Base64EncodedLength(bytes.size()),
                  "the encoded text is not as long as announced");
    CheckProperty(Base64LengthWithoutLineBreaks(text) == (bytes.size() + 2) / 3 * 4,
                  "the encoded text has the wrong number of symbols");
    const std::optional<std::string> decoded = DecodeBase64(text);
    CheckProperty(
        decoded && std::string_view(*decoded) ==
                       std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
        "encoded bytes do not decode to themselves");
}

void CheckAnyText(std::string_view text) {
    const std::optional<std::string> decoded = DecodeBase64(text);
    if (!decoded)
        return;
    std::size_t symbols = 0;
    for (const char c : text)
        symbols += c == '\r' || c == '\n' || c == '=' ? 0 : 1;
    CheckProperty(decoded->size() == symbols * 3 / 4,
                  "decoded text has a number of bytes its symbols do not allow");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CheckRoundTrip(std::span<const uint8_t>(data, size));
    CheckAnyText(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
