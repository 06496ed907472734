#include "capture/PortalPictureFile.h"

#include "base/FileDescriptor.h"

#include <QUrl>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::runtime_error FileError(const std::string& path, const std::string& what) {
    return std::runtime_error("the portal's picture " + path + " " + what);
}

std::string LocalPath(const std::string& uri) {
    const QUrl url(QString::fromStdString(uri), QUrl::StrictMode);
    if (!url.isValid() || !url.isLocalFile() || !url.query().isEmpty() || !url.fragment().isEmpty())
        throw std::runtime_error("the portal named its picture by an unexpected URI: " + uri);
    const QString host = url.host();
    if (!host.isEmpty() && host != QLatin1String("localhost"))
        throw std::runtime_error("the portal named its picture by a URI of another host: " + uri);
    const std::string path = url.toLocalFile().toStdString();
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos)
        throw std::runtime_error("the portal named its picture by an unexpected URI: " + uri);
    return path;
}

} // namespace

QByteArray TakePortalPictureFile(const std::string& uri) {
    const std::string path = LocalPath(uri);
    // O_NONBLOCK: a FIFO put in the picture's place must not hang the open.
    const FileDescriptor file(
        ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.Get() < 0) {
        if (errno == ELOOP)
            throw FileError(path, "is a symbolic link");
        throw FileError(path, std::string("cannot be opened: ") + std::strerror(errno));
    }
    struct stat opened {};
    if (::fstat(file.Get(), &opened) != 0)
        throw FileError(path, std::string("cannot be examined: ") + std::strerror(errno));
    if (!S_ISREG(opened.st_mode))
        throw FileError(path, "is not a regular file");
    if (opened.st_uid != ::geteuid())
        throw FileError(path, "belongs to another user");
    if (opened.st_size > kMaxPortalPictureBytes)
        throw FileError(path, "is too large (" + std::to_string(opened.st_size) + " bytes)");

    QByteArray bytes;
    bytes.resize(static_cast<qsizetype>(opened.st_size));
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::read(file.Get(), bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw FileError(path, std::string("cannot be read: ") + std::strerror(errno));
        if (got == 0)
            break; // shrank while being read: what is there is decoded, or fails to decode
        done += got;
    }
    bytes.resize(done);

    // Removed only while the path still names the file that was read.
    struct stat now {};
    if (::lstat(path.c_str(), &now) == 0 && now.st_dev == opened.st_dev &&
        now.st_ino == opened.st_ino) {
        if (::unlink(path.c_str()) != 0)
            std::fprintf(stderr, "ocrsnap: cannot remove the portal's picture %s: %s\n",
                         path.c_str(), std::strerror(errno));
    } else {
        std::fprintf(stderr, "ocrsnap: the portal's picture %s was replaced; not removed\n",
                     path.c_str());
    }
    return bytes;
}
