#include "recognition/Punctuation.h"

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "base/TextCodec.h"
#include "recognition/CjkSpacing.h"

namespace {

enum class MarkKind {
    Trailing, // follows what it belongs to: , . : ; ? !
    Opening,  // ( “ ‘
    Closing,  // ) ” ’
    Quote,    // " : opening or closing by its place among the quotes of the line
};

// Each mark with its two forms. A character may stand in several rows (the ASCII quote is
// both the opening and the closing one); the first row that has it names its kind.
struct Mark {
    char32_t ascii;
    char32_t fullWidth;
    MarkKind kind;
};

constexpr std::array<Mark, 13> kMarks = {{
    {U',', U'，', MarkKind::Trailing},
    {U'.', U'。', MarkKind::Trailing},
    {U':', U'：', MarkKind::Trailing},
    {U';', U'；', MarkKind::Trailing},
    {U'?', U'？', MarkKind::Trailing},
    {U'!', U'！', MarkKind::Trailing},
    {U'(', U'（', MarkKind::Opening},
    {U')', U'）', MarkKind::Closing},
    {U'"', U'“', MarkKind::Quote},
    {U'"', U'“', MarkKind::Opening},
    {U'"', U'”', MarkKind::Closing},
    {U'\'', U'‘', MarkKind::Opening},
    {U'\'', U'’', MarkKind::Closing},
}};

enum class Context { Unknown, Chinese, Latin };

const Mark* FindMark(char32_t c) {
    for (const Mark& mark : kMarks) {
        // The ASCII apostrophe is no quote mark of its own: "don't" keeps it.
        if (c == mark.fullWidth || (c == mark.ascii && c != U'\''))
            return &mark;
    }
    return nullptr;
}

bool IsBlank(char32_t c) {
    return c == U' ' || c == U'\t';
}

bool IsDigit(char32_t c) {
    return c >= U'0' && c <= U'9';
}

bool IsLatinLetter(char32_t c) {
    return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') ||
           (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7);
}

// A letter that tells the context; full-width marks are CJK characters but tell nothing.
Context ContextOf(char32_t c) {
    if (FindMark(c) != nullptr)
        return Context::Unknown;
    if (IsCjkCodePoint(c))
        return Context::Chinese;
    if (IsLatinLetter(c))
        return Context::Latin;
    return Context::Unknown;
}

// The context of the nearest letter before `pos` (step -1) or from `pos` on (step +1);
// blanks, digits, marks and symbols are passed over.
Context ScanContext(const std::u32string& text, std::ptrdiff_t pos, int step) {
    for (; pos >= 0 && pos < static_cast<std::ptrdiff_t>(text.size()); pos += step) {
        if (const Context context = ContextOf(text[static_cast<std::size_t>(pos)]);
            context != Context::Unknown)
            return context;
    }
    return Context::Unknown;
}

Context Before(const std::u32string& text, std::size_t pos) {
    return ScanContext(text, static_cast<std::ptrdiff_t>(pos) - 1, -1);
}

Context After(const std::u32string& text, std::size_t pos) {
    return ScanContext(text, static_cast<std::ptrdiff_t>(pos) + 1, +1);
}

Context FirstKnown(Context first, Context second) {
    return first != Context::Unknown ? first : second;
}

// Marks that stay ASCII whatever the letters around: numbers, file names, addresses.
bool StaysAscii(const std::u32string& text, std::size_t pos) {
    const char32_t before = pos > 0 ? text[pos - 1] : U' ';
    const char32_t after = pos + 1 < text.size() ? text[pos + 1] : U' ';
    const char32_t ascii = FindMark(text[pos])->ascii;
    if (IsDigit(before) && IsDigit(after))
        return true; // 1,000 3.14 12:30
    if (ascii == U'.' && (before == U'.' || after == U'.'))
        return true; // ...
    return (ascii == U'.' || ascii == U':') &&
           (IsLatinLetter(after) || IsDigit(after) || after == U'/');
}

// Pairs the brackets and quotes of the line: the index of the partner of each mark that
// has one.
std::vector<std::optional<std::size_t>> PairMarks(const std::u32string& text) {
    std::vector<std::optional<std::size_t>> partner(text.size());
    std::vector<std::size_t> openBrackets;
    std::optional<std::size_t> openQuote;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const Mark* mark = FindMark(text[i]);
        if (mark == nullptr || mark->kind == MarkKind::Trailing)
            continue;
        if (mark->ascii == U'"' || mark->ascii == U'\'') {
            // Quotes pair in turn: Tesseract often turns the wrong way.
            if (openQuote && FindMark(text[*openQuote])->ascii == mark->ascii) {
                partner[*openQuote] = i;
                partner[i] = *openQuote;
                openQuote.reset();
            } else {
                openQuote = i;
            }
        } else if (mark->kind == MarkKind::Opening) {
            openBrackets.push_back(i);
        } else if (!openBrackets.empty()) {
            partner[openBrackets.back()] = i;
            partner[i] = openBrackets.back();
            openBrackets.pop_back();
        }
    }
    return partner;
}

