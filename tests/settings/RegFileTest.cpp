/*
 * Tests the parser and writer of registry export text, where values are compared as name, RegType
 * and raw bytes, with strings held as UTF-16LE. Parameterized cases check which bytes and type
 * each value spelling yields. They check which malformed inputs throw RegFileSyntaxError with the
 * line where parsing stopped, and which single-line form FormatValue picks, with each formatted
 * line parsed back to the same value. Further tests check wrapping of long hex lists and that
 * Serialize gives back an unchanged file byte for byte. They also check where SetValue and AddKey
 * put changed and new lines.
 */
#include "settings/RegFile.h"
#include "base/Utf16Text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The key every lookup uses; KeyAndNameInOtherCase shows that it also matches when spelled in
// another case.
const std::string kKey = "HKEY_CURRENT_USER\\SOFTWARE\\Brimwick";
// The header line, the blank line and the key line come to exactly 40 characters before the key
// line, so CommentsAndOtherKeys uses substr(40) to take just the key line.
const std::string kFileStart = "Windows Registry Editor Version 5.00\r\n\r\n"
                               "[HKEY_CURRENT_USER\\SOFTWARE\\Brimwick]\r\n";

// UTF-16LE bytes of `text` with its terminator, as Windows keeps a REG_SZ.
std::vector<uint8_t> Sz(std::u16string_view text) {
    // For example, u"abc" gives 61 00 62 00 63 00, and the two pushed zeros make it 8 bytes.
    std::vector<uint8_t> bytes = Utf16ToLeBytes(text);
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

// Takes ints so byte lists can be written as plain literals like {0x1f, 0, 0, 0}; each one is
// narrowed to uint8_t.
std::vector<uint8_t> Bytes(std::initializer_list<int> list) {
    return std::vector<uint8_t>(list.begin(), list.end());
}

struct ReadCase {
    const char* title;
    std::string text;
    RegValue expected;
};

// Makes gtest name a failing case by its title instead of dumping the whole struct.
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.title;
}

class RegFileRead : public testing::TestWithParam<ReadCase> {};

TEST_P(RegFileRead, GivesTheValueWindowsWouldHold) {
    const ReadCase& c = GetParam();
    const RegFile file = RegFile::Parse(c.text);
    const auto value = file.FindValue(kKey, c.expected.name);
    ASSERT_TRUE(value.has_value());
    // Compares the whole RegValue, so the name, the type and every byte must match.
    EXPECT_EQ(*value, c.expected);
}

