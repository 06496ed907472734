/*
 * Tests TRegFile, a reader and writer for registry export text. Parse builds keys and values from
 * the text, and HasKey and FindValue look them up. FormatValue renders one value as lines, and
 * AddKey, SetValue and Serialize edit the file and write it back. Parameterized suites check three
 * things: each value form reads to the bytes a registry holds, malformed files throw with the line
 * where parsing stopped, and formatted values parse back to equal values. The remaining tests
 * check that lines nobody touched come back verbatim and that edits land in place or after a key's
 * last value.
 */
#include "platform/RegFile.h"
#include "platform/Utf16Text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string Key = "HKEY_CURRENT_USER\\SOFTWARE\\Brimwick";
const std::string FileStart = "Windows Registry Editor Version 5.00\r\n\r\n"
                              "[HKEY_CURRENT_USER\\SOFTWARE\\Brimwick]\r\n";

// UTF-16LE bytes of `text` with its terminator, as Windows keeps a REG_SZ.
std::vector<uint8_t> Sz(std::u16string_view text) {
    // For u"abc", Utf16ToLeBytes gives six bytes and the two pushes add the zero terminator,
    // giving eight bytes in total.
    std::vector<uint8_t> bytes = Utf16ToLeBytes(text);
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

// Cases use this to state exact bytes, including sizes a string helper cannot produce, such as odd
// lengths or a missing terminator; each int narrows to uint8_t.
std::vector<uint8_t> Bytes(std::initializer_list<int> list) {
    return std::vector<uint8_t>(list.begin(), list.end());
}

// expected.Name doubles as the name passed to FindValue, so a case states the lookup and the
// result once.
struct ReadCase {
    const char* title;
    std::string text;
    TRegValue expected;
};

// Lets gtest print only the title for a failing case instead of the raw struct.
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.title;
}

class RegFileRead : public testing::TestWithParam<ReadCase> {};

TEST_P(RegFileRead, GivesTheValueWindowsWouldHold) {
    const ReadCase& c = GetParam();
    const TRegFile file = TRegFile::Parse(c.text);
    const auto value = file.FindValue(Key, c.expected.Name);
    // ASSERT stops the test here, so an empty optional is never dereferenced.
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, c.expected);
}

