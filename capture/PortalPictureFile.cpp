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
    // Only a plain local file URL passes, because toLocalFile's path would not carry a query or
    // fragment.
    const QUrl url(QString::fromStdString(uri), QUrl::StrictMode);
    if (!url.isValid() || !url.isLocalFile() || !url.query().isEmpty() || !url.fragment().isEmpty())
        throw std::runtime_error("the portal named its picture by an unexpected URI: " + uri);
    const QString host = url.host();
    // An empty host and "localhost" both mean this machine; any other host names a file elsewhere.
    if (!host.isEmpty() && host != QLatin1String("localhost"))
        throw std::runtime_error("the portal named its picture by a URI of another host: " + uri);
    const std::string path = url.toLocalFile().toStdString();
    // A relative path would not fit the walk from "/" below, and an embedded NUL would cut the
    // name short at c_str().
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos)
        throw std::runtime_error("the portal named its picture by an unexpected URI: " + uri);
    return path;
}

// The folder that holds the picture, opened one name at a time from "/" without following
// a symbolic link anywhere on the way; `name` gets the picture's own name in it.
FileDescriptor OpenFolderOf(const std::string& path, std::string* name) {
    FileDescriptor folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.IsOpen())
        throw FileError(path, std::string("cannot be reached: ") + std::strerror(errno));
    // Every part before the last slash is a folder to open. For "/home/u/pic.png", last is 7, the
    // loop opens "home" then "u", and name becomes "pic.png".
    const std::size_t last = path.rfind('/');
    std::size_t start = 1;
    while (start <= last) {
        const std::size_t end = path.find('/', start);
        const std::string part = path.substr(start, end - start);
        start = end + 1;
        // Doubled slashes give empty parts and "." stays in the same folder, so neither is opened.
        if (part.empty() || part == ".")
            continue;
        // O_PATH | O_NOFOLLOW opens a link itself, which O_DIRECTORY then refuses.
        FileDescriptor next(
            ::openat(folder.Get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.IsOpen()) {
            // errno is saved because the fstatat below may overwrite it.
            const int error = errno;
            struct stat info {};
            if (::fstatat(folder.Get(), part.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(info.st_mode))
                throw FileError(path, "lies behind a symbolic link (" + path.substr(0, end) + ")");
            throw FileError(path, std::string("cannot be reached: ") + std::strerror(error));
        }
        folder = std::move(next);
    }
    *name = path.substr(last + 1);
    // A path ending in a slash, "." or ".." names no file to open and remove.
    if (name->empty() || *name == "." || *name == "..")
        throw FileError(path, "is not a file name");
    return folder;
}

} // namespace

QByteArray TakePortalPictureFile(const std::string& uri) {
    const std::string path = LocalPath(uri);
    std::string name;
    const FileDescriptor folder = OpenFolderOf(path, &name);
    // O_NONBLOCK: a FIFO put in the picture's place must not hang the open.
    const FileDescriptor file(::openat(folder.Get(), name.c_str(),
                                       O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    // With O_NOFOLLOW, openat fails with ELOOP when the name itself is a symbolic link, which gets
    // its own message.
    if (file.Get() < 0) {
        if (errno == ELOOP)
            throw FileError(path, "is a symbolic link");
        throw FileError(path, std::string("cannot be opened: ") + std::strerror(errno));
    }
    struct stat opened {};
    // fstat on the open descriptor means these checks describe the very file that is read,
    // whatever the name leads to later.
    if (::fstat(file.Get(), &opened) != 0)
        throw FileError(path, std::string("cannot be examined: ") + std::strerror(errno));
    if (!S_ISREG(opened.st_mode))
        throw FileError(path, "is not a regular file");
    if (opened.st_uid != ::geteuid())
        throw FileError(path, "belongs to another user");
    // Checked before the buffer is sized from st_size, so no allocation exceeds
    // kMaxPortalPictureBytes.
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
    // Drops the unread tail when the file shrank; otherwise done already equals the size.
    bytes.resize(done);

    // Removed from the folder it was read in, only while the name there still names the
    // file that was read.
    struct stat now {};
    // The name's device and inode must equal those of the opened file. When the name is gone or
    // leads elsewhere, nothing is removed.
    if (::fstatat(folder.Get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        now.st_dev == opened.st_dev && now.st_ino == opened.st_ino) {
        if (::unlinkat(folder.Get(), name.c_str(), 0) != 0)
            std::fprintf(stderr, "ocrsnap: cannot remove the portal's picture %s: %s\n",
                         path.c_str(), std::strerror(errno));
    } else {
        std::fprintf(stderr, "ocrsnap: the portal's picture %s was replaced; not removed\n",
                     path.c_str());
    }
    return bytes;
}
