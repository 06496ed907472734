/*
 * Reads and writes the regedit export text that the hive is stored in. Parse keeps every line as
 * written: blank and comment lines before the first key go to the preamble, each key header opens
 * a Section, and each value becomes an Entry holding its source lines and its decoded RegValue.
 * Blank and comment lines inside a key are Entries with no value. Serialize joins the kept lines
 * again, so untouched parts come out as they were read, while SetValue and AddKey replace or add
 * only the lines of what changes, formatted by FormatValue. Names match ignoring ASCII case, and
 * where a key or value appears twice, the last one is read and changed.
 */
#include "settings/RegFile.h"

#include "base/AsciiText.h"
#include "base/TextCodec.h"
#include "base/Utf16Text.h"

#include <algorithm>
#include <cstdio>

namespace {

// regedit keeps every line of a wrapped hex list within 80 characters.
constexpr size_t kMaxLineLength = 80;

// Reads 1 to `maxDigits` hex digits that make up all of `s`.
bool ParseHexNumber(std::string_view s, size_t maxDigits, uint32_t& number) {
    // At most 8 digits keeps the number within uint32_t. "1f" with maxDigits 2 gives 31; "" and
    // "123" are refused.
    if (s.empty() || s.size() > maxDigits)
        return false;
    number = 0;
    for (char c : s) {
        const int digit = HexDigitValue(c);
        if (digit < 0)
            return false;
        number = number * 16 + static_cast<uint32_t>(digit);
    }
    return true;
}

// Splits on LF and drops one CR before it; a final line break adds no empty line, so "a\r\n\nb\n"
// gives {"a", "", "b"}.
std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.emplace_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Reads a quoted name or string starting at `pos` (on the opening quote). Only \\ and \"
// are escapes; anything else after a backslash is refused rather than guessed at.
std::string ParseQuoted(std::string_view line, size_t& pos, int lineNumber) {
    std::string text;
    // On return `pos` is one past the closing quote, so the caller goes on from there.
    for (++pos; pos < line.size(); ++pos) {
        const char c = line[pos];
        if (c == '"') {
            ++pos;
            bool valid = false;
            // The conversion serves only to check that the text is valid UTF-8; its result is
            // dropped.
            AnsiToWide(text, &valid);
            if (!valid)
                throw RegFileSyntaxError(lineNumber, "text that is not UTF-8");
            return text;
        }
        if (c == '\\') {
            // `"a\\b"` reads as a\b and `"a\"b"` as a"b, while `"a\n"` is refused.
            if (pos + 1 >= line.size() || (line[pos + 1] != '\\' && line[pos + 1] != '"'))
                throw RegFileSyntaxError(lineNumber, "a backslash that escapes nothing");
            text += line[++pos];
        } else {
            text += c;
        }
    }
    throw RegFileSyntaxError(lineNumber, "a quote that is not closed");
}

// Bytes are 1 or 2 hex digits parted by commas, with blanks allowed around them; "01, ff" gives
// {0x01, 0xff}. An empty list gives no bytes, and "01," is refused because the piece after the
// comma is empty.
std::vector<uint8_t> ParseHexList(std::string_view list, int lineNumber) {
    std::vector<uint8_t> bytes;
    list = TrimBlanks(list);
    if (list.empty())
        return bytes;
    while (true) {
        const size_t comma = list.find(',');
        uint32_t byte = 0;
        if (!ParseHexNumber(TrimBlanks(list.substr(0, comma)), 2, byte))
            throw RegFileSyntaxError(lineNumber, "a byte that is not two hex digits");
        bytes.push_back(static_cast<uint8_t>(byte));
        if (comma == std::string_view::npos)
            return bytes;
        list.remove_prefix(comma + 1);
    }
}

// The inverse of ParseQuoted: only backslash and quote are escaped, so any text round-trips.
std::string Quote(std::string_view text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"')
            quoted += '\\';
        quoted += c;
    }
    return quoted + '"';
}

// The empty name is the key's default value, written as @.
std::string FormatName(std::string_view name) {
    return name.empty() ? std::string("@") : Quote(name);
}

