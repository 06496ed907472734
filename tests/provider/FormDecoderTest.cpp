/*
 * Checks FormDecoder, which decodes an application/x-www-form-urlencoded body on construction.
 * Find then looks up an exact, case-sensitive name and returns a pointer to the value or nullptr.
 * Names and values are both percent-decoded, and '+' becomes a space. A malformed body throws
 * FormSyntaxError, whose text names the reason.
 */
#include <map>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "provider/FormDecoder.h"

namespace {

struct WellFormedCase {
    const char* name;
    friend void PrintTo(const WellFormedCase& c, std::ostream* os) { *os << c.name; }
    std::string body;
    // Only these names are looked up; other fields of the body are not checked.
    std::map<std::string, std::string> fields;
};

class FormDecoderWellFormed : public testing::TestWithParam<WellFormedCase> {};

TEST_P(FormDecoderWellFormed, DecodesEveryField) {
    const WellFormedCase& c = GetParam();
    const FormDecoder form(c.body);
    for (const auto& [name, value] : c.fields) {
        const std::string* found = form.Find(name);
        ASSERT_NE(found, nullptr) << name;
        EXPECT_EQ(*found, value) << name;
    }
}

// EscapedNulByte builds its expected value with an explicit length of 3, since a plain literal
// would end at the NUL. A name without '=' gets an empty value, only the first '=' splits name
// from value, and empty fields between ampersands are skipped.
INSTANTIATE_TEST_SUITE_P(
    Bodies, FormDecoderWellFormed,
    testing::Values(
        WellFormedCase{
            "TokenBodyOfTheProgram",
            "grant_type=client%5Fcredentials&client_id=Ab1&client_secret=Cd2&",
            {{"grant_type", "client_credentials"}, {"client_id", "Ab1"}, {"client_secret", "Cd2"}}},
        WellFormedCase{"PlusIsSpace", "v=a+b++c", {{"v", "a b  c"}}},
        WellFormedCase{"EscapedPlusSlashEquals", "v=%2B%2F%3D", {{"v", "+/="}}},
        WellFormedCase{"EscapedLineBreak", "v=QUJD%0D%0ARA%3D%3D", {{"v", "QUJD\r\nRA=="}}},
        WellFormedCase{"LowercaseHex", "v=%e4%b8%ad", {{"v", "\xE4\xB8\xAD"}}},
        WellFormedCase{"EscapedNulByte", "v=a%00b", {{"v", std::string("a\0b", 3)}}},
        WellFormedCase{
            "EmptyValue", "access_token=&image=x", {{"access_token", ""}, {"image", "x"}}},
        WellFormedCase{"NameWithoutEquals", "detect_direction&x=1", {{"detect_direction", ""}}},
        WellFormedCase{"EqualsInsideValue", "v=a=b", {{"v", "a=b"}}},
        WellFormedCase{"EmptyFieldsBetweenAmpersands", "&&v=1&&", {{"v", "1"}}},
        WellFormedCase{"EscapedName", "client%5Fid=x", {{"client_id", "x"}}},
        WellFormedCase{"EmptyBody", "", {}}),
    [](const testing::TestParamInfo<WellFormedCase>& info) { return info.param.name; });

TEST(FormDecoder, MissingFieldIsNotFound) {
    const FormDecoder form("a=1&");
    EXPECT_EQ(form.Find("b"), nullptr);
    EXPECT_EQ(form.Find("A"), nullptr) << "names are case-sensitive";
}

struct MalformedCase {
    const char* name;
    friend void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }
    std::string body;
    std::string reason; // a part of the error text
};

class FormDecoderMalformed : public testing::TestWithParam<MalformedCase> {};

TEST_P(FormDecoderMalformed, IsRefusedWithItsReason) {
    const MalformedCase& c = GetParam();
    // Construction alone must throw; reaching the next line means the body was accepted.
    try {
        const FormDecoder form(c.body);
        ADD_FAILURE() << "the body was taken";
    } catch (const FormSyntaxError& error) {
        EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
    }
}

// An escape is refused when a digit is not hex or fewer than two digits follow '%', in names as in
// values. "=x" is refused for its empty name, although an empty field between ampersands is
// skipped, and a repeated name is refused rather than overwritten.
INSTANTIATE_TEST_SUITE_P(
    Bodies, FormDecoderMalformed,
    testing::Values(MalformedCase{"NonHexEscape", "a=1&v=%G1", "percent escape"},
                    MalformedCase{"EscapeCutShort", "a=1&v=%4", "percent escape"},
                    MalformedCase{"BarePercentAtEnd", "a=1&v=%", "percent escape"},
                    MalformedCase{"BrokenEscapeInName", "a=1&%zz=1", "percent escape"},
                    MalformedCase{"FieldWithoutName", "a=1&=x", "no name"},
                    MalformedCase{"SameNameTwice", "a=1&v=1&v=2", "'v' appears twice"}),
    [](const testing::TestParamInfo<MalformedCase>& info) { return info.param.name; });

} // namespace