bool HoldsCjk(const std::u32string& text, std::size_t from, std::size_t to) {
    for (std::size_t i = from + 1; i < to; ++i) {
        if (ContextOf(text[i]) == Context::Chinese)
            return true;
    }
    return false;
}

// Chinese or Latin for the mark at `pos`, or Unknown to leave it as it is.
Context MarkContext(const std::u32string& text, std::size_t pos,
                    const std::vector<std::optional<std::size_t>>& partner) {
    if (StaysAscii(text, pos))
        return Context::Latin;
    const Mark* mark = FindMark(text[pos]);
    if (partner[pos]) {
        const std::size_t open = std::min(pos, *partner[pos]);
        const std::size_t close = std::max(pos, *partner[pos]);
        const Context before = Before(text, open);
        const Context after = After(text, close);
        if (before == Context::Chinese || after == Context::Chinese || HoldsCjk(text, open, close))
            return Context::Chinese;
        if (before == Context::Latin || after == Context::Latin)
            return Context::Latin;
        for (std::size_t i = open + 1; i < close; ++i) {
            if (ContextOf(text[i]) == Context::Latin)
                return Context::Latin;
        }
        return Context::Unknown;
    }
    if (mark->kind == MarkKind::Opening)
        return FirstKnown(After(text, pos), Before(text, pos));
    return FirstKnown(Before(text, pos), After(text, pos));
}

// The full-width form of the mark at `pos` (quotes by their place in the pair).
char32_t FullWidthOf(const std::u32string& text, std::size_t pos,
                     const std::vector<std::optional<std::size_t>>& partner) {
    const Mark* mark = FindMark(text[pos]);
    if (mark->ascii != U'"' && mark->ascii != U'\'')
        return mark->fullWidth;
    const bool opening = partner[pos] ? *partner[pos] > pos : true;
    if (mark->ascii == U'"')
        return opening ? U'“' : U'”';
    return opening ? U'‘' : U'’';
}

// The UTF-8 text of a mark's forms.
std::string_view Utf8Of(char32_t c) {
    switch (c) {
    case U'，':
        return "，";
    case U'。':
        return "。";
    case U'：':
        return "：";
    case U'；':
        return "；";
    case U'？':
        return "？";
    case U'！':
        return "！";
    case U'（':
        return "（";
    case U'）':
        return "）";
    case U'“':
        return "“";
    case U'”':
        return "”";
    case U'‘':
        return "‘";
    case U'’':
        return "’";
    default:
        break;
    }
    // The ASCII forms.
    static const std::string kAscii = ",.:;?!()\"'";
    const std::size_t at = kAscii.find(static_cast<char>(c));
    return at == std::string::npos ? std::string_view() : std::string_view(kAscii).substr(at, 1);
}

} // namespace

std::string NormalisePunctuation(std::string_view line) {
    // The characters of the line and where each begins; malformed bytes leave the line
    // as it is.
    std::u32string text;
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at < line.size();) {
        const std::optional<Utf8Char> c = DecodeUtf8Char(line.substr(at));
        if (!c)
            return std::string(line);
        text.push_back(c->codePoint);
        starts.push_back(at);
        at += c->length;
    }
    starts.push_back(line.size());
    const std::vector<std::optional<std::size_t>> partner = PairMarks(text);
    std::string out;
    bool dropBlanks = false; // after a full-width mark
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t c = text[i];
        if (IsBlank(c) && dropBlanks)
            continue;
        dropBlanks = false;
        const Mark* mark = FindMark(c);
        const Context context = mark ? MarkContext(text, i, partner) : Context::Unknown;
        if (context == Context::Unknown) {
            out.append(line.substr(starts[i], starts[i + 1] - starts[i]));
        } else if (context == Context::Latin) {
            out.append(Utf8Of(mark->ascii));
        } else {
            while (!out.empty() && (out.back() == ' ' || out.back() == '\t'))
                out.pop_back();
            out.append(Utf8Of(FullWidthOf(text, i, partner)));
            dropBlanks = true;
        }
    }
    return out;
}

std::string AsciiPunctuation(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    for (std::size_t at = 0; at < line.size();) {
        const std::optional<Utf8Char> c = DecodeUtf8Char(line.substr(at));
        if (!c)
            return std::string(line);
        if (const Mark* mark = FindMark(c->codePoint))
            out.append(Utf8Of(mark->ascii));
        else
            out.append(line.substr(at, c->length));
        at += c->length;
    }
    return out;
}