// The text of a REG_SZ when it can be written as "text" and read back to the same bytes:
// UTF-16 with exactly one terminating zero at its end and no line breaks.
std::optional<std::string> QuotableText(const std::vector<uint8_t>& data) {
    // A zero, CR or LF inside the text would be lost or would break the line in the quoted form,
    // so such a REG_SZ falls back to the hex(N) form.
    if (data.size() < 2 || data.size() % 2 != 0)
        return std::nullopt;
    std::u16string units = Utf16FromLeBytes(data.data(), data.size());
    if (units.back() != 0)
        return std::nullopt;
    units.pop_back();
    if (units.find_first_of(u"\0\r\n", 0, 3) != std::u16string::npos)
        return std::nullopt;
    bool valid = false;
    std::string text = WideToAnsi(units, &valid);
    if (!valid)
        return std::nullopt;
    return text;
}

// A byte takes "xx," and needs one more character for a possible backslash. A continuation line
// starting with two spaces therefore holds 25 bytes: after 25 pieces it is 77 long, and 77 + 4
// exceeds 80, so it ends with a backslash at 78 characters. The last byte needs only 2.
std::vector<std::string> FormatHexList(std::string prefix, const std::vector<uint8_t>& data) {
    std::vector<std::string> lines;
    std::string line = std::move(prefix);
    for (size_t i = 0; i < data.size(); ++i) {
        char piece[4];
        const bool last = i + 1 == data.size();
        std::snprintf(piece, sizeof piece, last ? "%02x" : "%02x,", data[i]);
        // Room for the piece and, when more follows, the continuation backslash.
        const size_t needed = last ? 2 : 4;
        if (line.size() + needed > kMaxLineLength) {
            lines.push_back(line + "\\");
            line = "  ";
        }
        line += piece;
    }
    lines.push_back(line);
    return lines;
}

} // namespace

RegFile RegFile::Parse(std::string_view text) {
    RegFile file;
    // An empty file holds nothing that could be lost; it reads as a file without keys.
    if (text.empty())
        return file;
    // A UTF-8 byte order mark is skipped; Serialize never writes one back.
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    const std::vector<std::string> lines = SplitLines(text);
    if (lines.empty() || TrimBlanksRight(lines[0]) != kHeader)
        throw RegFileSyntaxError(1, "the first line is not \"" + std::string(kHeader) + "\"");

    file.preamble_.clear();
    for (size_t i = 1; i < lines.size(); ++i) {
        // Line numbers in errors count from 1, and lines[0] is the header line.
        const int lineNumber = static_cast<int>(i) + 1;
        const std::string& line = lines[i];
        const std::string_view content = TrimBlanksLeft(line);

        // Blank and ';' comment lines are kept verbatim: in the preamble before the first key,
        // else as value-less entries of the current key.
        if (content.empty() || content.front() == ';') {
            Entry entry{{line}, std::nullopt};
            if (file.sections_.empty())
                file.preamble_.push_back(line);
            else
                file.sections_.back().entries.push_back(std::move(entry));
            continue;
        }

        if (content.front() == '[') {
            const std::string_view header = TrimBlanksRight(content);
            // A header needs at least one character between the brackets, so "[]" is refused.
            if (header.back() != ']' || header.size() < 3)
                throw RegFileSyntaxError(lineNumber, "a key name without its closing bracket");
            if (header[1] == '-')
                throw RegFileSyntaxError(lineNumber,
                                         "a key deletion, which a stored hive never holds");
            // The key path is the text between the brackets as written, while the whole line,
            // indentation included, is kept for Serialize.
            file.sections_.push_back(
                Section{std::string(header.substr(1, header.size() - 2)), line, {}});
            continue;
        }

        if (content.front() != '"' && content.front() != '@')
            throw RegFileSyntaxError(lineNumber, "a line that is neither a key nor a value");
        if (file.sections_.empty())
            throw RegFileSyntaxError(lineNumber, "a value before the first key");

        Entry entry;
        entry.lines.push_back(line);
        RegValue value;
        size_t pos = 0;
        // "@" is the default value with an empty name; a quoted name is read and `pos` left after
        // its closing quote.
        if (content.front() == '@')
            pos = 1;
        else
            value.name = ParseQuoted(content, pos, lineNumber);
        while (pos < content.size() && IsBlank(content[pos]))
            ++pos;
        if (pos >= content.size() || content[pos] != '=')
            throw RegFileSyntaxError(lineNumber, "a value name without \"=\"");
        std::string_view data = TrimBlanksLeft(content.substr(pos + 1));

        if (!data.empty() && data.front() == '"') {
            size_t textPos = 0;
            const std::string textValue = ParseQuoted(data, textPos, lineNumber);
            if (!TrimBlanksRight(data.substr(textPos)).empty())
                throw RegFileSyntaxError(lineNumber, "text after a closing quote");
            value.type = RegType::Sz;
            // A quoted string is stored as UTF-16LE with a zero unit added, so "ab" becomes 61 00
            // 62 00 00 00.
            value.data = Utf16ToLeBytes(AnsiToWide(textValue) + u'\0');
        } else if (data.substr(0, 6) == "dword:") {
            uint32_t number = 0;
            if (!ParseHexNumber(TrimBlanksRight(data.substr(6)), 8, number))
                throw RegFileSyntaxError(lineNumber, "a dword that is not 1 to 8 hex digits");
            value.type = RegType::Dword;
            // The dword is stored little-endian: dword:00000102 becomes 02 01 00 00.
            for (int shift = 0; shift < 32; shift += 8)
                value.data.push_back(static_cast<uint8_t>(number >> shift));
        } else if (data.substr(0, 3) == "hex") {
            size_t colon = data.find(':');
            if (colon == std::string_view::npos)
                throw RegFileSyntaxError(lineNumber, "a hex value without \":\"");
            const std::string_view kind = data.substr(0, colon);
            if (kind == "hex") {
                value.type = RegType::Binary;
            } else if (kind.size() > 5 && kind.substr(0, 4) == "hex(" && kind.back() == ')') {
                uint32_t typeNumber = 0;
                if (!ParseHexNumber(kind.substr(4, kind.size() - 5), 8, typeNumber))
                    throw RegFileSyntaxError(lineNumber, "a value type that is not a hex number");
                value.type = static_cast<RegType>(typeNumber);
            } else {
                throw RegFileSyntaxError(lineNumber, "an unknown value type");
            }
            // A list that ends in a backslash goes on in the next line.
            std::string list(TrimBlanksRight(data.substr(colon + 1)));
            // The backslash is dropped and the next line, trimmed, is appended. That line is also
            // kept in the entry for Serialize, and `i` moves past it so the outer loop does not
            // read it again.
            while (!list.empty() && list.back() == '\\') {
                list.pop_back();
                if (i + 1 >= lines.size())
                    throw RegFileSyntaxError(lineNumber, "a hex list that breaks off at the end");
                entry.lines.push_back(lines[++i]);
                list += TrimBlanks(lines[i]);
            }
            // A bad byte is reported at the last line of the list, since `i` now points there.
            value.data = ParseHexList(list, static_cast<int>(i) + 1);
        } else if (TrimBlanksRight(data) == "-") {
            throw RegFileSyntaxError(lineNumber,
                                     "a value deletion, which a stored hive never holds");
        } else {
            throw RegFileSyntaxError(lineNumber, "a value of an unknown form");
        }
        entry.value = std::move(value);
        file.sections_.back().entries.push_back(std::move(entry));
    }
    return file;
}

