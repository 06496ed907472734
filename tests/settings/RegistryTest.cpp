/*
 * Tests Registry over a hive file: each test writes hive text into a fresh folder, calls OpenKey
 * on the subkey and then reads or writes values. Cases cover which stored forms ReadString turns
 * into text, and which types ReadString and ReadInteger refuse with an ERegistryException naming
 * the value. They also cover what WriteString leaves in the file and how a hive that cannot be
 * opened or parsed behaves.
 */
#include "settings/Registry.h"
#include "settings/RegistryException.h"

#include "base/PrivateFile.h"
#include "support/HiveFolder.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

const std::string kSubKey = "SOFTWARE\\Brimwick";
// The text each hive here starts with, ahead of the single value line a case appends.
const std::string kKeyStart = HiveStart();

struct ReadCase {
    const char* title;
    std::string valueLine; // the line of "ID" in the hive
    std::string text;      // what ReadString gives
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.title;
}

class RegistryReadString : public testing::TestWithParam<ReadCase> {};

TEST_P(RegistryReadString, GivesTheStoredText) {
    // Each case gets its own folder, so no hive is carried over from one case to the next.
    HiveFolder folder;
    WriteWholeFile(folder.HivePath(), kKeyStart + GetParam().valueLine + "\r\n");
    Registry registry(folder.HivePath());
    registry.OpenKey(kSubKey);
    ASSERT_TRUE(registry.HasOpenKey());
    EXPECT_EQ(registry.ReadString("ID"), GetParam().text);
}

// A missing value reads as empty text instead of throwing. Reading stops at the first zero unit,
// so "ab", zero, "c" gives "ab". Data without a terminator still reads, an expand string comes
// back unexpanded, and the name matches in any case.
INSTANTIATE_TEST_SUITE_P(
    Values, RegistryReadString,
    testing::Values(ReadCase{"Missing", "\"Other\"=\"x\"", ""},
                    ReadCase{"Text", "\"ID\"=\"abc 123\"", "abc 123"},
                    ReadCase{"Chinese", "\"ID\"=\"百度\"", "百度"},
                    ReadCase{"Empty", "\"ID\"=\"\"", ""},
                    ReadCase{"SizeZero", "\"ID\"=hex(1):", ""},
                    ReadCase{"OnlyTheTerminator", "\"ID\"=hex(1):00,00", ""},
                    ReadCase{"ZeroInTheMiddle", "\"ID\"=hex(1):61,00,62,00,00,00,63,00,00,00",
                             "ab"},
                    ReadCase{"NoTerminator", "\"ID\"=hex(1):61,00,62,00", "ab"},
                    ReadCase{"ExpandStringUnexpanded",
                             "\"ID\"=hex(2):25,00,48,00,4f,00,4d,00,45,00,25,00,00,00", "%HOME%"},
                    ReadCase{"NameInOtherCase", "\"id\"=\"lower\"", "lower"}),
    [](const auto& info) { return std::string(info.param.title); });

struct TypeCase {
    const char* title;
    std::string valueLine;
};

void PrintTo(const TypeCase& c, std::ostream* os) {
    *os << c.title;
}

class RegistryRefusesType : public testing::TestWithParam<TypeCase> {};

// Non-string types that hold data must throw, with the message quoting the name that was asked
// for.
TEST_P(RegistryRefusesType, WithTheValuesName) {
    HiveFolder folder;
    WriteWholeFile(folder.HivePath(), kKeyStart + GetParam().valueLine + "\r\n");
    Registry registry(folder.HivePath());
    registry.OpenKey(kSubKey);
    try {
        registry.ReadString("KEY");
        FAIL() << "read a value of another type as a string";
    } catch (const ERegistryException& e) {
        EXPECT_STREQ(e.what(), "Invalid data type for 'KEY'");
    }
}

INSTANTIATE_TEST_SUITE_P(Types, RegistryRefusesType,
                         testing::Values(TypeCase{"Dword", "\"KEY\"=dword:00000007"},
                                         TypeCase{"Binary", "\"KEY\"=hex:61,62"},
                                         TypeCase{"MultiString",
                                                  "\"KEY\"=hex(7):61,00,00,00,00,00"},
                                         TypeCase{"None", "\"KEY\"=hex(0):01"}),
                         [](const auto& info) { return std::string(info.param.title); });

TEST(Registry, EmptyValueOfAnotherTypeReadsAsEmptyText) {
    // The type is only looked at once there is data to read.
    HiveFolder folder;
    // hex: with no bytes is a Binary value of size zero.
    WriteWholeFile(folder.HivePath(), kKeyStart + "\"KEY\"=hex:\r\n");
    Registry registry(folder.HivePath());
    registry.OpenKey(kSubKey);
    EXPECT_EQ(registry.ReadString("KEY"), "");
}

