/*
 * Maps registry-style key calls onto a single hive file. Create takes the file's lock, parses the
 * file, adds the key when it is missing and keeps the parsed contents. The value calls then work
 * on that in-memory copy and write the whole file back before a change counts. String types are
 * stored as little-endian UTF-16 and converted from and to the ANSI code page at the call
 * boundary. The lock is held from Create until Close or the key's destruction.
 */
#include "platform/HiveKey.h"

#include "platform/TextCodec.h"
#include "platform/Utf16Text.h"

#include <cerrno>
#include <cstring>

namespace {

bool IsStringType(uint32_t type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// Permission and read-only file system errors become access denied; every other errno becomes
// can't-open.
long StatusOfOpenError(int error) {
    return error == EACCES || error == EPERM || error == EROFS ? RegAccessDenied : RegCantOpen;
}

} // namespace

THiveKey::THiveKey(const std::string& hivePath, std::string keyPath)
    : file_(hivePath), keyPath_(std::move(keyPath)) {}

long THiveKey::Create(std::string_view subKey, std::unique_ptr<THiveKey>& key,
                      const std::string& hivePath) {
    // The key is cleared first, so after any failure the caller holds none; the half-made key
    // releases its lock when opened goes out of scope.
    key.reset();
    std::unique_ptr<THiveKey> opened(
        new THiveKey(hivePath, std::string(Root) + "\\" + std::string(subKey)));
    if (const int error = opened->file_.Lock(); error != 0)
        return StatusOfOpenError(error);

    std::string text;
    // A missing hive file is not an error: the empty text goes to Parse like any other.
    if (const int error = opened->file_.Read(text); error != 0 && error != ENOENT)
        return StatusOfOpenError(error);
    try {
        opened->contents_ = TRegFile::Parse(text);
    } catch (const ERegFileSyntax&) {
        return RegBadDatabase;
    }
    if (!opened->contents_.HasKey(opened->keyPath_)) {
        opened->contents_.AddKey(opened->keyPath_);
        if (opened->file_.WriteAtomically(opened->contents_.Serialize()) != 0)
            return RegCantWrite;
    }
    opened->open_ = true;
    key = std::move(opened);
    return RegSuccess;
}

long THiveKey::QueryValue(std::string_view name, uint32_t* type, uint8_t* data,
                          uint32_t* size) const {
    if (!open_)
        return RegInvalidHandle;
    // A data buffer without a size is refused, because its capacity would be unknown.
    if (data != nullptr && size == nullptr)
        return RegInvalidHandle;
    const std::optional<TRegValue> value = contents_.FindValue(keyPath_, name);
    if (!value)
        return RegFileNotFound;

    std::string converted;
    const uint8_t* bytes = value->Data.data();
    size_t count = value->Data.size();
    if (IsStringType(value->Type)) {
        converted = WideToAnsi(Utf16FromLeBytes(bytes, count));
        bytes = reinterpret_cast<const uint8_t*>(converted.data());
        count = converted.size();
    }
    if (type != nullptr)
        *type = value->Type;
    if (size == nullptr)
        return RegSuccess;
    // *size is set to the needed byte count whenever size is given, so a caller with no data
    // buffer or too small a room learns what to allocate; for example, room 4 for 10 bytes sets
    // *size to 10 and returns RegMoreData.
    const uint32_t room = *size;
    *size = static_cast<uint32_t>(count);
    if (data == nullptr)
        return RegSuccess;
    if (room < count)
        return RegMoreData;
    if (count > 0)
        std::memcpy(data, bytes, count);
    return RegSuccess;
}

long THiveKey::SetValue(std::string_view name, uint32_t type, const uint8_t* data, uint32_t size) {
    if (!open_)
        return RegInvalidHandle;
    TRegValue value{std::string(name), type, {}};
    if (IsStringType(type)) {
        const std::string_view text(reinterpret_cast<const char*>(data), size);
        value.Data = Utf16ToLeBytes(AnsiToWide(text));
    } else if (size > 0) {
        value.Data.assign(data, data + size);
    }
    // The change is made on a copy, and contents_ is replaced only after the write succeeds, so a
    // failed write leaves memory matching the file.
    TRegFile changed = contents_;
    changed.SetValue(keyPath_, value);
    if (file_.WriteAtomically(changed.Serialize()) != 0)
        return RegCantWrite;
    contents_ = std::move(changed);
    return RegSuccess;
}

long THiveKey::DeleteValue(std::string_view name) {
    if (!open_)
        return RegInvalidHandle;
    TRegFile changed = contents_;
    // Deleting a value that is not there reports not-found and writes nothing.
    if (!changed.DeleteValue(keyPath_, name))
        return RegFileNotFound;
    if (file_.WriteAtomically(changed.Serialize()) != 0)
        return RegCantWrite;
    contents_ = std::move(changed);
    return RegSuccess;
}

long THiveKey::Close() {
    if (!open_)
        return RegInvalidHandle;
    // After this, every call on the key, a second Close included, gives RegInvalidHandle.
    open_ = false;
    file_.Unlock();
    return RegSuccess;
}
