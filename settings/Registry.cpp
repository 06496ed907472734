/*
 * Wraps one open key of a hive file, whose path defaults to the user's hive or is given for tests,
 * and maps the HiveKey status codes onto the registry-class rules. OpenKey must come before any
 * read or write. While `key_` is null, ReadString gives the empty text, ReadInteger and
 * WriteString throw, and ValueExists and DeleteValue answer false.
 */
#include "settings/Registry.h"

#include "settings/RegistryException.h"

#include <vector>

void Registry::OpenKey(const std::string& key) {
    CloseKey();
    // The previous key is already dropped before Create is asked for the new one, and Create
    // records its failure text in `openFailure_`.
    HiveKey::Create(key, key_, hivePath_, &openFailure_);
}

void Registry::CloseKey() {
    key_.reset();
}

std::string Registry::ReadString(const std::string& name) {
    uint32_t size = 0;
    // The first query asks only for the size, so a missing value or one of zero bytes reads as the
    // empty text instead of raising.
    if (key_ == nullptr || key_->QueryValue(name, nullptr, nullptr, &size) != RegStatus::Success ||
        size == 0)
        return {};
    std::vector<uint8_t> buffer(size);
    RegType type = RegType::None;
    if (key_->QueryValue(name, &type, buffer.data(), &size) != RegStatus::Success)
        throw ERegistryException("Failed to get data for '" + name + "'");
    if (type != RegType::Sz && type != RegType::ExpandSz)
        throw ERegistryException("Invalid data type for '" + name + "'");
    // Only the `size` bytes the second query reported are taken, then cut at the first zero, so
    // "abc\0" of size 4 becomes "abc".
    std::string text(buffer.begin(), buffer.begin() + size);
    if (const size_t zero = text.find('\0'); zero != std::string::npos)
        text.resize(zero);
    return text;
}

uint32_t Registry::ReadInteger(const std::string& name) {
    uint8_t data[4] = {};
    uint32_t size = sizeof data;
    RegType type = RegType::None;
    // A null key is turned into a failing status, so it raises "Failed to get data".
    const RegStatus status =
        key_ == nullptr ? RegStatus::InvalidHandle : key_->QueryValue(name, &type, data, &size);
    // MoreData means the value is longer than the four-byte buffer.
    if (status == RegStatus::MoreData)
        throw ERegistryException("Invalid data type for '" + name + "'"); // larger than a number
    if (status != RegStatus::Success)
        throw ERegistryException("Failed to get data for '" + name + "'");
    // The size check also rejects a REG_DWORD shorter than four bytes; bytes 01 02 00 00 read as
    // 513.
    if (type != RegType::Dword || size != sizeof data)
        throw ERegistryException("Invalid data type for '" + name + "'");
    // A dword is stored little-endian.
    return uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
           uint32_t(data[3]) << 24;
}

void Registry::WriteString(const std::string& name, const std::string& value) {
    std::vector<uint8_t> data(value.begin(), value.end());
    // The zero byte is the terminator, so "hi" is stored as three bytes.
    data.push_back(0);
    if (key_ == nullptr || key_->SetValue(name, RegType::Sz, data.data(),
                                          static_cast<uint32_t>(data.size())) != RegStatus::Success)
        throw ERegistryException("Failed to set data for '" + name + "'");
}

bool Registry::ValueExists(const std::string& name) const {
    return key_ != nullptr &&
           key_->QueryValue(name, nullptr, nullptr, nullptr) == RegStatus::Success;
}

bool Registry::DeleteValue(const std::string& name) {
    return key_ != nullptr && key_->DeleteValue(name) == RegStatus::Success;
}
