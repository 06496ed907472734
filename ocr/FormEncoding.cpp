#include "ocr/FormEncoding.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace {

// For each byte, its encoded form (up to three bytes, padded to four so that it can be
// stored with one unconditional copy) and the length of that form.
struct FormEncodingTable {
    std::array<std::array<char, 4>, 256> text{};
    std::array<std::uint8_t, 256> length{};
};

constexpr bool PassesUnchanged(unsigned byte) {
    return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
           (byte >= 'a' && byte <= 'z');
}

constexpr FormEncodingTable MakeFormEncodingTable() {
    constexpr char hex[] = "0123456789ABCDEF";
    FormEncodingTable table;
    for (unsigned byte = 0; byte < 256; ++byte) {
        if (PassesUnchanged(byte)) {
            table.text[byte] = {static_cast<char>(byte), 0, 0, 0};
            table.length[byte] = 1;
        } else if (byte == ' ') {
            table.text[byte] = {'+', 0, 0, 0};
            table.length[byte] = 1;
        } else {
            table.text[byte] = {'%', hex[byte >> 4], hex[byte & 0xF], 0};
            table.length[byte] = 3;
        }
    }
    return table;
}

constexpr FormEncodingTable kFormEncoding = MakeFormEncodingTable();

// Room that EncodeInto may write past the end of the encoded text: each byte's form is
// copied as four bytes.
constexpr std::size_t kEncodeSlack = 3;

#if defined(__SSE2__)
// The Base64 payload is mostly letters and digits, which pass unchanged: the encoded
// length is counted over blocks of 16 bytes at once.

// A mask with bit i set when byte i of `block` is a letter or a digit.
unsigned PassingBytes(__m128i block) {
    const __m128i folded = _mm_or_si128(block, _mm_set1_epi8(0x20)); // letters to lowercase
    // Signed compares: bytes 0x80 and above are negative and fall outside both ranges.
    const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(block, _mm_set1_epi8('0' - 1)),
                                        _mm_cmplt_epi8(block, _mm_set1_epi8('9' + 1)));
    const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(folded, _mm_set1_epi8('a' - 1)),
                                         _mm_cmplt_epi8(folded, _mm_set1_epi8('z' + 1)));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(digit, letter)));
}
#endif

std::size_t EncodedLength(std::string_view value) {
    const char* in = value.data();
    const char* const end = in + value.size();
    std::size_t length = value.size();
#if defined(__SSE2__)
    // Each byte takes one output byte, and two more unless it passes or is the space.
    for (; end - in >= 16; in += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const unsigned space =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8(' '))));
        length += 2 * static_cast<std::size_t>(
                          __builtin_popcount(~(PassingBytes(block) | space) & 0xFFFF));
    }
#endif
    for (; in < end; ++in)
        length += kFormEncoding.length[static_cast<unsigned char>(*in)] - 1u;
    return length;
}

// Writes the encoding of `value` at `out`, which must have room for the encoded length
// plus kEncodeSlack bytes. Returns the end. Branch-free: the table gives each byte's
// form and its length. (A block-wise fast path for runs of letters and digits measured
// slower on Base64 text, whose '+' and '/' break the runs too often.)
char* EncodeInto(char* out, std::string_view value) {
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        std::memcpy(out, kFormEncoding.text[byte].data(), 4);
        out += kFormEncoding.length[byte];
    }
    return out;
}

struct SplitLine {
    std::string_view name; // with the "=" when the line has one
    std::string_view value;
};

SplitLine SplitAtFirstEquals(std::string_view line) {
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos)
        return {line, {}}; // no value: the line goes out as it is
    return {line.substr(0, equals + 1), line.substr(equals + 1)};
}

// Copies `text` to `out` with every CR LF replaced by "&". Returns the end.
char* CopyWithLineBreaksAsAmpersands(char* out, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            *out++ = '&';
            ++i;
        } else {
            *out++ = text[i];
        }
    }
    return out;
}

void TrimControlAndBlankBytes(std::string& text) {
    const auto isTrimmed = [](char c) {
        return static_cast<unsigned char>(c) <= 0x20;
    };
    const auto first = std::find_if_not(text.begin(), text.end(), isTrimmed);
    const auto last = std::find_if_not(text.rbegin(), text.rend(), isTrimmed).base();
    if (first >= last) {
        text.clear();
        return;
    }
    text.erase(last, text.end());
    text.erase(text.begin(), first);
}

} // namespace

std::string EncodeFormValue(std::string_view value) {
    std::string encoded(EncodedLength(value) + kEncodeSlack, '\0');
    encoded.resize(static_cast<std::size_t>(EncodeInto(encoded.data(), value) - encoded.data()));
    return encoded;
}

std::string EncodeFormBody(const FormLines& lines) {
    if (lines.empty())
        return {};

    // Two or more lines: each line is followed by CR LF, and then every CR LF of the text
    // becomes "&". Encoded values hold no CR or LF, and no CR LF can straddle a name and
    // its value or a line and its break, so the replacement needs to look only at the
    // names, and each line break is written as "&" at once. A single line keeps its line
    // break, which the trim below takes off.
    const bool joinWithAmpersands = lines.size() >= 2;

    // One allocation of the largest size, then each line written in place.
    std::size_t largest = 0;
    for (const std::string& line : lines) {
        const SplitLine split = SplitAtFirstEquals(line);
        largest += split.name.size() + EncodedLength(split.value) + 2;
    }
    std::string body(largest + kEncodeSlack, '\0');
    char* out = body.data();
    for (const std::string& line : lines) {
        const SplitLine split = SplitAtFirstEquals(line);
        if (joinWithAmpersands) {
            out = CopyWithLineBreaksAsAmpersands(out, split.name);
            out = EncodeInto(out, split.value);
            *out++ = '&';
        } else {
            out = std::copy(split.name.begin(), split.name.end(), out);
            out = EncodeInto(out, split.value);
            *out++ = '\r';
            *out++ = '\n';
        }
    }
    body.resize(static_cast<std::size_t>(out - body.data()));
    TrimControlAndBlankBytes(body);
    return body;
}
