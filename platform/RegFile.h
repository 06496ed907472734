#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Value types of the registry, with their numbers on Windows.
constexpr uint32_t REG_NONE = 0;
constexpr uint32_t REG_SZ = 1;
constexpr uint32_t REG_EXPAND_SZ = 2;
constexpr uint32_t REG_BINARY = 3;
constexpr uint32_t REG_DWORD = 4;
constexpr uint32_t REG_MULTI_SZ = 7;
constexpr uint32_t REG_QWORD = 11;

// One registry value as Windows keeps it: string types hold UTF-16LE text with its
// terminator, REG_DWORD four little-endian bytes, the others whatever bytes they were given.
struct TRegValue {
    std::string Name; // UTF-8; empty for the key's default value ("@")
    uint32_t Type = REG_NONE;
    std::vector<uint8_t> Data;

    bool operator==(const TRegValue&) const = default;
};

// A text that is not a registry export file, with the line where reading stopped.
class ERegFileSyntax : public std::runtime_error {
public:
    ERegFileSyntax(int line, const std::string& what)
        : std::runtime_error("line " + std::to_string(line) + ": " + what), Line(line) {}
    int Line;
};

// The text of a registry export file ("Windows Registry Editor Version 5.00"), kept as
// its lines so that whatever the program does not change is written back exactly as it
// was read: comments, blank lines, keys and values of others, and their spelling.
// Key paths and value names are compared without regard to ASCII case, as the registry
// does. The file is UTF-8; it is written with CR LF line ends like regedit's exports.
class TRegFile {
public:
    static constexpr std::string_view Header = "Windows Registry Editor Version 5.00";

    // A file with the header line only.
    TRegFile() = default;

    // Reads the text of a file. Throws ERegFileSyntax for anything it cannot read
    // exactly, so that a file it does not understand is never rewritten.
    static TRegFile Parse(std::string_view text);

    std::string Serialize() const;

    bool HasKey(std::string_view keyPath) const;
    // Adds an empty key at the end of the file; does nothing if it exists.
    void AddKey(std::string_view keyPath);

    // The value, or nothing when the key or the value does not exist. When a key or a
    // value appears more than once, the last one counts, as when the file is imported.
    std::optional<TRegValue> FindValue(std::string_view keyPath, std::string_view name) const;
    // Replaces the value in place, or appends it to the key; the key must exist.
    void SetValue(std::string_view keyPath, const TRegValue& value);
    // Removes every line of the value (duplicates included); false when it was not there.
    bool DeleteValue(std::string_view keyPath, std::string_view name);

    // The lines of one value as this class writes them (without line ends).
    static std::vector<std::string> FormatValue(const TRegValue& value);

private:
    struct Entry {
        std::vector<std::string> Lines; // as read, or as formatted after a change
        std::optional<TRegValue> Value; // empty for blank and comment lines
    };
    struct Section {
        std::string KeyPath;
        std::string HeaderLine;
        std::vector<Entry> Entries;
    };

    Section* FindSection(std::string_view keyPath);
    const Section* FindSection(std::string_view keyPath) const;

    std::vector<std::string> preamble_{""}; // lines between the header and the first key
    std::vector<Section> sections_;
};
