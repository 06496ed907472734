/*
 * Checks the Base64 encoder against a separate bit-by-bit reference. This covers its rule of
 * putting CR LF after every full 76-character line and the length it predicts for a given input.
 * The decoder is checked against a table of texts it must read or refuse, and by a round trip
 * through the encoder. Expected encoded sizes are built from a count of full lines, each 78
 * characters with its break, plus a shorter last line.
 */
#include "base/Base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

// Copies the characters of a text as bytes, so "f" becomes the single byte 0x66.
std::vector<uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// Gives bytes that differ from one another: i * 37 + 11 cut to 8 bits, so 0 gives 11 and 7 gives
// 270 - 256 = 14. Because 37 is odd, the pattern repeats only every 256 bytes.
std::vector<uint8_t> Counting(size_t size) {
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<uint8_t>(i * 37 + 11);
    return data;
}

// A plain bit-by-bit encoder and the line rule applied afterwards, written the long way so
// that it shares nothing with the table-driven one.
std::string ReferenceEncode(const std::vector<uint8_t>& data) {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string chars;
    for (size_t i = 0; i < data.size(); i += 3) {
        // present is 1 to 3, and the missing bytes of a short final group are zero-filled just
        // below.
        const size_t present = std::min<size_t>(3, data.size() - i);
        uint32_t bits = 0;
        for (size_t k = 0; k < 3; ++k)
            bits = bits << 8 | (k < present ? data[i + k] : 0);
        for (size_t k = 0; k < 4; ++k)
            chars += k <= present ? alphabet[(bits >> (18 - 6 * k)) & 63] : '=';
    }
    std::string text;
    for (size_t i = 0; i < chars.size(); ++i) {
        text += chars[i];
        // A break follows every 76th character, the last one included, so 57 bytes (exactly 76
        // characters) end with CR LF.
        if ((i + 1) % 76 == 0)
            text += "\r\n";
    }
    return text;
}

// Splits a text on CR LF. endsWithBreak is true only for a non-empty text that ends right after a
// CR LF, and in that case no empty last line is added.
std::vector<std::string> Lines(const std::string& text, bool* endsWithBreak) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2)
        lines.push_back(text.substr(start, at - start));
    *endsWithBreak = start == text.size() && !text.empty();
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

// ---- Writing ------------------------------------------------------------------------

TEST(Base64, KnownTexts) {
    EXPECT_EQ(Base64Encode(Bytes("")), "");
    EXPECT_EQ(Base64Encode(Bytes("f")), "Zg==");
    EXPECT_EQ(Base64Encode(Bytes("fo")), "Zm8=");
    EXPECT_EQ(Base64Encode(Bytes("foo")), "Zm9v");
    EXPECT_EQ(Base64Encode(Bytes("foob")), "Zm9vYg==");
    EXPECT_EQ(Base64Encode(Bytes("fooba")), "Zm9vYmE=");
    EXPECT_EQ(Base64Encode(Bytes("foobar")), "Zm9vYmFy");
    // Every character of the alphabet, the last two included.
    EXPECT_EQ(Base64Encode(std::vector<uint8_t>{
                  0x00, 0x10, 0x83, 0x10, 0x51, 0x87, 0x20, 0x92, 0x8B, 0x30, 0xD3, 0x8F,
                  0x41, 0x14, 0x93, 0x51, 0x55, 0x97, 0x61, 0x96, 0x9B, 0x71, 0xD7, 0x9F,
                  0x82, 0x18, 0xA3, 0x92, 0x59, 0xA7, 0xA2, 0x9A, 0xAB, 0xB2, 0xDB, 0xAF,
                  0xC3, 0x1C, 0xB3, 0xD3, 0x5D, 0xB7, 0xE3, 0x9E, 0xBB, 0xF3, 0xDF, 0xBF}),
              "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
    // Missing bytes count as zero for the bits they share with present ones.
    EXPECT_EQ(Base64Encode(std::vector<uint8_t>{0xFF}), "/w==");
    EXPECT_EQ(Base64Encode(std::vector<uint8_t>{0xFF, 0xFF}), "//8=");
}

struct LineCase {
    size_t inputBytes;
    size_t fullLines;     // lines of 76 characters followed by CR LF
    size_t lastLine;      // characters of the last line, which has no break (0: none)
    const char* lastEnds; // how the text without its line breaks ends
};

// Lets gtest name a failing parameter by its input size rather than dumping its bytes.
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.inputBytes << " bytes";
}