TEST(Registry, WrittenTextIsItsBytesAndOneZero) {
    HiveFolder folder;
    Registry registry(folder.HivePath());
    registry.OpenKey(kSubKey);
    registry.WriteString("ID", "");
    registry.WriteString("KEY", "a\"b\\c");
    registry.CloseKey();
    // Both writes appear in the file as quoted text with their escapes, followed by a blank line
    // after the key.
    EXPECT_EQ(ReadWholeFile(folder.HivePath()), kKeyStart + "\"ID\"=\"\"\r\n"
                                                            "\"KEY\"=\"a\\\"b\\\\c\"\r\n\r\n");

    std::unique_ptr<HiveKey> key;
    // Opens the value through HiveKey directly to see the size stored for "", which is 1: no text
    // bytes and one zero.
    ASSERT_EQ(HiveKey::Create(kSubKey, key, folder.HivePath()), RegStatus::Success);
    uint32_t size = 0;
    ASSERT_EQ(key->QueryValue("ID", nullptr, nullptr, &size), RegStatus::Success);
    EXPECT_EQ(size, 1u);
    // Releases the HiveKey before Registry opens the same key again.
    key.reset();

    // After CloseKey, opening the key again reads both values back with their escapes undone.
    registry.OpenKey(kSubKey);
    EXPECT_EQ(registry.ReadString("ID"), "");
    EXPECT_EQ(registry.ReadString("KEY"), "a\"b\\c");
}

TEST(Registry, KeyThatCannotBeOpenedReadsEmptyAndRefusesWrites) {
    HiveFolder folder;
    // With a folder in the hive file's place the key cannot open, so reads give "" and writes
    // throw.
    std::filesystem::create_directories(folder.HivePath()); // a folder where the file belongs
    Registry registry(folder.HivePath());
    registry.OpenKey(kSubKey);
    EXPECT_FALSE(registry.HasOpenKey());
    EXPECT_EQ(registry.ReadString("ID"), "");
    try {
        registry.WriteString("ID", "x");
        FAIL() << "wrote to a key that is not open";
    } catch (const ERegistryException& e) {
        EXPECT_STREQ(e.what(), "Failed to set data for 'ID'");
    }
}

TEST(Registry, UnparseableHiveReadsEmptyAndIsNeverOverwritten) {
    HiveFolder folder;
    // The unclosed quote makes the whole hive unparseable, so even the well-formed "KEY" line
    // reads as empty.
    const std::string garbage = kKeyStart + "\"ID\"=\"unclosed\r\n\"KEY\"=\"s\"\r\n";
    WriteWholeFile(folder.HivePath(), garbage);
    Registry registry(folder.HivePath());
    registry.OpenKey(kSubKey);
    EXPECT_EQ(registry.ReadString("KEY"), "");
    EXPECT_THROW(registry.WriteString("ID", "x"), ERegistryException);
    // The refused write must leave the unparseable file's bytes unchanged.
    EXPECT_EQ(ReadWholeFile(folder.HivePath()), garbage);
}

} // namespace

TEST(Registry, NumberIsReadFromADwordOnly) {
    struct Case {
        std::string valueLine; // the line of "N" in the hive
        std::optional<uint32_t> number;
        std::string error; // when there is no number
    };
    // Only a Dword of exactly four bytes gives a number, written either as dword: or as hex(4): in
    // little-endian order (2a,00,00,00 gives 42). A missing value throws "Failed to get data",
    // while strings, binary data and hex(4) of any other length throw "Invalid data type".
    const Case cases[] = {
        {"\"N\"=dword:00000000", 0u, ""},
        {"\"N\"=dword:00000001", 1u, ""},
        {"\"N\"=dword:7", 7u, ""},
        {"\"N\"=dword:ffffffff", 0xffffffffu, ""},
        {"\"N\"=hex(4):2a,00,00,00", 42u, ""},
        {"\"Other\"=dword:00000001", std::nullopt, "Failed to get data for 'N'"},
        {"\"N\"=\"0\"", std::nullopt, "Invalid data type for 'N'"},
        {"\"N\"=hex:00,00,00,00", std::nullopt, "Invalid data type for 'N'"},
        {"\"N\"=hex(4):01,00", std::nullopt, "Invalid data type for 'N'"},
        {"\"N\"=hex(4):01,00,00,00,00", std::nullopt, "Invalid data type for 'N'"},
    };
    for (const Case& c : cases) {
        // Tags any failure with the value line, since all cases run inside this one test.
        SCOPED_TRACE(c.valueLine);
        HiveFolder folder;
        WriteWholeFile(folder.HivePath(), kKeyStart + c.valueLine + "\r\n");
        Registry registry(folder.HivePath());
        registry.OpenKey(kSubKey);
        // When ReadInteger throws, the case must expect no number and the message must match
        // exactly.
        try {
            const uint32_t number = registry.ReadInteger("N");
            EXPECT_EQ(std::optional<uint32_t>(number), c.number);
        } catch (const ERegistryException& e) {
            EXPECT_FALSE(c.number.has_value()) << e.what();
            EXPECT_EQ(e.what(), c.error);
        }
    }
}
