/*
 * Opens a key by taking the hive's lock, reading and parsing the whole file into `contents_`, and
 * adding the key when it is missing. Later calls answer from that in-memory copy and write the
 * whole file after each change. A change is made on a copy that is adopted only after the write
 * succeeds, so a failed write leaves `contents_` matching the file. String values are turned from
 * UTF-8 into UTF-16LE bytes and back at this boundary. After Close, or on a key whose Create
 * failed, calls give InvalidHandle.
 */
#include "settings/HiveKey.h"

#include "base/TextCodec.h"
#include "base/Utf16Text.h"

#include <cstring>
#include <system_error>

namespace {

// Only these three types are converted between UTF-8 and UTF-16LE; every other type is stored and
// returned as raw bytes.
bool IsStringType(RegType type) {
    return type == RegType::Sz || type == RegType::ExpandSz || type == RegType::MultiSz;
}

// The registry's answer to a hive or folder that cannot be opened, read or locked.
RegStatus StatusOfOpenError(const std::system_error& error) {
    const std::error_code code = error.code();
    // Only these three codes mean refusal; any other code, such as EISDIR for a folder at the
    // hive's path, gives CantOpen.
    const bool denied = code == std::errc::permission_denied ||
                        code == std::errc::operation_not_permitted ||
                        code == std::errc::read_only_file_system;
    return denied ? RegStatus::AccessDenied : RegStatus::CantOpen;
}

} // namespace

HiveKey::HiveKey(const std::string& hivePath, std::string keyPath)
    : file_(hivePath), keyPath_(std::move(keyPath)) {}

RegStatus HiveKey::Create(std::string_view subKey, std::unique_ptr<HiveKey>& key,
                          const std::string& hivePath, std::string* cause) {
    // `key` and `cause` are cleared first, so a failure leaves the key empty and a success leaves
    // the cause empty.
    key.reset();
    std::string ignored;
    std::string& why = cause != nullptr ? *cause : ignored;
    why.clear();
    // The constructor is private, so `new` is used here; subKey "Software\\App" gives the path
    // "HKEY_CURRENT_USER\\Software\\App".
    std::unique_ptr<HiveKey> opened(
        new HiveKey(hivePath, std::string(kRoot) + "\\" + std::string(subKey)));
    std::string text;
    try {
        // The lock is taken before the read so that no other copy can change the file between this
        // read and this key's writes. On an early return the `opened` key is destroyed, and its
        // HiveFile destructor releases the lock.
        opened->file_.Lock();
        // A missing file reads as empty text, which Parse turns into a file without keys.
        text = opened->file_.Read().value_or("");
    } catch (const std::system_error& error) {
        why = error.code().message();
        return StatusOfOpenError(error);
    }
    try {
        opened->contents_ = RegFile::Parse(text);
    } catch (const RegFileSyntaxError& error) {
        why = error.what();
        return RegStatus::BadDatabase;
    }
    if (!opened->contents_.HasKey(opened->keyPath_)) {
        opened->contents_.AddKey(opened->keyPath_);
        // A new key is written at once, which also creates the hive file on first use.
        if (!opened->Write(opened->contents_)) {
            why = "the file cannot be written";
            return RegStatus::CantWrite;
        }
    }
    opened->open_ = true;
    key = std::move(opened);
    return RegStatus::Success;
}

RegStatus HiveKey::QueryValue(std::string_view name, RegType* type, uint8_t* data,
                              uint32_t* size) const {
    if (!open_)
        return RegStatus::InvalidHandle;
    // With no `size`, the room in `data` cannot be known.
    if (data != nullptr && size == nullptr)
        return RegStatus::InvalidHandle;
    const std::optional<RegValue> value = contents_.FindValue(keyPath_, name);
    if (!value)
        return RegStatus::FileNotFound;

    std::string converted;
    const uint8_t* bytes = value->data.data();
    size_t count = value->data.size();
    if (IsStringType(value->type)) {
        converted = WideToAnsi(Utf16FromLeBytes(bytes, count));
        bytes = reinterpret_cast<const uint8_t*>(converted.data());
        count = converted.size();
    }
    if (type != nullptr)
        *type = value->type;
    if (size == nullptr)
        return RegStatus::Success;
    // The caller's room is read before `*size` is overwritten. For a 10-byte value and `*size` of
    // 4, `*size` becomes 10, MoreData is returned and `data` is untouched.
    const uint32_t room = *size;
    *size = static_cast<uint32_t>(count);
    if (data == nullptr)
        return RegStatus::Success;
    if (room < count)
        return RegStatus::MoreData;
    if (count > 0)
        std::memcpy(data, bytes, count);
    return RegStatus::Success;
}

RegStatus HiveKey::SetValue(std::string_view name, RegType type, const uint8_t* data,
                            uint32_t size) {
    if (!open_)
        return RegStatus::InvalidHandle;
    RegValue value{std::string(name), type, {}};
    // All `size` bytes are converted, so a terminating zero counted in `size` becomes part of the
    // stored text.
    if (IsStringType(type)) {
        const std::string_view text(reinterpret_cast<const char*>(data), size);
        value.data = Utf16ToLeBytes(AnsiToWide(text));
    } else if (size > 0) {
        value.data.assign(data, data + size);
    }
    RegFile changed = contents_;
    changed.SetValue(keyPath_, value);
    if (!Write(changed))
        return RegStatus::CantWrite;
    contents_ = std::move(changed);
    return RegStatus::Success;
}

RegStatus HiveKey::DeleteValue(std::string_view name) {
    if (!open_)
        return RegStatus::InvalidHandle;
    RegFile changed = contents_;
    if (!changed.DeleteValue(keyPath_, name))
        return RegStatus::FileNotFound;
    if (!Write(changed))
        return RegStatus::CantWrite;
    contents_ = std::move(changed);
    return RegStatus::Success;
}

// Serializes and replaces the whole file; only std::system_error is turned into false.
bool HiveKey::Write(const RegFile& contents) {
    try {
        file_.WriteAtomically(contents.Serialize());
        return true;
    } catch (const std::system_error&) {
        return false; // the caller answers RegStatus::CantWrite, as the registry does
    }
}

RegStatus HiveKey::Close() {
    if (!open_)
        return RegStatus::InvalidHandle;
    // Clearing `open_` first makes a second Close, such as the destructor's after an explicit
    // Close, return InvalidHandle without touching the file.
    open_ = false;
    file_.Unlock();
    return RegStatus::Success;
}
