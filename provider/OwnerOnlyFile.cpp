/*
 * Opens a secret file without following a link, then checks the opened descriptor itself (a
 * regular file, owned by the effective user, no group or other permission bits) before reading it
 * whole. A missing file yields nothing rather than an error.
 */
#include "provider/OwnerOnlyFile.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/FileDescriptor.h"
#include "base/PrivateFile.h"

namespace {

[[noreturn]] void Refuse(const std::string& path, const std::string& why) {
    throw std::runtime_error("refusing " + path + ": " + why);
}

} // namespace

std::optional<std::string> ReadOwnerOnlyFile(const std::string& path) {
    // O_NONBLOCK: a FIFO put in the file's place must not hold the start up.
    FileDescriptor file(
        ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!file.IsOpen()) {
        if (errno == ENOENT)
            return std::nullopt;
        // O_NOFOLLOW makes open fail with ELOOP when the last path component is a symbolic link,
        // so that case is reported as a refusal rather than a plain open error.
        if (errno == ELOOP)
            Refuse(path, "it is a symbolic link");
        throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    }
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0)
        throw std::runtime_error("cannot look at " + path + ": " + std::strerror(errno));
    if (!S_ISREG(info.st_mode))
        Refuse(path, "it is not a regular file");
    if (info.st_uid != ::geteuid())
        Refuse(path, "it belongs to another user");
    if ((info.st_mode & 077) != 0)
        Refuse(path, "others may read or write it (make it owner-only: chmod 600)");
    return ReadToTheEnd(file.Get(), path);
}
