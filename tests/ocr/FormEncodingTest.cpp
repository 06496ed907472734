/*
 * Checks the form encoders against tables of expected output. The value cases set the rule for
 * EncodeFormValue: ASCII letters and digits pass through, a space becomes '+', and every other
 * byte becomes '%' with two uppercase hex digits, '_', '.' and '-' included. A plain reference
 * encoder then checks EncodeFormValue on all 256 byte values at many offsets and lengths. The body
 * cases show how EncodeFormBody joins "name=value" lines, encoding only what follows the first
 * '='.
 */
#include "ocr/FormEncoding.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>

namespace {

// One row of the value table: the raw input bytes and the exact text EncodeFormValue must return.
struct ValueCase {
    std::string value;
    std::string encoded;
};

// A failing case is printed by its input only, quoted and escaped by gtest, so bytes such as NUL
// stay readable in the report.
void PrintTo(const ValueCase& c, std::ostream* os) {
    *os << testing::PrintToString(c.value);
}

class EncodeFormValueTest : public testing::TestWithParam<ValueCase> {};

TEST_P(EncodeFormValueTest, EncodesByteByByte) {
    EXPECT_EQ(EncodeFormValue(GetParam().value), GetParam().encoded);
}

// The NUL case is built with an explicit length of 3, because a C string literal would end at its
// first byte and give an empty input. The last two rows hold bytes above 0x7F, which are escaped
// one by one with uppercase hex digits, never kept as letters.
INSTANTIATE_TEST_SUITE_P(
    Table, EncodeFormValueTest,
    testing::Values(ValueCase{"", ""}, ValueCase{"AZaz09", "AZaz09"}, ValueCase{"a b", "a+b"},
                    ValueCase{"   ", "+++"}, ValueCase{"_.-+/=", "%5F%2E%2D%2B%2F%3D"},
                    ValueCase{"\r\n", "%0D%0A"}, ValueCase{"~*!'()", "%7E%2A%21%27%28%29"},
                    ValueCase{std::string("\0\x1F\x7F", 3), "%00%1F%7F"},
                    // each byte of a multi-byte character on its own, uppercase digits
                    ValueCase{"\xE4\xB8\xAD", "%E4%B8%AD"}, ValueCase{"\x80\xFF", "%80%FF"}));

// The rule written plainly, to check the table-driven encoder on long input.
std::string ReferenceEncoding(std::string_view value) {
    // Kept deliberately simple: one pass over the input and one branch per byte, with no tables.
    std::string encoded;
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        // std::isalnum can count bytes above 0x7F as letters in some locales, so the byte < 0x80
        // test limits the pass-through to ASCII.
        if (std::isalnum(byte) && byte < 0x80) {
            encoded += c;
        } else if (byte == ' ') {
            encoded += '+';
        } else {
            char escape[4];
            // Four chars hold '%', two hex digits and the terminator; for example byte 0x2E gives
            // "%2E" and byte 0xFF gives "%FF".
            std::snprintf(escape, sizeof escape, "%%%02X", byte);
            encoded += escape;
        }
    }
    return encoded;
}

// Offsets 0 to 16 and lengths 15, 16, 17, 33 and "to the end" put every byte value at the start,
// middle and tail of blocks. For example, offset 3 with the last length takes bytes 3 to 255,
// which is 253 bytes.
TEST(EncodeFormValue, EveryByteValueAtEveryPositionOfLongInput) {
    std::string all;
    for (int byte = 0; byte < 256; ++byte)
        all += static_cast<char>(byte);
    // Every offset and length around the 16-byte blocks in which lengths are counted.
    for (std::size_t offset = 0; offset < 17; ++offset) {
        for (std::size_t length : {std::size_t{15}, std::size_t{16}, std::size_t{17},
                                   std::size_t{33}, all.size() - offset}) {
            const std::string value = all.substr(offset, length);
            // ASSERT stops at the first mismatch, so a broken encoder reports one offset and
            // length instead of dozens.
            ASSERT_EQ(EncodeFormValue(value), ReferenceEncoding(value))
                << "offset " << offset << ", length " << length;
        }
    }
}