class Base64Lines : public testing::TestWithParam<LineCase> {};

TEST_P(Base64Lines, BreakAfterEvery76Characters) {
    const LineCase c = GetParam();
    const std::vector<uint8_t> data = Counting(c.inputBytes);
    const std::string text = Base64Encode(data);

    // For example, 510 bytes make 170 groups, which is 680 characters: 8 full lines of 76 plus 72
    // left over, or 8 * 78 + 72 = 696 with the breaks.
    EXPECT_EQ(text.size(), c.fullLines * 78 + c.lastLine);
    EXPECT_EQ(text.size(), Base64EncodedLength(c.inputBytes));
    bool endsWithBreak = false;
    const std::vector<std::string> lines = Lines(text, &endsWithBreak);
    ASSERT_EQ(lines.size(), c.fullLines + (c.lastLine ? 1 : 0));
    for (size_t i = 0; i < c.fullLines; ++i)
        EXPECT_EQ(lines[i].size(), 76u) << "line " << i;
    if (c.lastLine) {
        EXPECT_EQ(lines.back().size(), c.lastLine);
    }
    // A break ends the text only when its last line is full, and an empty input has no break at
    // all.
    EXPECT_EQ(endsWithBreak, c.lastLine == 0 && c.inputBytes > 0);
    EXPECT_EQ(text.find('\r', 0) == std::string::npos, c.fullLines == 0);
    std::string joined;
    for (const auto& line : lines)
        joined += line;
    EXPECT_TRUE(joined.ends_with(c.lastEnds)) << joined;
    EXPECT_EQ(text, ReferenceEncode(data));
}

// 55, 56 and 57 bytes all make 19 groups, which is exactly 76 characters, while 58 bytes spill one
// group onto a second line. 513 bytes make 684 characters (9 lines), 570 bytes make 760 (10
// lines), and 571 bytes make 764 (10 lines plus 4).
INSTANTIATE_TEST_SUITE_P(Sizes, Base64Lines,
                         testing::Values(LineCase{0, 0, 0, ""}, LineCase{1, 0, 4, "=="},
                                         LineCase{2, 0, 4, "="}, LineCase{3, 0, 4, ""},
                                         // One full line: the text ends with CR LF.
                                         LineCase{57, 1, 0, ""},
                                         // The padded final group completes the line too.
                                         LineCase{56, 1, 0, "="}, LineCase{55, 1, 0, "=="},
                                         LineCase{58, 1, 4, "=="},
                                         // One 510-byte chunk: 680 characters.
                                         LineCase{510, 8, 72, ""},
                                         // The ninth line is completed across the chunk.
                                         LineCase{513, 9, 0, ""}, LineCase{570, 10, 0, ""},
                                         LineCase{571, 10, 4, "=="}));

TEST(Base64, Lengths) {
    EXPECT_EQ(Base64EncodedLength(0), 0u);
    EXPECT_EQ(Base64EncodedLength(1), 4u);
    EXPECT_EQ(Base64EncodedLength(57), 78u);
    EXPECT_EQ(Base64EncodedLength(510), 8 * 78 + 72u);
    // 570 bytes give 760 characters plus 10 breaks of 2 characters each, which is 780.
    EXPECT_EQ(Base64EncodedLength(570), 780u);
    // A large file: 4 * ceil(n / 3) characters plus 2 per complete line.
    const size_t n = 1'000'001;
    // (n + 2) / 3 rounds up. Here that gives 333334 groups and 1333336 characters, which hold
    // 17543 full lines with 68 characters left over.
    const size_t chars = 4 * ((n + 2) / 3);
    EXPECT_EQ(Base64EncodedLength(n), chars + 2 * (chars / 76));
}

TEST(Base64, LongInputMatchesTheReference) {
    // A fixed seed makes the random inputs the same on every run.
    std::mt19937 random(20240601);
    // These sizes leave 1 or 2 bytes over after the last full group, so both padded endings are
    // compared over many lines.
    for (size_t size : {1000u, 4097u, 65536u, 200003u}) {
        std::vector<uint8_t> data(size);
        for (auto& byte : data)
            byte = static_cast<uint8_t>(random());
        ASSERT_EQ(Base64Encode(data), ReferenceEncode(data)) << size << " bytes";
    }
}

