/*
 * Decodes Base64 by hand: each group of four characters gives three bytes, CR LF pairs are skipped
 * and the first padding character ends the input.
 */
#include "support/TestBase64.h"

std::vector<uint8_t> DecodeBase64Lines(const std::string& text) {
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<uint8_t> out;
    uint32_t bits = 0;
    int count = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Only a CR directly followed by LF is skipped; a lone CR or LF reaches the alphabet
        // lookup and empties the result.
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
            continue;
        }
        if (c == '=')
            break;
        const size_t value = alphabet.find(c);
        if (value == std::string::npos)
            return {};
        bits = bits << 6 | static_cast<uint32_t>(value);
        if (++count == 4) {
            out.push_back(static_cast<uint8_t>(bits >> 16));
            out.push_back(static_cast<uint8_t>(bits >> 8));
            out.push_back(static_cast<uint8_t>(bits));
            bits = 0;
            count = 0;
        }
    }
    // Leftover characters carry zero fill bits. Two characters hold 12 bits, so shifting by 4
    // gives one byte: TQ gives 19<<6|16 = 1232, and 1232>>4 = 77, the letter M. Three characters
    // hold 18 bits, giving two bytes from bits>>10 and bits>>2.
    if (count == 2)
        out.push_back(static_cast<uint8_t>(bits >> 4));
    if (count == 3) {
        out.push_back(static_cast<uint8_t>(bits >> 10));
        out.push_back(static_cast<uint8_t>(bits >> 2));
    }
    return out;
}
