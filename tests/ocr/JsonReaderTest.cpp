/*
 * Tests the JSON reader on UTF-16 text. JsonValue::Parse gives a "nothing" value for any text that
 * is not exactly one JSON document. Member, StringOf and ArrayOf walk the parsed tree, and
 * JsonArray gives its items by index. Any operation on nothing throws JsonError, so a chain of
 * calls fails at its first missing step. Values keep their document alive after the root goes out
 * of scope, and nesting deeper than JsonValue::kMaxDepth parses to nothing.
 */
#include "ocr/JsonReader.h"
#include "ocr/TransportErrors.h"

#include <gtest/gtest.h>

namespace {

TEST(JsonReader, ParseGivesNothingForTextThatDoesNotParse) {
    // Each text fails for its own reason: empty or blank, an unclosed object, a cut-off literal,
    // trailing text, single quotes, an unquoted name, a trailing comma, and an escaped lone high
    // surrogate.
    for (const std::u16string text :
         {u"", u" ", u"{", u"nul", u"{\"a\":1} x", u"'a'", u"{a:1}", u"[1,]", u"\"\\ud800\""}) {
        // The message narrows each UTF-16 unit to a char, which is enough for these ASCII inputs.
        EXPECT_TRUE(JsonValue::Parse(text).IsNothing()) << std::string(text.begin(), text.end());
    }
    // Blanks and a CRLF around a document are allowed, and a bare number is a whole document.
    EXPECT_FALSE(JsonValue::Parse(u" {\"a\":1}\r\n").IsNothing());
    EXPECT_FALSE(JsonValue::Parse(u"0").IsNothing());
}

TEST(JsonReader, EveryOperationAppliedToNothingThrows) {
    // A default-constructed JsonValue is nothing, as is a default JsonArray below.
    const JsonValue nothing;
    EXPECT_THROW(nothing.Member(u"a"), JsonError);
    EXPECT_THROW(nothing.StringOf(), JsonError);
    EXPECT_THROW(nothing.ArrayOf(), JsonError);
    const JsonArray noArray;
    EXPECT_THROW(noArray.Length(), JsonError);
    EXPECT_THROW(noArray.Item(0), JsonError);
    // As the workers chain them: a missing member fails at the next step.
    EXPECT_THROW(JsonValue::Parse(u"{}").Member(u"access_token").StringOf(), JsonError);
    EXPECT_THROW(JsonValue::Parse(u"").Member(u"access_token"), JsonError);
    // words_result is an object here, so ArrayOf gives an array that is nothing, and Length
    // throws.
    EXPECT_THROW(
        JsonValue::Parse(u"{\"words_result\":{}}").Member(u"words_result").ArrayOf().Length(),
        JsonError);
}

struct MemberCase {
    std::u16string json;
    std::u16string name;
    bool found;
};

void PrintTo(const MemberCase& c, std::ostream* os) {
    *os << testing::PrintToString(c.json) << " . " << testing::PrintToString(c.name);
}

class JsonMemberTest : public testing::TestWithParam<MemberCase> {};

// found means Member gave something other than nothing; a member whose value is null still counts
// as found.
TEST_P(JsonMemberTest, FindsMembersOfObjectsByExactName) {
    EXPECT_EQ(!JsonValue::Parse(GetParam().json).Member(GetParam().name).IsNothing(),
              GetParam().found);
}

// Names match exactly, with no case folding and no trimming, and non-ASCII names match too. Member
// looks only at the members of an object: an array holding such an object, a string and a number
// all give nothing rather than throwing.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonMemberTest,
    testing::Values(MemberCase{u"{\"a\":1}", u"a", true}, MemberCase{u"{\"a\":null}", u"a", true},
                    MemberCase{u"{\"a\":1}", u"A", false}, MemberCase{u"{\"a\":1}", u"b", false},
                    MemberCase{u"{\"a\":1}", u"a ", false},
                    MemberCase{u"{\"名字\":1}", u"名字", true},
                    MemberCase{u"[{\"a\":1}]", u"a", false}, MemberCase{u"\"a\"", u"a", false},
                    MemberCase{u"7", u"a", false}));

struct StringOfCase {
    std::u16string json;
    std::u16string text;
};

void PrintTo(const StringOfCase& c, std::ostream* os) {
    *os << testing::PrintToString(c.json);
}

class JsonStringOfTest : public testing::TestWithParam<StringOfCase> {};