// Always writes CRLF line ends after the header line, whatever ends the lines had when read.
std::string RegFile::Serialize() const {
    std::string text(kHeader);
    text += "\r\n";
    for (const std::string& line : preamble_)
        text += line + "\r\n";
    for (const Section& section : sections_) {
        text += section.headerLine + "\r\n";
        for (const Entry& entry : section.entries)
            for (const std::string& line : entry.lines)
                text += line + "\r\n";
    }
    return text;
}

RegFile::Section* RegFile::FindSection(std::string_view keyPath) {
    // The search runs from the end, so with a key present twice the last section wins, as it does
    // in FindValue and SetValue.
    for (auto it = sections_.rbegin(); it != sections_.rend(); ++it)
        if (EqualsIgnoringAsciiCase(it->keyPath, keyPath))
            return &*it;
    return nullptr;
}

const RegFile::Section* RegFile::FindSection(std::string_view keyPath) const {
    return const_cast<RegFile*>(this)->FindSection(keyPath);
}

bool RegFile::HasKey(std::string_view keyPath) const {
    return FindSection(keyPath) != nullptr;
}

void RegFile::AddKey(std::string_view keyPath) {
    if (HasKey(keyPath))
        return;
    // Keys are parted by a blank line, as in regedit's exports.
    const std::string* lastLine = nullptr;
    // The file's last line decides whether a blank line is still needed to part the new key from
    // what is before it.
    if (!sections_.empty() && !sections_.back().entries.empty())
        lastLine = &sections_.back().entries.back().lines.back();
    else if (!sections_.empty())
        lastLine = &sections_.back().headerLine;
    else if (!preamble_.empty())
        lastLine = &preamble_.back();
    // A blank line is added unless the file already ends with one. The new section itself ends
    // with a blank entry, which parts the next added key and before which SetValue puts the first
    // value.
    if (lastLine == nullptr || !TrimBlanksLeft(*lastLine).empty()) {
        if (sections_.empty())
            preamble_.emplace_back();
        else
            sections_.back().entries.push_back(Entry{{""}, std::nullopt});
    }
    const std::string path(keyPath);
    sections_.push_back(Section{path, "[" + path + "]", {Entry{{""}, std::nullopt}}});
}

