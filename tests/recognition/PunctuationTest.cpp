/*
 * Checks NormalisePunctuation line by line: every named case goes through one parameterised test
 * that compares the whole output string, and each case's name becomes the test's name. The cases
 * cover four groups. Chinese lines get full-width marks, and blanks beside a mark are dropped.
 * Latin text and code get ASCII. Numbers, file names, addresses and ellipses keep ASCII even
 * inside Chinese. Lines with nothing to tell the context by stay as they are. A separate test
 * checks AsciiPunctuation, which writes known marks in ASCII whatever the script.
 */
#include <ostream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "recognition/Punctuation.h"

namespace {

// Each case's name is used twice: PrintTo shows it in failure messages, and the generator at the
// instantiation turns it into the test's suffix, so names must be unique and made of letters,
// digits and underscores as googletest requires.
struct PunctuationCase {
    const char* name;
    // Defined as a friend inside the struct, so googletest finds it by argument-dependent lookup
    // when it prints a parameter, instead of dumping the struct's bytes.
    friend void PrintTo(const PunctuationCase& c, std::ostream* os) { *os << c.name; }
    std::string line;
    std::string expected;
};

class PunctuationRule : public testing::TestWithParam<PunctuationCase> {};

// The whole line is compared, so a blank that should have been dropped beside a mark fails the
// case as surely as a wrong mark does.
TEST_P(PunctuationRule, FollowsTheContext) {
    EXPECT_EQ(NormalisePunctuation(GetParam().line), GetParam().expected);
}

// The lambda names each instance after its case, for example
// Lines/PunctuationRule.FollowsTheContext/Colon.
INSTANTIATE_TEST_SUITE_P(
    Lines, PunctuationRule,
    testing::Values(
        // Chinese context: full-width, blanks beside the mark dropped.
        PunctuationCase{"CommaAndFullStop", "内部错误,排序未完成.", "内部错误，排序未完成。"},
        PunctuationCase{"QuestionMark", "您希望继续执行吗?", "您希望继续执行吗？"},
        PunctuationCase{"ExclamationMark", "完成!", "完成！"},
        PunctuationCase{"Colon", "按不同的说明共计:", "按不同的说明共计："},
        PunctuationCase{"Semicolon", "不要嵌入资源数据;而假定", "不要嵌入资源数据；而假定"},
        PunctuationCase{"BlanksAroundTheMark", "认证失败 : 用户名", "认证失败：用户名"},
        PunctuationCase{"BracketsAroundChinese", "因纽特语(转写)", "因纽特语（转写）"},
        PunctuationCase{"BracketsAroundLatinInChinese", "埃塞俄比亚提格里尼亚语(EZ+)",
                        "埃塞俄比亚提格里尼亚语（EZ+）"},
        PunctuationCase{"QuotesAroundLatinInChinese", "不支持\"connect\"命令",
                        "不支持“connect”命令"},
        PunctuationCase{"QuotesTurnedTheWrongWay", "文件不能命名为”..“", "文件不能命名为“..”"},
        PunctuationCase{"NumberBeforeTheMark", "共 3 个,然后", "共 3 个，然后"},
        PunctuationCase{"LatinWordThenChinese", "GNU Affero 通用公共许可证,仅限第 3 版",
                        "GNU Affero 通用公共许可证，仅限第 3 版"},
        PunctuationCase{"MarkAtTheStartOfAChineseLine", ":用户名", "：用户名"},
        PunctuationCase{"FullWidthStays", "所有软件包均为最新。", "所有软件包均为最新。"},
        // Latin context: ASCII.
        PunctuationCase{"EnglishStaysAscii", "Hello, world. Done? Yes!",
                        "Hello, world. Done? Yes!"},
        PunctuationCase{"FullWidthInEnglish", "Hello，world。Done？Yes！", "Hello,world.Done?Yes!"},
        PunctuationCase{"BracketsInEnglish", "See （the licence）.", "See (the licence)."},
        PunctuationCase{"CurlyQuotesInEnglish", "“License” shall mean", "\"License\" shall mean"},
        PunctuationCase{"ApostropheInEnglish", "the licensor’s terms", "the licensor's terms"},
        PunctuationCase{"Code", "chunks = [c for c in chunks if c]：",
                        "chunks = [c for c in chunks if c]:"},
        PunctuationCase{"FunctionCall", "self.wordsep_re.split（text）",
                        "self.wordsep_re.split(text)"},
        // Numbers, file names, addresses: ASCII whatever the letters around.
        PunctuationCase{"DecimalInChinese", "版本 2.0 的说明", "版本 2.0 的说明"},
        PunctuationCase{"ThousandsInChinese", "共 1,000 个", "共 1,000 个"},
        PunctuationCase{"TimeInChinese", "时间 12:30 开始", "时间 12:30 开始"},
        PunctuationCase{"FileNameInChinese", "文件.txt 不存在", "文件.txt 不存在"},
        PunctuationCase{"AddressInChinese", "访问https://example.org 获取",
                        "访问https://example.org 获取"},
        PunctuationCase{"EllipsisInChinese", "正在读取数据库...", "正在读取数据库..."},
        // Nothing to tell the context by: unchanged.
        PunctuationCase{"OnlyDigitsAndMarks", "1, 2; 3", "1, 2; 3"},
        PunctuationCase{"MarksAlone", "( ) , .", "( ) , ."}, PunctuationCase{"Empty", "", ""},
        PunctuationCase{"MalformedUtf8", "\xE4,\xB8", "\xE4,\xB8"}),
    [](const testing::TestParamInfo<PunctuationCase>& info) { return info.param.name; });

// Unlike the context rule, full-width marks and curly quotes in Korean or Cyrillic lines come back
// as ASCII, and the blank after a mark stays where it was. The last line shows a full-width comma
// between stray UTF-8 bytes left untouched.
TEST(AsciiPunctuation, WritesEveryKnownMarkInASCII) {
    const std::pair<std::string, std::string> lines[] = {
        {"안녕하세요， 세계！（테스트）", "안녕하세요, 세계!(테스트)"},
        {"Привет： “мир”？", "Привет: \"мир\"?"},
        {"«Bonjour»、「世界」", "«Bonjour»、「世界」"}, // marks it does not know stay
        {"\xE4，\xB8", "\xE4，\xB8"},
    };
    // Streaming the input line into the assertion tells which of the lines failed.
    for (const auto& [line, expected] : lines)
        EXPECT_EQ(AsciiPunctuation(line), expected) << line;
}

} // namespace
