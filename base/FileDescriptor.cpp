#include "base/FileDescriptor.h"

#include <cerrno>
#include <system_error>

#include <unistd.h>

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        Reset();
        fd_ = other.Release();
    }
    return *this;
}

void FileDescriptor::Reset() {
    if (fd_ >= 0)
        ::close(Release());
}

void FileDescriptor::Close(const std::string& name) {
    // The descriptor is gone after close(), whatever it returns: never close it twice.
    if (fd_ >= 0 && ::close(Release()) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot close " + name);
}