// Quoted "" gives the terminator bytes 00,00, while hex(1): with nothing gives empty data, so the
// two cases keep size zero apart from an empty string. dword:1 pads to four little-endian bytes.
// Continuation lines ending in a backslash join even with leading blanks. Key and name match in
// any case, and a repeated name keeps the later value. FileStart.substr(40) drops the 40-byte
// header and blank line, leaving only the section line.
INSTANTIATE_TEST_SUITE_P(
    Forms, RegFileRead,
    testing::Values(
        ReadCase{"QuotedText", FileStart + "\"ID\"=\"abc\"\r\n", {"ID", REG_SZ, Sz(u"abc")}},
        ReadCase{
            "Escapes", FileStart + "\"ID\"=\"a\\\\b\\\"c\"\r\n", {"ID", REG_SZ, Sz(u"a\\b\"c")}},
        ReadCase{"ChineseText", FileStart + "\"ID\"=\"中文\"\r\n", {"ID", REG_SZ, Sz(u"中文")}},
        ReadCase{"EmptyText", FileStart + "\"KEY\"=\"\"\r\n", {"KEY", REG_SZ, Bytes({0, 0})}},
        ReadCase{"DefaultValue", FileStart + "@=\"x\"\r\n", {"", REG_SZ, Sz(u"x")}},
        ReadCase{"EscapedName", FileStart + "\"a\\\"b\"=\"x\"\r\n", {"a\"b", REG_SZ, Sz(u"x")}},
        ReadCase{"BlanksAroundEquals", FileStart + "\"ID\" = \"x\"\r\n", {"ID", REG_SZ, Sz(u"x")}},
        ReadCase{"Dword",
                 FileStart + "\"ID\"=dword:0000001F\r\n",
                 {"ID", REG_DWORD, Bytes({0x1f, 0, 0, 0})}},
        ReadCase{
            "ShortDword", FileStart + "\"ID\"=dword:1\r\n", {"ID", REG_DWORD, Bytes({1, 0, 0, 0})}},
        ReadCase{"Binary", FileStart + "\"ID\"=hex:01,ff\r\n", {"ID", REG_BINARY, Bytes({1, 255})}},
        ReadCase{"EmptyBinary", FileStart + "\"ID\"=hex:\r\n", {"ID", REG_BINARY, {}}},
        ReadCase{"ExpandOverThreeLines",
                 FileStart + "\"ID\"=hex(2):25,00,50,00,\\\r\n  41,00,\\\r\n  25,00,00,00\r\n",
                 {"ID", REG_EXPAND_SZ, Sz(u"%PA%")}},
        ReadCase{"ZeroInTheMiddle",
                 FileStart + "\"ID\"=hex(1):61,00,00,00,62,00,00,00\r\n",
                 {"ID", REG_SZ, Bytes({0x61, 0, 0, 0, 0x62, 0, 0, 0})}},
        ReadCase{"SizeZeroString", FileStart + "\"ID\"=hex(1):\r\n", {"ID", REG_SZ, {}}},
        ReadCase{"Qword",
                 FileStart + "\"ID\"=hex(b):01,00,00,00,00,00,00,00\r\n",
                 {"ID", REG_QWORD, Bytes({1, 0, 0, 0, 0, 0, 0, 0})}},
        ReadCase{"NoneType", FileStart + "\"ID\"=hex(0):\r\n", {"ID", REG_NONE, {}}},
        ReadCase{"LineFeedsOnlyAndBom",
                 "\xEF\xBB\xBFWindows Registry Editor Version 5.00\n\n"
                 "[HKEY_CURRENT_USER\\SOFTWARE\\Brimwick]\n\"ID\"=\"lf\"",
                 {"ID", REG_SZ, Sz(u"lf")}},
        ReadCase{"KeyAndNameInOtherCase",
                 "Windows Registry Editor Version 5.00\r\n\r\n"
                 "[hkey_current_user\\Software\\BRIMWICK]\r\n\"id\"=\"x\"\r\n",
                 {"id", REG_SZ, Sz(u"x")}},
        ReadCase{"LastOfTwoCounts",
                 FileStart + "\"ID\"=\"first\"\r\n\"ID\"=\"second\"\r\n",
                 {"ID", REG_SZ, Sz(u"second")}},
        ReadCase{"CommentsAndOtherKeys",
                 "Windows Registry Editor Version 5.00\r\n; saved by hand\r\n\r\n"
                 "[HKEY_CURRENT_USER\\SOFTWARE\\Other]\r\n\"ID\"=\"not this\"\r\n\r\n" +
                     FileStart.substr(40) + "; a comment\r\n\"ID\"=\"this\"\r\n",
                 {"ID", REG_SZ, Sz(u"this")}}),
    [](const auto& info) { return std::string(info.param.title); });

// line is the 1-based line that ERegFileSyntax is expected to carry in its Line field.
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
        // Reaching the FAIL means Parse accepted the text. Any exception other than ERegFileSyntax
        // escapes the catch, and gtest then fails the test.
        TRegFile::Parse(c.text);
        FAIL() << "parsed a file that is not a registry export file";
    } catch (const ERegFileSyntax& e) {
        EXPECT_EQ(e.Line, c.line) << e.what();
    }
}

