#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Value types of the registry (REG_SZ, REG_DWORD, ...), with their numbers on Windows. A
// registry file may name any other number in hex(N), which is kept as it is.
enum class RegType : uint32_t {
    None = 0,
    Sz = 1,
    ExpandSz = 2,
    Binary = 3,
    Dword = 4,
    MultiSz = 7,
    Qword = 11,
};

// One registry value as Windows keeps it: string types hold UTF-16LE text with its
// terminator, a dword four little-endian bytes, the others whatever bytes they were given.
struct RegValue {
    std::string name; // UTF-8; empty for the key's default value ("@")
    RegType type = RegType::None;
    std::vector<uint8_t> data;

    bool operator==(const RegValue&) const = default;
};

// A text that is not a registry export file, with the line where reading stopped.
class RegFileSyntaxError : public std::runtime_error {
public:
    RegFileSyntaxError(int line, const std::string& what)
        : std::runtime_error("line " + std::to_string(line) + ": " + what), Line(line) {}
    int Line;
};

// The text of a registry export file ("Windows Registry Editor Version 5.00"), kept as
// its lines so that whatever the program does not change is written back exactly as it
// was read: comments, blank lines, keys and values of others, and their spelling.
// Key paths and value names are compared without regard to ASCII case, as the registry
// does. The file is UTF-8; it is written with CR LF line ends like regedit's exports.
class RegFile {
public:
    static constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";

    // A file with the header line only.
    RegFile() = default;

    // Reads the text of a file. Throws RegFileSyntaxError for anything it cannot read
    // exactly, so that a file it does not understand is never rewritten.
    static RegFile Parse(std::string_view text);

    std::string Serialize() const;

    bool HasKey(std::string_view keyPath) const;
    // Adds an empty key at the end of the file; does nothing if it exists.
    void AddKey(std::string_view keyPath);

    // The value, or nothing when the key or the value does not exist. When a key or a
    // value appears more than once, the last one counts, as when the file is imported.
    std::optional<RegValue> FindValue(std::string_view keyPath, std::string_view name) const;
    // Replaces the value in place, or appends it to the key; the key must exist.
    void SetValue(std::string_view keyPath, const RegValue& value);
    // Removes every line of the value (duplicates included); false when it was not there.
    bool DeleteValue(std::string_view keyPath, std::string_view name);

    // The lines of one value as this class writes them (without line ends).
    static std::vector<std::string> FormatValue(const RegValue& value);

private:
    struct Entry {
        std::vector<std::string> lines; // as read, or as formatted after a change
        std::optional<RegValue> value;  // empty for blank and comment lines
    };
    struct Section {
        std::string keyPath;
        std::string headerLine;
        std::vector<Entry> entries;
    };

    Section* FindSection(std::string_view keyPath);
    const Section* FindSection(std::string_view keyPath) const;

    std::vector<std::string> preamble_{""}; // lines between the header and the first key
    std::vector<Section> sections_;
};
