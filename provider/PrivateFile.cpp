/*
 * Writes, reads and makes owner-only files and folders with raw POSIX calls, turning each failure
 * into a std::runtime_error that names what failed, the path and errno's text. WritePrivateFile
 * writes to a temporary file beside the target and renames it into place, so the target holds
 * either its old content or its complete new content. A local FileDescriptor closes each opened
 * descriptor on every exit path.
 */
#include "provider/PrivateFile.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void ThrowSystemError(const std::string& what, const std::string& path) {
    throw std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int Get() const { return fd_; }
    // Closes now, so that the caller can see whether the close failed.
    bool Close() {
        const int fd = fd_;
        // The descriptor is marked closed before close runs, so the destructor never closes it a
        // second time, even when close fails.
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

void WriteAll(int fd, const std::string& content, const std::string& path) {
    std::size_t written = 0;
    // write may accept only part of the buffer; the loop continues from where it stopped, and an
    // EINTR interruption is simply retried.
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ThrowSystemError("cannot write", path);
        written += static_cast<std::size_t>(n);
    }
}

} // namespace

void WritePrivateFile(const std::string& path, const std::string& content) {
    const std::string temporary = path + ".new";
    ::unlink(temporary.c_str()); // a leftover of an interrupted write
    // O_EXCL with O_NOFOLLOW refuses any file or link that appears at the temporary name after the
    // unlink, instead of writing through it; the umask can only narrow mode 0600 further.
    FileDescriptor file(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.Get() < 0)
        ThrowSystemError("cannot create", temporary);
    try {
        WriteAll(file.Get(), content, temporary);
        // Flushing before the rename keeps a crash from leaving the renamed file without its
        // content on disk.
        if (::fsync(file.Get()) != 0)
            ThrowSystemError("cannot flush", temporary);
        if (!file.Close())
            ThrowSystemError("cannot close", temporary);
        if (::rename(temporary.c_str(), path.c_str()) != 0)
            ThrowSystemError("cannot rename the new file to", path);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
}

std::string ReadWholeFile(const std::string& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.Get() < 0)
        ThrowSystemError("cannot open", path);
    std::string content;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(file.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ThrowSystemError("cannot read", path);
        if (n == 0)
            return content;
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

void MakePrivateDirectory(const std::string& path) {
    if (path.empty())
        throw std::runtime_error("the data folder name is empty");
    // Each missing folder on the way is made owner-only as well.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        // Each slash after the first character ends a parent to make, and starting the search at 1
        // skips the root of an absolute path. For /home/u/data that gives /home, then /home/u.
        // Parents that already exist keep their own modes.
        const std::string parent = path.substr(0, slash);
        if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST)
            ThrowSystemError("cannot make the folder", parent);
    }
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        ThrowSystemError("cannot make the folder", path);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        ThrowSystemError("cannot look at", path);
    if (!S_ISDIR(info.st_mode))
        throw std::runtime_error(path + " is not a folder");
    // Any bit beyond 0700, such as a group, other or sticky bit, triggers the chmod; a folder that
    // is already exactly 0700 is left alone.
    if ((info.st_mode & 07777) != 0700 && ::chmod(path.c_str(), 0700) != 0)
        ThrowSystemError("cannot make owner-only", path);
}