TEST(Base64, EncodeToWritesExactlyTheLength) {
    const std::vector<uint8_t> data = Counting(56);
    // Eight guard characters after the predicted length show whether Base64EncodeTo writes past
    // it.
    std::string out(Base64EncodedLength(data.size()) + 8, '#');
    Base64EncodeTo(data, out.data());
    EXPECT_EQ(out.substr(0, out.size() - 8), ReferenceEncode(data));
    EXPECT_EQ(out.substr(out.size() - 8), "########");
}

// ---- Reading ------------------------------------------------------------------------

struct Base64Case {
    const char* name;
    friend void PrintTo(const Base64Case& c, std::ostream* os) { *os << c.name; }
    std::string text;
    std::optional<std::string> bytes; // nothing: refused
};

class DecodeBase64Table : public testing::TestWithParam<Base64Case> {};

TEST_P(DecodeBase64Table, GivesTheBytesOrRefuses) {
    // The optionals compare equal only when both are empty or both hold the same string, so a
    // refusal where bytes were expected fails the test.
    EXPECT_EQ(DecodeBase64(GetParam().text), GetParam().bytes);
}

// A missing '=' is accepted, and CR or LF is skipped wherever it stands. A space, characters
// outside the standard alphabet, a lone leftover symbol (6 bits, less than a byte), the wrong
// amount of padding and padding before the end are all refused. Three symbols, as in "TWE", hold
// 18 bits, which is two bytes.
INSTANTIATE_TEST_SUITE_P(
    Texts, DecodeBase64Table,
    testing::Values(Base64Case{"Empty", "", std::string()},
                    Base64Case{"FullGroup", "TWFu", std::string("Man")},
                    Base64Case{"OnePadding", "TWE=", std::string("Ma")},
                    Base64Case{"TwoPadding", "TQ==", std::string("M")},
                    Base64Case{"PaddingLeftOut", "TWE", std::string("Ma")},
                    Base64Case{"TwoPaddingLeftOut", "TQ", std::string("M")},
                    Base64Case{"PlusAndSlash", "+/+/", std::string("\xFB\xFF\xBF")},
                    Base64Case{"LineBreakInside", "TW\r\nFu", std::string("Man")},
                    Base64Case{"LineBreakAtEnd", "TWFu\r\n", std::string("Man")},
                    Base64Case{"BareLineFeeds", "TW\nF\nu", std::string("Man")},
                    Base64Case{"Blank", "TWFu TWFu", std::nullopt},
                    Base64Case{"OutsideAlphabet", "TW!u", std::nullopt},
                    Base64Case{"UrlSafeAlphabet", "-_-_", std::nullopt},
                    Base64Case{"OneSymbolLeft", "TWFuT", std::nullopt},
                    Base64Case{"PaddingTooShort", "TQ=", std::nullopt},
                    Base64Case{"PaddingTooLong", "TWE==", std::nullopt},
                    Base64Case{"PaddingAfterFullGroup", "TWFu=", std::nullopt},
                    Base64Case{"PaddingInTheMiddle", "TQ==TQ==", std::nullopt},
                    Base64Case{"OnlyPadding", "====", std::nullopt}),
    [](const testing::TestParamInfo<Base64Case>& info) { return info.param.name; });

TEST(DecodeBase64, ReadsWhatTheEncoderWrites) {
    std::mt19937 random(7);
    // Lengths around the 57 bytes that make one 76-character line.
    for (const std::size_t length : {0u, 1u, 2u, 56u, 57u, 58u, 114u, 1000u}) {
        std::vector<uint8_t> bytes(length);
        for (uint8_t& byte : bytes)
            byte = static_cast<uint8_t>(random() & 0xFF);
        const std::string text = Base64Encode(bytes);
        EXPECT_EQ(DecodeBase64(text), std::string(bytes.begin(), bytes.end())) << length;
    }
}

TEST(Base64LengthWithoutLineBreaks, CountsOnlyBase64Characters) {
    EXPECT_EQ(Base64LengthWithoutLineBreaks(""), 0u);
    // Only the eight symbols, padding included, are counted; the CR LF pairs are not.
    EXPECT_EQ(Base64LengthWithoutLineBreaks("TWFu\r\nTQ==\r\n"), 8u);
    EXPECT_EQ(Base64LengthWithoutLineBreaks("TWFu"), 4u);
}

} // namespace