// Strings are unescaped, and an escaped surrogate pair becomes one code point stored as two UTF-16
// units. Any other value is written back as compact JSON, so "[1, 2]" gives "[1,2]" and the blanks
// around ':' are dropped.
TEST_P(JsonStringOfTest, ReadsStringsAndWritesOtherValuesAsJson) {
    EXPECT_EQ(JsonValue::Parse(GetParam().json).StringOf(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, JsonStringOfTest,
    testing::Values(StringOfCase{u"\"abc\"", u"abc"}, StringOfCase{u"\"\"", u""},
                    StringOfCase{u"\"a\\nb\\u4e2d\\\"\\\\\\/\"", u"a\nb中\"\\/"},
                    StringOfCase{u"\"\\ud83d\\ude00\"", u"\U0001F600"},
                    StringOfCase{u"\"中文\U0001F600\"", u"中文\U0001F600"},
                    // a number read as a string gives its JSON text
                    StringOfCase{u"12345", u"12345"}, StringOfCase{u"-1.5", u"-1.5"},
                    StringOfCase{u"true", u"true"}, StringOfCase{u"null", u"null"},
                    StringOfCase{u"[1, 2]", u"[1,2]"},
                    StringOfCase{u"{ \"a\" : \"b\" }", u"{\"a\":\"b\"}"}));

TEST(JsonReader, ArrayOfGivesItemsInOrder) {
    // The items are mixed on purpose: a string, a number read through StringOf, and an object
    // walked further.
    const JsonArray array = JsonValue::Parse(u"[\"x\", 2, {\"w\":\"z\"}]").ArrayOf();
    ASSERT_FALSE(array.IsNothing());
    ASSERT_EQ(array.Length(), 3u);
    EXPECT_EQ(array.Item(0).StringOf(), u"x");
    EXPECT_EQ(array.Item(1).StringOf(), u"2");
    EXPECT_EQ(array.Item(2).Member(u"w").StringOf(), u"z");
    // Item(3) of three items is past the end and throws; it does not give nothing.
    EXPECT_THROW(array.Item(3), JsonError);
    // An empty array is a real array with length 0, not nothing.
    EXPECT_EQ(JsonValue::Parse(u"[]").ArrayOf().Length(), 0u);
}

TEST(JsonReader, ArrayOfAnythingElseIsNothing) {
    // A string whose text looks like an array, a number, null and an object all give a nothing
    // array.
    for (const std::u16string text : {u"{}", u"\"[1]\"", u"1", u"null"})
        EXPECT_TRUE(JsonValue::Parse(text).ArrayOf().IsNothing());
}

// root is destroyed at the end of the inner block, yet member and array still read their text, so
// each value shares ownership of the parsed document.
TEST(JsonReader, ValuesKeepTheirDocumentAlive) {
    JsonValue member;
    JsonArray array;
    {
        const JsonValue root = JsonValue::Parse(u"{\"a\":\"kept\",\"b\":[\"one\"]}");
        member = root.Member(u"a");
        array = root.Member(u"b").ArrayOf();
    }
    EXPECT_EQ(member.StringOf(), u"kept");
    EXPECT_EQ(array.Item(0).StringOf(), u"one");
}

// `depth` arrays, one in the other, around `inner`.
std::u16string Nested(std::size_t depth, const std::u16string& inner = u"1") {
    // For example, Nested(2) gives "[[1]]" and Nested(2, u"\"x\"") gives "[[\"x\"]]".
    return std::u16string(depth, u'[') + inner + std::u16string(depth, u']');
}

TEST(JsonReader, NestingUpToTheLimitIsReadAndWrittenOut) {
    const std::size_t limit = JsonValue::kMaxDepth;
    // The outer object adds one level, so limit - 1 arrays inside it reach exactly kMaxDepth
    // levels.
    const JsonValue value =
        JsonValue::Parse(u"{\"access_token\":" + Nested(limit - 1, u"\"x\"") + u"}");
    ASSERT_FALSE(value.IsNothing());
    // StringOf writes the nested arrays back as compact JSON, which equals the input text itself.
    EXPECT_EQ(value.Member(u"access_token").StringOf(), Nested(limit - 1, u"\"x\""));
    // Brackets inside strings, escaped quotes included, are no nesting.
    const std::u16string brackets(10000, u'[');
    // The string starts with an escaped quote followed by 10000 '[' characters. A scanner that
    // took \" as the end of the string would count those brackets as nesting and fail.
    EXPECT_EQ(JsonValue::Parse(u"[\"\\\"" + brackets + u"\"]").ArrayOf().Item(0).StringOf(),
              u"\"" + brackets);
}

TEST(JsonReader, DeeperNestingIsNothing) {
    // Written out recursively, 100000 levels would overflow the stack of a worker.
    for (const std::size_t depth : {JsonValue::kMaxDepth + 1, std::size_t{100000}}) {
        // Nested(depth) alone has depth levels. The second form wraps depth - 2 arrays in an
        // object, an array and an object, which gives depth + 1 levels, also over the limit.
        EXPECT_TRUE(JsonValue::Parse(Nested(depth)).IsNothing()) << depth;
        EXPECT_TRUE(JsonValue::Parse(u"{\"words_result\":[{\"words\":" + Nested(depth - 2) + u"}]}")
                        .IsNothing())
            << depth;
    }
}

} // namespace
