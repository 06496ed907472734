#include "base/Base64.h"

#include <array>
#include <cstring>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kLineChars = 76;
constexpr size_t kLineBytes = kLineChars / 4 * 3; // 57 input bytes fill one line

// The two characters of every 12-bit value: one lookup does half a group of 3 bytes,
// without a branch per character.
struct CharPair {
    char chars[2];
};

constexpr std::array<CharPair, 4096> MakePairTable() {
    std::array<CharPair, 4096> table{};
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = {{kAlphabet[i >> 6], kAlphabet[i & 63]}};
    return table;
}

constexpr std::array<CharPair, 4096> kPairs = MakePairTable();

// Encodes whole groups of 3 bytes; `groups` of them.
inline char* EncodeGroups(const uint8_t* in, size_t groups, char* out) {
    for (size_t i = 0; i < groups; ++i, in += 3, out += 4) {
        const uint32_t value = (uint32_t{in[0]} << 16) | (uint32_t{in[1]} << 8) | in[2];
        std::memcpy(out, kPairs[value >> 12].chars, 2);
        std::memcpy(out + 2, kPairs[value & 0xFFF].chars, 2);
    }
    return out;
}

// The final 1 or 2 bytes: missing bytes count as zero, and "=" stands for each character
// that no input bit reaches.
char* EncodeTail(const uint8_t* in, size_t bytes, char* out) {
    const uint32_t value = (uint32_t{in[0]} << 16) | (bytes == 2 ? uint32_t{in[1]} << 8 : 0);
    out[0] = kAlphabet[value >> 18];
    out[1] = kAlphabet[(value >> 12) & 63];
    out[2] = bytes == 2 ? kAlphabet[(value >> 6) & 63] : '=';
    out[3] = '=';
    return out + 4;
}

inline char* EndLine(char* out) {
    out[0] = '\r';
    out[1] = '\n';
    return out + 2;
}

constexpr int kNotInAlphabet = -1;

// The value of every character of the alphabet, for reading.
constexpr std::array<int, 256> MakeDecodingTable() {
    std::array<int, 256> table{};
    table.fill(kNotInAlphabet);
    for (std::size_t i = 0; i + 1 < sizeof kAlphabet; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
    return table;
}

constexpr std::array<int, 256> kDecodingTable = MakeDecodingTable();

bool IsLineBreak(char c) {
    return c == '\r' || c == '\n';
}

} // namespace

size_t Base64EncodedLength(size_t size) {
    const size_t chars = (size + 2) / 3 * 4;
    return chars + chars / kLineChars * 2;
}

void Base64EncodeTo(std::span<const uint8_t> data, char* out) {
    const uint8_t* in = data.data();
    size_t left = data.size();
    for (; left >= kLineBytes; left -= kLineBytes, in += kLineBytes)
        out = EndLine(EncodeGroups(in, kLineBytes / 3, out));
    if (left == 0)
        return;
    // The last, short line. Its final group may still complete 76 characters (55 or 56
    // bytes left), and then it ends with a line break like every full line.
    const size_t groups = left / 3;
    out = EncodeGroups(in, groups, out);
    if (left % 3 != 0)
        out = EncodeTail(in + groups * 3, left % 3, out);
    if ((left + 2) / 3 * 4 == kLineChars)
        EndLine(out);
}

std::string Base64Encode(std::span<const uint8_t> data) {
    std::string text(Base64EncodedLength(data.size()), '\0');
    Base64EncodeTo(data, text.data());
    return text;
}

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
        if (value == kNotInAlphabet || padding > 0)
            return std::nullopt;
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