// The Utf16File text is built with an explicit length of 8 because its zero bytes would end a
// plain C string. The deletion forms "-" and "[-...]" are refused. A bad byte on a continuation
// line reports that line (5), not the line where the value began.
INSTANTIATE_TEST_SUITE_P(
    Files, RegFileRefuse,
    testing::Values(
        BadCase{"OlderHeader", "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\SOFTWARE\\Brimwick]\r\n", 1},
        BadCase{"NoHeader", "[HKEY_CURRENT_USER\\SOFTWARE\\Brimwick]\r\n\"ID\"=\"x\"\r\n", 1},
        BadCase{"Utf16File", std::string("\xFF\xFEW\0i\0n\0", 8), 1},
        BadCase{"ValueBeforeKey", "Windows Registry Editor Version 5.00\r\n\"ID\"=\"x\"\r\n", 2},
        BadCase{"UnclosedQuote", FileStart + "\"ID\"=\"abc\r\n", 4},
        BadCase{"UnknownEscape", FileStart + "\"ID\"=\"a\\nb\"\r\n", 4},
        BadCase{"TextAfterQuote", FileStart + "\"ID\"=\"a\" b\r\n", 4},
        BadCase{"ValueDeletion", FileStart + "\"ID\"=-\r\n", 4},
        BadCase{"KeyDeletion", FileStart + "[-HKEY_CURRENT_USER\\SOFTWARE\\Brimwick]\r\n", 4},
        BadCase{"KeyWithoutBracket", FileStart + "[HKEY_CURRENT_USER\\SOFTWARE\r\n", 4},
        BadCase{"NineDigitDword", FileStart + "\"ID\"=dword:123456789\r\n", 4},
        BadCase{"DwordNotHex", FileStart + "\"ID\"=dword:xyz\r\n", 4},
        BadCase{"ByteNotHex", FileStart + "\"ID\"=hex:1g\r\n", 4},
        BadCase{"ByteTooLong", FileStart + "\"ID\"=hex:123\r\n", 4},
        BadCase{"TrailingComma", FileStart + "\"ID\"=hex:01,\r\n", 4},
        BadCase{"ContinuationAtEnd", FileStart + "\"ID\"=hex:01,\\\r\n", 4},
        BadCase{"BadByteOnContinuation", FileStart + "\"ID\"=hex:01,\\\r\n  zz\r\n", 5},
        BadCase{"UnknownType", FileStart + "\"ID\"=qword:1\r\n", 4},
        BadCase{"TypeNotHex", FileStart + "\"ID\"=hex(z):00\r\n", 4},
        BadCase{"NoEquals", FileStart + "\"ID\" \"x\"\r\n", 4},
        BadCase{"StrayText", FileStart + "hello\r\n", 4},
        BadCase{"NotUtf8", FileStart + "\"ID\"=\"\xC3\x28\"\r\n", 4}),
    [](const auto& info) { return std::string(info.param.title); });

// Empty input parses without error, unlike text whose first line is not the header, and Serialize
// still writes the header and a blank line.
TEST(RegFile, EmptyFileHasNoKeys) {
    const TRegFile file = TRegFile::Parse("");
    EXPECT_FALSE(file.HasKey(Key));
    EXPECT_EQ(file.Serialize(), "Windows Registry Editor Version 5.00\r\n\r\n");
}

// line is the single exact line FormatValue must produce for value.
struct FormatCase {
    const char* title;
    TRegValue value;
    std::string line;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.title;
}

class RegFileFormat : public testing::TestWithParam<FormatCase> {};

TEST_P(RegFileFormat, WritesTheFormThatReadsBackToTheSameBytes) {
    const FormatCase& c = GetParam();
    const std::vector<std::string> lines = TRegFile::FormatValue(c.value);
    // Each case here fits on one line; wrapping long values is tested on its own below.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], c.line);
    // The round trip proves the chosen form keeps every byte: the line is parsed back under Key
    // and compared with the original value.
    const TRegFile file = TRegFile::Parse(FileStart + lines[0] + "\r\n");
    EXPECT_EQ(file.FindValue(Key, c.value.Name), c.value);
}