// The name becomes the gtest case name through the lambda below, so it must be unique and made
// only of letters and digits.
struct BodyCase {
    const char* name;
    FormLines lines;
    std::string body;
};

void PrintTo(const BodyCase& c, std::ostream* os) {
    *os << c.name;
}

class EncodeFormBodyTest : public testing::TestWithParam<BodyCase> {};

TEST_P(EncodeFormBodyTest, BuildsTheBody) {
    EXPECT_EQ(EncodeFormBody(GetParam().lines), GetParam().body);
}

// Worked rows: "x=a=b" splits at the first '=', so only "a=b" is encoded, giving "a%3Db". Names
// are never encoded, so "grant_type" keeps its '_' while the value "client_credentials" gets %5F.
// With two or more lines, each line is followed by '&', so two empty lines give "&&". A single
// line gets no '&'. Leading blanks of the body are trimmed. A CRLF inside a name becomes '&' in a
// multi-line body but stays as is in a single line.
INSTANTIATE_TEST_SUITE_P(
    Table, EncodeFormBodyTest,
    testing::Values(
        BodyCase{"NoLines", {}, ""}, BodyCase{"OneLineHasNoAmpersandNorLineBreak", {"a=1"}, "a=1"},
        BodyCase{"TokenBodyForAlphanumericKeys",
                 {"grant_type=client_credentials", "client_id=AbC123xyz", "client_secret=9z8Y7x"},
                 "grant_type=client%5Fcredentials&client_id=AbC123xyz&client_secret=9z8Y7x&"},
        BodyCase{"EmptyValueStaysNameAndEquals",
                 {"access_token=", "image=QUJD\r\nREVG+/==\r\n", "detect_direction=true"},
                 "access_token=&image=QUJD%0D%0AREVG%2B%2F%3D%3D%0D%0A&detect_direction=true&"},
        BodyCase{"DotsAndHyphens", {"v=1.2-3"}, "v=1%2E2%2D3"},
        BodyCase{"BlanksBecomePlus", {"client_id=   ", "k=a b"}, "client_id=+++&k=a+b&"},
        BodyCase{"SplitAtFirstEquals", {"x=a=b"}, "x=a%3Db"},
        BodyCase{"BytesAbove7F", {"t=\xE8\xAF\x86", "u=\xFF"}, "t=%E8%AF%86&u=%FF&"},
        BodyCase{"NamesAreNeverEncoded", {"na.me_x=v"}, "na.me_x=v"},
        BodyCase{"LineWithoutEqualsGoesOutAsIs", {"flag", "a=1"}, "flag&a=1&"},
        BodyCase{"EmptyLines", {"", ""}, "&&"},
        BodyCase{"LeadingBlanksOfTheBodyAreTrimmed", {" \t a=1"}, "a=1"},
        BodyCase{"LineBreakInANameBecomesAmpersand", {"a\r\nb=1", "c=2"}, "a&b=1&c=2&"},
        BodyCase{"SingleLineKeepsInnerLineBreakOfItsName", {"a\r\nb=1"}, "a\r\nb=1"}),
    [](const testing::TestParamInfo<BodyCase>& info) { return info.param.name; });

// Three 76-character lines, each ending in CRLF, then a short tail. Each CRLF must come out as
// %0D%0A and the dots of the token as %2E, in one body of three joined lines.
TEST(EncodeFormBody, RecognitionBodyEncodesAWholePayload) {
    std::string payload;
    for (int line = 0; line < 3; ++line)
        payload += std::string(76, 'A') + "\r\n";
    payload += "AB+/==";
    std::string expected = "access_token=24%2E0%2Eabc&image=";
    for (int line = 0; line < 3; ++line)
        expected += std::string(76, 'A') + "%0D%0A";
    expected += "AB%2B%2F%3D%3D&detect_direction=true&";
    EXPECT_EQ(
        EncodeFormBody({"access_token=24.0.abc", "image=" + payload, "detect_direction=true"}),
        expected);
}

} // namespace