// Quoted text becomes UTF-16LE with a terminator, so "" still gives two zero bytes while hex(1):
// gives none. A short dword is zero-padded to four little-endian bytes, e.g. dword:1 gives 01 00
// 00 00. Lines ending in a backslash join the next line. When a name repeats, the last one wins. A
// BOM and LF-only line ends are accepted.
INSTANTIATE_TEST_SUITE_P(
    Forms, RegFileRead,
    testing::Values(
        ReadCase{"QuotedText", kFileStart + "\"ID\"=\"abc\"\r\n", {"ID", RegType::Sz, Sz(u"abc")}},
        ReadCase{"Escapes",
                 kFileStart + "\"ID\"=\"a\\\\b\\\"c\"\r\n",
                 {"ID", RegType::Sz, Sz(u"a\\b\"c")}},
        ReadCase{
            "ChineseText", kFileStart + "\"ID\"=\"中文\"\r\n", {"ID", RegType::Sz, Sz(u"中文")}},
        ReadCase{"EmptyText", kFileStart + "\"KEY\"=\"\"\r\n", {"KEY", RegType::Sz, Bytes({0, 0})}},
        ReadCase{"DefaultValue", kFileStart + "@=\"x\"\r\n", {"", RegType::Sz, Sz(u"x")}},
        ReadCase{
            "EscapedName", kFileStart + "\"a\\\"b\"=\"x\"\r\n", {"a\"b", RegType::Sz, Sz(u"x")}},
        ReadCase{
            "BlanksAroundEquals", kFileStart + "\"ID\" = \"x\"\r\n", {"ID", RegType::Sz, Sz(u"x")}},
        ReadCase{"Dword",
                 kFileStart + "\"ID\"=dword:0000001F\r\n",
                 {"ID", RegType::Dword, Bytes({0x1f, 0, 0, 0})}},
        ReadCase{"ShortDword",
                 kFileStart + "\"ID\"=dword:1\r\n",
                 {"ID", RegType::Dword, Bytes({1, 0, 0, 0})}},
        ReadCase{"Binary",
                 kFileStart + "\"ID\"=hex:01,ff\r\n",
                 {"ID", RegType::Binary, Bytes({1, 255})}},
        ReadCase{"EmptyBinary", kFileStart + "\"ID\"=hex:\r\n", {"ID", RegType::Binary, {}}},
        ReadCase{"ExpandOverThreeLines",
                 kFileStart + "\"ID\"=hex(2):25,00,50,00,\\\r\n  41,00,\\\r\n  25,00,00,00\r\n",
                 {"ID", RegType::ExpandSz, Sz(u"%PA%")}},
        ReadCase{"ZeroInTheMiddle",
                 kFileStart + "\"ID\"=hex(1):61,00,00,00,62,00,00,00\r\n",
                 {"ID", RegType::Sz, Bytes({0x61, 0, 0, 0, 0x62, 0, 0, 0})}},
        ReadCase{"SizeZeroString", kFileStart + "\"ID\"=hex(1):\r\n", {"ID", RegType::Sz, {}}},
        ReadCase{"Qword",
                 kFileStart + "\"ID\"=hex(b):01,00,00,00,00,00,00,00\r\n",
                 {"ID", RegType::Qword, Bytes({1, 0, 0, 0, 0, 0, 0, 0})}},
        ReadCase{"NoneType", kFileStart + "\"ID\"=hex(0):\r\n", {"ID", RegType::None, {}}},
        ReadCase{"LineFeedsOnlyAndBom",
                 "\xEF\xBB\xBFWindows Registry Editor Version 5.00\n\n"
                 "[HKEY_CURRENT_USER\\SOFTWARE\\Brimwick]\n\"ID\"=\"lf\"",
                 {"ID", RegType::Sz, Sz(u"lf")}},
        ReadCase{"KeyAndNameInOtherCase",
                 "Windows Registry Editor Version 5.00\r\n\r\n"
                 "[hkey_current_user\\Software\\BRIMWICK]\r\n\"id\"=\"x\"\r\n",
                 {"id", RegType::Sz, Sz(u"x")}},
        ReadCase{"LastOfTwoCounts",
                 kFileStart + "\"ID\"=\"first\"\r\n\"ID\"=\"second\"\r\n",
                 {"ID", RegType::Sz, Sz(u"second")}},
        ReadCase{"CommentsAndOtherKeys",
                 "Windows Registry Editor Version 5.00\r\n; saved by hand\r\n\r\n"
                 "[HKEY_CURRENT_USER\\SOFTWARE\\Other]\r\n\"ID\"=\"not this\"\r\n\r\n" +
                     kFileStart.substr(40) + "; a comment\r\n\"ID\"=\"this\"\r\n",
                 {"ID", RegType::Sz, Sz(u"this")}}),
    [](const auto& info) { return std::string(info.param.title); });

struct BadCase {
    const char* title;
    std::string text;
    int line;
};

void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.title;
}

class RegFileRefuse : public testing::TestWithParam<BadCase> {};

