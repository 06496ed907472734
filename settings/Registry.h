#pragma once

#include "settings/HiveKey.h"

#include <cstdint>
#include <memory>
#include <string>

// Reads and writes string values of one key of the current user's hive with the rules
// of the toolkit's registry class: a missing or empty value reads as the empty text, a
// value of another type or one that cannot be read raises ERegistryException, and a
// string is written as its bytes and one zero byte. Numbers (REG_DWORD) are read the same
// way, except that a missing one cannot be read: ask ValueExists first.
class Registry {
public:
    Registry() = default;
    // For tests: a hive other than the user's.
    explicit Registry(std::string hivePath) : hivePath_(std::move(hivePath)) {}
    ~Registry() { CloseKey(); }
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // Opens HKEY_CURRENT_USER\<key> for full access, creating it. The outcome is not
    // reported: when the key cannot be opened, reads give the empty text and writes fail.
    void OpenKey(const std::string& key);
    void CloseKey();
    bool HasOpenKey() const { return key_ != nullptr; }
    // Why the last OpenKey failed (see HiveKey::Create); empty after one that succeeded.
    const std::string& OpenFailure() const { return openFailure_; }
    const std::string& HivePath() const { return hivePath_; }

    // The text of a REG_SZ or REG_EXPAND_SZ value up to its first zero byte, unexpanded.
    // Raises "Failed to get data for '<name>'" or "Invalid data type for '<name>'".
    std::string ReadString(const std::string& name);
    // Raises "Failed to set data for '<name>'".
    void WriteString(const std::string& name, const std::string& value);

    // The number of a REG_DWORD value. Raises "Failed to get data for '<name>'" when it
    // cannot be read (a missing value included) and "Invalid data type for '<name>'" for a
    // value of another type or size.
    uint32_t ReadInteger(const std::string& name);

    // Whether the open key holds the value, of whatever type.
    bool ValueExists(const std::string& name) const;
    // Removes the value; false when it was not there or the hive could not be written.
    bool DeleteValue(const std::string& name);

private:
    std::string hivePath_ = HiveFile::DefaultPath();
    std::unique_ptr<HiveKey> key_;
    std::string openFailure_;
};
