#pragma once

#include "settings/HiveFile.h"
#include "settings/RegFile.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// Results of the registry calls, with their numbers on Windows.
enum class RegStatus : long {
    Success = 0,
    FileNotFound = 2,   // no such value
    AccessDenied = 5,   // the hive or its folder may not be read or written
    InvalidHandle = 6,  // a call on a key that is not open
    MoreData = 234,     // the caller's buffer is too small
    BadDatabase = 1009, // the hive file exists but is not a registry file
    CantOpen = 1011,    // the hive file cannot be opened
    CantWrite = 1013,   // the hive file cannot be written
};

// An open key of the current user's hive, shaped like the registry's ANSI calls
// (RegCreateKeyExA, RegQueryValueExA, RegSetValueExA, RegCloseKey). The 8-bit code page
// of this build is UTF-8: string values are kept as UTF-16LE in the hive, like Windows
// does, and converted to and from UTF-8 by these calls.
//
// An open key holds the hive's lock, so the read-modify-write of another running copy
// waits until this key is closed. Every value set is written to the file at once.
class HiveKey {
public:
    static constexpr std::string_view kRoot = "HKEY_CURRENT_USER";

    // Opens HKEY_CURRENT_USER\<subKey> for full access, adding the key to the hive file
    // (and creating the file) when it does not exist. On failure `key` is left empty, and
    // `cause` (when given) gets why: the system's reason ("Permission denied"), or the
    // line and fault of a file that cannot be parsed. Such a file gives
    // RegStatus::BadDatabase and is left untouched.
    static RegStatus Create(std::string_view subKey, std::unique_ptr<HiveKey>& key,
                            const std::string& hivePath = HiveFile::DefaultPath(),
                            std::string* cause = nullptr);

    ~HiveKey() { Close(); }
    HiveKey(const HiveKey&) = delete;
    HiveKey& operator=(const HiveKey&) = delete;

    // The value's type and size in bytes, and its data when `data` is given and `*size`
    // is large enough (otherwise RegStatus::MoreData with the size needed in `*size`). Any of
    // the three pointers may be null, except that `data` needs `size`.
    RegStatus QueryValue(std::string_view name, RegType* type, uint8_t* data, uint32_t* size) const;

    // Stores `size` bytes of `data` as the value and writes the hive file.
    RegStatus SetValue(std::string_view name, RegType type, const uint8_t* data, uint32_t size);

    // Removes the value and writes the hive file (RegDeleteValueA); RegStatus::FileNotFound when
    // there is no such value.
    RegStatus DeleteValue(std::string_view name);

    // Releases the hive's lock; further calls give RegStatus::InvalidHandle.
    RegStatus Close();

private:
    HiveKey(const std::string& hivePath, std::string keyPath);
    // Writes the hive file; false when it cannot be written.
    bool Write(const RegFile& contents);

    HiveFile file_;
    std::string keyPath_;
    RegFile contents_;
    bool open_ = false;
};