// Quoted text is written only for a REG_SZ that ends in one terminator and has no inner zero, line
// break or lone surrogate; any other data falls back to hex(1) so the bytes survive. REG_EXPAND_SZ
// is shown as hex(2). A four-byte DWORD 2a,00,00,80 is written with its bytes reversed as
// dword:8000002a, but a three-byte one falls back to hex(4). Hex digits come out in lowercase.
INSTANTIATE_TEST_SUITE_P(
    Values, RegFileFormat,
    testing::Values(
        FormatCase{"Text", {"ID", REG_SZ, Sz(u"abc")}, "\"ID\"=\"abc\""},
        FormatCase{"TextWithEscapes",
                   {"K\"1", REG_SZ, Sz(u"C:\\x \"y\"")},
                   "\"K\\\"1\"=\"C:\\\\x \\\"y\\\"\""},
        FormatCase{"ChineseText", {"ID", REG_SZ, Sz(u"密钥")}, "\"ID\"=\"密钥\""},
        FormatCase{"EmptyText", {"KEY", REG_SZ, Bytes({0, 0})}, "\"KEY\"=\"\""},
        FormatCase{"DefaultValue", {"", REG_SZ, Sz(u"d")}, "@=\"d\""},
        FormatCase{"ZeroInTheMiddle",
                   {"ID", REG_SZ, Bytes({0x61, 0, 0, 0, 0x62, 0, 0, 0})},
                   "\"ID\"=hex(1):61,00,00,00,62,00,00,00"},
        FormatCase{"SizeZero", {"ID", REG_SZ, {}}, "\"ID\"=hex(1):"},
        FormatCase{
            "NoTerminator", {"ID", REG_SZ, Bytes({0x61, 0, 0x62, 0})}, "\"ID\"=hex(1):61,00,62,00"},
        FormatCase{"OddSize", {"ID", REG_SZ, Bytes({0x61, 0, 0})}, "\"ID\"=hex(1):61,00,00"},
        FormatCase{
            "LineBreak", {"ID", REG_SZ, Sz(u"a\nb")}, "\"ID\"=hex(1):61,00,0a,00,62,00,00,00"},
        FormatCase{"LoneSurrogate",
                   {"ID", REG_SZ, Bytes({0x00, 0xd8, 0, 0})},
                   "\"ID\"=hex(1):00,d8,00,00"},
        FormatCase{"ExpandString",
                   {"ID", REG_EXPAND_SZ, Sz(u"%A%")},
                   "\"ID\"=hex(2):25,00,41,00,25,00,00,00"},
        FormatCase{"Dword", {"N", REG_DWORD, Bytes({0x2a, 0, 0, 0x80})}, "\"N\"=dword:8000002a"},
        FormatCase{"ShortDword", {"N", REG_DWORD, Bytes({1, 2, 3})}, "\"N\"=hex(4):01,02,03"},
        FormatCase{"Binary", {"B", REG_BINARY, Bytes({0, 255})}, "\"B\"=hex:00,ff"},
        FormatCase{"Qword",
                   {"Q", REG_QWORD, Bytes({1, 0, 0, 0, 0, 0, 0, 0})},
                   "\"Q\"=hex(b):01,00,00,00,00,00,00,00"}),
    [](const auto& info) { return std::string(info.param.title); });

TEST(RegFile, LongHexListsWrapLikeRegeditAndReadBack) {
    // The bytes are i*7 truncated to eight bits, so the values vary and include ones above 0x7f.
    std::vector<uint8_t> data;
    for (int i = 0; i < 100; ++i)
        data.push_back(static_cast<uint8_t>(i * 7));
    const TRegValue value{"LongName", REG_BINARY, data};
    const std::vector<std::string> lines = TRegFile::FormatValue(value);
    // 100 bytes take about 300 characters as "xx," pairs, which cannot fit in three lines of at
    // most 80.
    ASSERT_GT(lines.size(), 3u);
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_LE(lines[i].size(), 80u) << lines[i];
        if (i > 0) {
            EXPECT_EQ(lines[i].substr(0, 2), "  ");
        }
        if (i + 1 < lines.size()) {
            EXPECT_EQ(lines[i].substr(lines[i].size() - 2), ",\\");
        }
    }
    std::string text = FileStart;
    for (const std::string& line : lines)
        text += line + "\r\n";
    // Parsing the wrapped lines must join them back into the same 100 bytes.
    EXPECT_EQ(TRegFile::Parse(text).FindValue(Key, "LongName"), value);
}

