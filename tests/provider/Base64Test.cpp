/*
 * Checks DecodeBase64, which turns standard Base64 text into bytes or returns nothing when it
 * refuses the text. The table fixes the accepted forms: optional padding, and CR LF or bare LF
 * anywhere. It also fixes the refusals of blanks, other alphabets, stray padding and a lone
 * leftover symbol. A round trip with Base64WithLineBreaks from the test support covers random
 * bytes, and Base64LengthWithoutLineBreaks is checked to count only Base64 characters.
 */
#include <optional>
#include <ostream>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "ProviderTestSupport.h"
#include "provider/Base64.h"

namespace {

struct Base64Case {
    const char* name;
    friend void PrintTo(const Base64Case& c, std::ostream* os) { *os << c.name; }
    std::string text;
    std::optional<std::string> bytes; // nothing: refused
};

class DecodeBase64Table : public testing::TestWithParam<Base64Case> {};

TEST_P(DecodeBase64Table, GivesTheBytesOrRefuses) {
    EXPECT_EQ(DecodeBase64(GetParam().text), GetParam().bytes);
}

// "+/+/" traces as 62, 63, 62, 63, that is bits 111110 111111 111110 111111, which regroup into
// 0xFB 0xFF 0xBF. "TWFuT" is refused because a single leftover symbol holds only 6 bits, less than
// one byte.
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

TEST(DecodeBase64, ReadsWhatThePictureEncoderWrites) {
    // A fixed seed keeps the random bytes the same on every run.
    std::mt19937 random(7);
    // Lengths around the 57 bytes that make one 76-character line.
    for (const std::size_t length : {0u, 1u, 2u, 56u, 57u, 58u, 114u, 1000u}) {
        std::string bytes(length, '\0');
        for (char& byte : bytes)
            byte = static_cast<char>(random() & 0xFF);
        const std::string text = Base64WithLineBreaks(bytes);
        EXPECT_EQ(DecodeBase64(text), bytes) << length;
    }
}

TEST(Base64LengthWithoutLineBreaks, CountsOnlyBase64Characters) {
    EXPECT_EQ(Base64LengthWithoutLineBreaks(""), 0u);
    // Line breaks are not counted but padding is: 4 + 4 = 8.
    EXPECT_EQ(Base64LengthWithoutLineBreaks("TWFu\r\nTQ==\r\n"), 8u);
    EXPECT_EQ(Base64LengthWithoutLineBreaks("TWFu"), 4u);
}

} // namespace