TEST_P(RegFileRefuse, ThrowsWithTheLineItStoppedAt) {
    const BadCase& c = GetParam();
    try {
        RegFile::Parse(c.text);
        // FAIL returns from the test, so the catch block is reached only through a throw.
        FAIL() << "parsed a file that is not a registry export file";
    } catch (const RegFileSyntaxError& e) {
        EXPECT_EQ(e.Line, c.line) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, RegFileRefuse,
    testing::Values(
        BadCase{"OlderHeader", "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\SOFTWARE\\Brimwick]\r\n", 1},
        BadCase{"NoHeader", "[HKEY_CURRENT_USER\\SOFTWARE\\Brimwick]\r\n\"ID\"=\"x\"\r\n", 1},
        BadCase{"Utf16File", std::string("\xFF\xFEW\0i\0n\0", 8), 1},
        BadCase{"ValueBeforeKey", "Windows Registry Editor Version 5.00\r\n\"ID\"=\"x\"\r\n", 2},
        BadCase{"UnclosedQuote", kFileStart + "\"ID\"=\"abc\r\n", 4},
        BadCase{"UnknownEscape", kFileStart + "\"ID\"=\"a\\nb\"\r\n", 4},
        BadCase{"TextAfterQuote", kFileStart + "\"ID\"=\"a\" b\r\n", 4},
        BadCase{"ValueDeletion", kFileStart + "\"ID\"=-\r\n", 4},
        BadCase{"KeyDeletion", kFileStart + "[-HKEY_CURRENT_USER\\SOFTWARE\\Brimwick]\r\n", 4},
        BadCase{"KeyWithoutBracket", kFileStart + "[HKEY_CURRENT_USER\\SOFTWARE\r\n", 4},
        BadCase{"NineDigitDword", kFileStart + "\"ID\"=dword:123456789\r\n", 4},
        BadCase{"DwordNotHex", kFileStart + "\"ID\"=dword:xyz\r\n", 4},
        BadCase{"ByteNotHex", kFileStart + "\"ID\"=hex:1g\r\n", 4},
        BadCase{"ByteTooLong", kFileStart + "\"ID\"=hex:123\r\n", 4},
        BadCase{"TrailingComma", kFileStart + "\"ID\"=hex:01,\r\n", 4},
        BadCase{"ContinuationAtEnd", kFileStart + "\"ID\"=hex:01,\\\r\n", 4},
        BadCase{"BadByteOnContinuation", kFileStart + "\"ID\"=hex:01,\\\r\n  zz\r\n", 5},
        BadCase{"UnknownType", kFileStart + "\"ID\"=qword:1\r\n", 4},
        BadCase{"TypeNotHex", kFileStart + "\"ID\"=hex(z):00\r\n", 4},
        BadCase{"NoEquals", kFileStart + "\"ID\" \"x\"\r\n", 4},
        BadCase{"StrayText", kFileStart + "hello\r\n", 4},
        BadCase{"NotUtf8", kFileStart + "\"ID\"=\"\xC3\x28\"\r\n", 4}),
    [](const auto& info) { return std::string(info.param.title); });

// Empty input parses to a file with no keys, yet Serialize still writes the header and a blank
// line.
TEST(RegFile, EmptyFileHasNoKeys) {
    const RegFile file = RegFile::Parse("");
    EXPECT_FALSE(file.HasKey(kKey));
    EXPECT_EQ(file.Serialize(), "Windows Registry Editor Version 5.00\r\n\r\n");
}

struct FormatCase {
    const char* title;
    RegValue value;
    std::string line;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.title;
}

class RegFileFormat : public testing::TestWithParam<FormatCase> {};

// Each case fits on one line, and parsing that line back must give the same value, so no form
// FormatValue picks may lose bytes.
TEST_P(RegFileFormat, WritesTheFormThatReadsBackToTheSameBytes) {
    const FormatCase& c = GetParam();
    const std::vector<std::string> lines = RegFile::FormatValue(c.value);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], c.line);
    const RegFile file = RegFile::Parse(kFileStart + lines[0] + "\r\n");
    EXPECT_EQ(file.FindValue(kKey, c.value.name), c.value);
}