// A file written by hand, with what the program does not use in odd spelling.
const std::string HandWritten = "Windows Registry Editor Version 5.00\r\n"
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

TEST(RegFile, WritesBackWhatItReadsUnchanged) {
    // The comment lines, the blanks around "=", the indented continuation and the hex(1) form all
    // come back byte for byte, so Serialize keeps each untouched line as it was read.
    EXPECT_EQ(TRegFile::Parse(HandWritten).Serialize(), HandWritten);
}

TEST(RegFile, ChangingOneValueLeavesEveryOtherLineAsItWas) {
    TRegFile file = TRegFile::Parse(HandWritten);
    // "id" matches the existing "ID" regardless of case, so its line is replaced in place, written
    // with the new spelling and in quoted form. 23 is the length of the old line's text.
    file.SetValue(Key, {"id", REG_SZ, Sz(u"new")});
    std::string expected = HandWritten;
    expected.replace(expected.find("\"ID\"=hex(1):61,00,00,00"), 23, "\"id\"=\"new\"");
    EXPECT_EQ(file.Serialize(), expected);
}

TEST(RegFile, NewValueGoesAfterTheKeysLastValue) {
    TRegFile file = TRegFile::Parse(HandWritten);
    // A new name goes right after the key's last value line, ahead of the blank line and the
    // trailing comment.
    file.SetValue(Key, {"KEY", REG_SZ, Sz(u"s")});
    std::string expected = HandWritten;
    expected.insert(expected.find("\r\n; the end"), "\"KEY\"=\"s\"\r\n");
    EXPECT_EQ(file.Serialize(), expected);
}

TEST(RegFile, AddedKeyIsPartedByABlankLineAndTakesValues) {
    // The input has no blank line after the header and no final line break; only the last line
    // gains "\r\n".
    TRegFile file = TRegFile::Parse("Windows Registry Editor Version 5.00\r\n"
                                    "[HKEY_CURRENT_USER\\SOFTWARE\\Other]\r\n"
                                    "\"A\"=\"1\"");
    // The added key goes after a blank line and is followed by one; the repeated call must add no
    // second section.
    file.AddKey(Key);
    file.AddKey(Key); // a second call changes nothing
    file.SetValue(Key, {"ID", REG_SZ, Sz(u"x")});
    EXPECT_EQ(file.Serialize(), "Windows Registry Editor Version 5.00\r\n"
                                "[HKEY_CURRENT_USER\\SOFTWARE\\Other]\r\n"
                                "\"A\"=\"1\"\r\n"
                                "\r\n"
                                "[HKEY_CURRENT_USER\\SOFTWARE\\Brimwick]\r\n"
                                "\"ID\"=\"x\"\r\n"
                                "\r\n");
}

TEST(RegFile, NewFileHasTheLayoutOfAnExport) {
    // A default-constructed file still serializes with the export header.
    TRegFile file;
    file.AddKey(Key);
    EXPECT_EQ(file.Serialize(), FileStart + "\r\n");
    EXPECT_FALSE(file.FindValue(Key, "ID").has_value());
    // Looking up Key's parent finds nothing, so lookups do not match a key by prefix.
    EXPECT_FALSE(file.FindValue("HKEY_CURRENT_USER\\SOFTWARE", "ID").has_value());
}

TEST(RegFile, SettingAValueOfAMissingKeyIsAProgrammingError) {
    TRegFile file;
    // SetValue throws std::logic_error instead of creating the key, so AddKey must come first.
    EXPECT_THROW(file.SetValue(Key, {"ID", REG_SZ, Sz(u"x")}), std::logic_error);
}

} // namespace
