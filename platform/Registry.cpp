/*
 * Reads and writes the values of the one key held in key_, which OpenKey makes with
 * THiveKey::Create from the hive path. Without an open key, reads give an empty string or false,
 * and WriteString throws.
 */
#include "platform/Registry.h"

#include "platform/RegistryException.h"

#include <vector>

void TRegistry::OpenKey(const std::string& key) {
    CloseKey();
    THiveKey::Create(key, key_, hivePath_);
}

void TRegistry::CloseKey() {
    key_.reset();
}

std::string TRegistry::ReadString(const std::string& name) {
    uint32_t size = 0;
    // The first query only asks for the size; no key, a failed query or a size of zero give an
    // empty string, not an exception.
    if (key_ == nullptr || key_->QueryValue(name, nullptr, nullptr, &size) != RegSuccess ||
        size == 0)
        return {};
    std::vector<uint8_t> buffer(size);
    uint32_t type = REG_NONE;
    if (key_->QueryValue(name, &type, buffer.data(), &size) != RegSuccess)
        throw ERegistryException("Failed to get data for '" + name + "'");
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        throw ERegistryException("Invalid data type for '" + name + "'");
    std::string text(buffer.begin(), buffer.begin() + size);
    // The text ends at the first zero byte, so the stored terminator is dropped.
    if (const size_t zero = text.find('\0'); zero != std::string::npos)
        text.resize(zero);
    return text;
}

void TRegistry::WriteString(const std::string& name, const std::string& value) {
    std::vector<uint8_t> data(value.begin(), value.end());
    // The stored size counts this terminator: "abc" is written as four bytes.
    data.push_back(0);
    if (key_ == nullptr ||
        key_->SetValue(name, REG_SZ, data.data(), static_cast<uint32_t>(data.size())) != RegSuccess)
        throw ERegistryException("Failed to set data for '" + name + "'");
}

bool TRegistry::ValueExists(const std::string& name) const {
    return key_ != nullptr && key_->QueryValue(name, nullptr, nullptr, nullptr) == RegSuccess;
}

bool TRegistry::DeleteValue(const std::string& name) {
    return key_ != nullptr && key_->DeleteValue(name) == RegSuccess;
}