// The quoted form appears only for Sz bytes that end in exactly one zero terminator and contain no
// inner zero, line break or lone surrogate; every other Sz case falls back to hex(1). A four-byte
// Dword is written with its bytes reversed (2a 00 00 80 becomes 8000002a), while a three-byte one
// falls back to hex(4).
INSTANTIATE_TEST_SUITE_P(
    Values, RegFileFormat,
    testing::Values(
        FormatCase{"Text", {"ID", RegType::Sz, Sz(u"abc")}, "\"ID\"=\"abc\""},
        FormatCase{"TextWithEscapes",
                   {"K\"1", RegType::Sz, Sz(u"C:\\x \"y\"")},
                   "\"K\\\"1\"=\"C:\\\\x \\\"y\\\"\""},
        FormatCase{"ChineseText", {"ID", RegType::Sz, Sz(u"密钥")}, "\"ID\"=\"密钥\""},
        FormatCase{"EmptyText", {"KEY", RegType::Sz, Bytes({0, 0})}, "\"KEY\"=\"\""},
        FormatCase{"DefaultValue", {"", RegType::Sz, Sz(u"d")}, "@=\"d\""},
        FormatCase{"ZeroInTheMiddle",
                   {"ID", RegType::Sz, Bytes({0x61, 0, 0, 0, 0x62, 0, 0, 0})},
                   "\"ID\"=hex(1):61,00,00,00,62,00,00,00"},
        FormatCase{"SizeZero", {"ID", RegType::Sz, {}}, "\"ID\"=hex(1):"},
        FormatCase{"NoTerminator",
                   {"ID", RegType::Sz, Bytes({0x61, 0, 0x62, 0})},
                   "\"ID\"=hex(1):61,00,62,00"},
        FormatCase{"OddSize", {"ID", RegType::Sz, Bytes({0x61, 0, 0})}, "\"ID\"=hex(1):61,00,00"},
        FormatCase{
            "LineBreak", {"ID", RegType::Sz, Sz(u"a\nb")}, "\"ID\"=hex(1):61,00,0a,00,62,00,00,00"},
        FormatCase{"LoneSurrogate",
                   {"ID", RegType::Sz, Bytes({0x00, 0xd8, 0, 0})},
                   "\"ID\"=hex(1):00,d8,00,00"},
        FormatCase{"ExpandString",
                   {"ID", RegType::ExpandSz, Sz(u"%A%")},
                   "\"ID\"=hex(2):25,00,41,00,25,00,00,00"},
        FormatCase{
            "Dword", {"N", RegType::Dword, Bytes({0x2a, 0, 0, 0x80})}, "\"N\"=dword:8000002a"},
        FormatCase{"ShortDword", {"N", RegType::Dword, Bytes({1, 2, 3})}, "\"N\"=hex(4):01,02,03"},
        FormatCase{"Binary", {"B", RegType::Binary, Bytes({0, 255})}, "\"B\"=hex:00,ff"},
        FormatCase{"Qword",
                   {"Q", RegType::Qword, Bytes({1, 0, 0, 0, 0, 0, 0, 0})},
                   "\"Q\"=hex(b):01,00,00,00,00,00,00,00"}),
    [](const auto& info) { return std::string(info.param.title); });

// Produces 100 bytes, with i*7 wrapping modulo 256 through the cast (i=99 gives 693, stored as
// 181); at three characters a byte this needs several lines.
TEST(RegFile, LongHexListsWrapLikeRegeditAndReadBack) {
    std::vector<uint8_t> data;
    for (int i = 0; i < 100; ++i)
        data.push_back(static_cast<uint8_t>(i * 7));
    const RegValue value{"LongName", RegType::Binary, data};
    const std::vector<std::string> lines = RegFile::FormatValue(value);
    ASSERT_GT(lines.size(), 3u);
    for (size_t i = 0; i < lines.size(); ++i) {
        // Every line must stay within 80 characters; continuation lines start with two spaces, and
        // every line except the last ends with ",\".
        EXPECT_LE(lines[i].size(), 80u) << lines[i];
        if (i > 0) {
            EXPECT_EQ(lines[i].substr(0, 2), "  ");
        }
        if (i + 1 < lines.size()) {
            EXPECT_EQ(lines[i].substr(lines[i].size() - 2), ",\\");
        }
    }
    // Joining the lines with CRLF and parsing them must rebuild the original 100 bytes.
    std::string text = kFileStart;
    for (const std::string& line : lines)
        text += line + "\r\n";
    EXPECT_EQ(RegFile::Parse(text).FindValue(kKey, "LongName"), value);
}

