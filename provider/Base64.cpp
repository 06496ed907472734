/*
 * Decodes Base64 in one pass. Each symbol feeds six bits into an accumulator, and a byte is taken
 * out whenever eight are there. Line breaks are skipped and "=" is only counted; the length and
 * padding are judged after the pass.
 */
#include "provider/Base64.h"

#include <array>
#include <cstdint>

namespace {

constexpr int kNotInAlphabet = -1;

constexpr std::array<int, 256> MakeDecodingTable() {
    std::array<int, 256> table{};
    table.fill(kNotInAlphabet);
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    return table;
}

// Built at compile time: each alphabet character maps to its index, and every other byte to
// kNotInAlphabet.
constexpr std::array<int, 256> kDecodingTable = MakeDecodingTable();

bool IsLineBreak(char c) {
    return c == '\r' || c == '\n';
}

} // namespace

std::size_t Base64LengthWithoutLineBreaks(std::string_view text) {
    std::size_t length = 0;
    for (const char c : text)
        length += IsLineBreak(c) ? 0 : 1;
    return length;
}

std::optional<std::string> DecodeBase64(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size() / 4 * 3 + 3);
    std::uint32_t bits = 0;
    int bitCount = 0;
    std::size_t symbols = 0;
    std::size_t padding = 0;
    for (const char c : text) {
        if (IsLineBreak(c))
            continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        const int value = kDecodingTable[static_cast<unsigned char>(c)];
        // A symbol after any "=" fails, so padding can only end the text.
        if (value == kNotInAlphabet || padding > 0)
            return std::nullopt;
        // Only the low bitCount + 8 bits are ever read, so bits shifted out of the 32 do no harm.
        // For "QQ==", the two 16s give 1040 with 12 bits, and the byte (1040 >> 4) & 0xFF is 65.
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        bitCount += 6;
        ++symbols;
        if (bitCount >= 8) {
            bitCount -= 8;
            decoded.push_back(static_cast<char>((bits >> bitCount) & 0xFF));
        }
    }
    // A last group of one symbol holds less than a byte. Padding, when present, must
    // fill the last group to four symbols exactly.
    const std::size_t lastGroup = symbols % 4;
    if (lastGroup == 1)
        return std::nullopt;
    if (padding > 0 && (lastGroup == 0 || lastGroup + padding != 4))
        return std::nullopt;
    return decoded;
}