std::optional<RegValue> RegFile::FindValue(std::string_view keyPath, std::string_view name) const {
    // Each match overwrites `found`, so across duplicate sections and names the last one in the
    // file is returned.
    std::optional<RegValue> found;
    for (const Section& section : sections_) {
        if (!EqualsIgnoringAsciiCase(section.keyPath, keyPath))
            continue;
        for (const Entry& entry : section.entries)
            if (entry.value && EqualsIgnoringAsciiCase(entry.value->name, name))
                found = entry.value;
    }
    return found;
}

void RegFile::SetValue(std::string_view keyPath, const RegValue& value) {
    // The last place the value appears is the one that counts when the file is read; an
    // earlier duplicate stays as it was.
    for (auto section = sections_.rbegin(); section != sections_.rend(); ++section) {
        if (!EqualsIgnoringAsciiCase(section->keyPath, keyPath))
            continue;
        for (auto entry = section->entries.rbegin(); entry != section->entries.rend(); ++entry) {
            if (entry->value && EqualsIgnoringAsciiCase(entry->value->name, value.name)) {
                // Only this entry's lines are rebuilt from the value; its old text, comments on
                // the same line included, is replaced.
                entry->value = value;
                entry->lines = FormatValue(value);
                return;
            }
        }
    }
    // A missing key is a logic error; HiveKey never reaches it, because Create adds its key first.
    Section* section = FindSection(keyPath);
    if (section == nullptr)
        throw std::logic_error("SetValue on a key that does not exist");
    // After the key's last value, or else before the blank lines that close the key.
    auto& entries = section->entries;
    // `at` lands just after the last entry that has a value. In a key with no values it is
    // `begin`, and the value then goes before the trailing blank lines. For a key fresh from
    // AddKey, holding one blank entry, the value goes in front of it.
    auto at = std::find_if(entries.rbegin(), entries.rend(), [](const Entry& e) {
                  return e.value.has_value();
              }).base();
    if (at == entries.begin()) {
        at = entries.end();
        while (at != entries.begin() && TrimBlanksLeft((at - 1)->lines.back()).empty())
            --at;
    }
    entries.insert(at, Entry{FormatValue(value), value});
}

bool RegFile::DeleteValue(std::string_view keyPath, std::string_view name) {
    bool deleted = false;
    for (Section& section : sections_) {
        if (!EqualsIgnoringAsciiCase(section.keyPath, keyPath))
            continue;
        // Every matching entry in every section of the key is removed, duplicates included.
        const auto removed = std::erase_if(section.entries, [name](const Entry& entry) {
            return entry.value && EqualsIgnoringAsciiCase(entry.value->name, name);
        });
        deleted = deleted || removed > 0;
    }
    return deleted;
}

std::vector<std::string> RegFile::FormatValue(const RegValue& value) {
    // A REG_SZ that is quotable is written as "text", a 4-byte dword as dword:%08x, and binary as
    // hex:. Anything else, including a REG_SZ or dword that does not fit those forms, is written
    // as hex(N) with N the type number.
    const std::string name = FormatName(value.name) + "=";
    if (value.type == RegType::Sz) {
        if (const auto text = QuotableText(value.data))
            return {name + Quote(*text)};
    }
    if (value.type == RegType::Dword && value.data.size() == 4) {
        char number[16];
        // The top byte is widened to uint32_t before the shift by 24, so it is not shifted into
        // the sign of an int. The bytes 01 00 00 00 format as dword:00000001.
        const uint32_t dword = value.data[0] | value.data[1] << 8 | value.data[2] << 16 |
                               static_cast<uint32_t>(value.data[3]) << 24;
        std::snprintf(number, sizeof number, "dword:%08x", dword);
        return {name + number};
    }
    if (value.type == RegType::Binary)
        return FormatHexList(name + "hex:", value.data);
    char kind[24];
    std::snprintf(kind, sizeof kind, "hex(%x):", static_cast<unsigned>(value.type));
    return FormatHexList(name + kind, value.data);
}