// A file written by hand, with what the program does not use in odd spelling.
const std::string kHandWritten = "Windows Registry Editor Version 5.00\r\n"
                                 "; my settings\r\n"
                                 "\r\n"
                                 "[HKEY_CURRENT_USER\\SOFTWARE\\Other]\r\n"
                                 "\"Path\" = \"C:\\\\x\"\r\n"
                                 "\"Blob\"=hex:01,02,\\\r\n"
                                 "      03\r\n"
                                 "\r\n"
                                 "[HKEY_CURRENT_USER\\SOFTWARE\\Brimwick]\r\n"
                                 "\"Colour\"=dword:0000FF00\r\n"
                                 "\"ID\"=hex(1):61,00,00,00\r\n"
                                 "\r\n"
                                 "; the end\r\n";

// Parse keeps each line's own text, including comments, blank lines, blanks around "=" and wrapped
// hex, so Serialize reproduces the input exactly.
TEST(RegFile, WritesBackWhatItReadsUnchanged) {
    EXPECT_EQ(RegFile::Parse(kHandWritten).Serialize(), kHandWritten);
}

TEST(RegFile, ChangingOneValueLeavesEveryOtherLineAsItWas) {
    RegFile file = RegFile::Parse(kHandWritten);
    file.SetValue(kKey, {"id", RegType::Sz, Sz(u"new")});
    std::string expected = kHandWritten;
    // Only the changed line is rewritten, in its canonical form and under the new value's spelling
    // "id"; 23 is the length of "ID"=hex(1):61,00,00,00 with its quotes.
    expected.replace(expected.find("\"ID\"=hex(1):61,00,00,00"), 23, "\"id\"=\"new\"");
    EXPECT_EQ(file.Serialize(), expected);
}

TEST(RegFile, NewValueGoesAfterTheKeysLastValue) {
    RegFile file = RegFile::Parse(kHandWritten);
    file.SetValue(kKey, {"KEY", RegType::Sz, Sz(u"s")});
    std::string expected = kHandWritten;
    // The new value goes right after the key's last value line, ahead of the blank line and the
    // closing comment, not at the end of the file.
    expected.insert(expected.find("\r\n; the end"), "\"KEY\"=\"s\"\r\n");
    EXPECT_EQ(file.Serialize(), expected);
}

TEST(RegFile, AddedKeyIsPartedByABlankLineAndTakesValues) {
    RegFile file = RegFile::Parse("Windows Registry Editor Version 5.00\r\n"
                                  "[HKEY_CURRENT_USER\\SOFTWARE\\Other]\r\n"
                                  "\"A\"=\"1\"");
    // The last line had no line end; serializing adds CRLF to it, a blank line, the key line, and
    // a blank line after the key's values.
    file.AddKey(kKey);
    file.AddKey(kKey); // a second call changes nothing
    file.SetValue(kKey, {"ID", RegType::Sz, Sz(u"x")});
    EXPECT_EQ(file.Serialize(), "Windows Registry Editor Version 5.00\r\n"
                                "[HKEY_CURRENT_USER\\SOFTWARE\\Other]\r\n"
                                "\"A\"=\"1\"\r\n"
                                "\r\n"
                                "[HKEY_CURRENT_USER\\SOFTWARE\\Brimwick]\r\n"
                                "\"ID\"=\"x\"\r\n"
                                "\r\n");
}

// A default-constructed file holds just the header; AddKey then gives the header, a blank line,
// the key line and another blank line.
TEST(RegFile, NewFileHasTheLayoutOfAnExport) {
    RegFile file;
    file.AddKey(kKey);
    EXPECT_EQ(file.Serialize(), kFileStart + "\r\n");
    EXPECT_FALSE(file.FindValue(kKey, "ID").has_value());
    // Looking up a value in a key that is not present gives nullopt, even for a parent of an
    // existing key, instead of throwing.
    EXPECT_FALSE(file.FindValue("HKEY_CURRENT_USER\\SOFTWARE", "ID").has_value());
}

TEST(RegFile, SettingAValueOfAMissingKeyIsAProgrammingError) {
    RegFile file;
    // SetValue requires the key to exist already through Parse or AddKey.
    EXPECT_THROW(file.SetValue(kKey, {"ID", RegType::Sz, Sz(u"x")}), std::logic_error);
}

} // namespace
