/*
 * Does the file work for one hive path with POSIX calls: finds the default path from the
 * environment, creates missing folders owner-only, holds an flock on a separate lock file, reads
 * the whole file, and replaces it by writing a temporary file, flushing it and renaming it over
 * the hive. Failures come back as errno values, not exceptions. Apart from the path, the only
 * state is the lock's descriptor: Lock does nothing while it is held, and Unlock or the destructor
 * releases it.
 */
#include "platform/HiveFile.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// A file descriptor that is closed when it goes out of scope.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0)
            close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return fd_; }
    // Closes now and reports the result, so that a failed close counts as a failed write.
    int Close() {
        // std::exchange sets fd_ to -1 before the close, so the destructor does not close the same
        // descriptor a second time.
        const int result = close(std::exchange(fd_, -1));
        return result == 0 ? 0 : errno;
    }

private:
    int fd_;
};

// HOME counts only when it is set and not empty; otherwise the account database is asked, and "/"
// is used when neither gives a folder.
std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        return home;
    if (const passwd* account = getpwuid(getuid()); account != nullptr && account->pw_dir)
        return account->pw_dir;
    return "/";
}

// Example: "/a/b/user.reg" gives "/a/b", "/user.reg" gives "/", and a name without any slash gives
// ".".
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// mkdir -p with mode 0700 for every folder it creates.
int MakeFolders(const std::string& folder) {
    struct stat info {};
    if (stat(folder.c_str(), &info) == 0)
        return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
    // Any stat failure other than a missing entry, such as EACCES, is returned without trying to
    // create anything.
    if (errno != ENOENT)
        return errno;
    // Parents are made first; the recursion stops where FolderOf returns its own input, which
    // happens at "/" and ".".
    if (const std::string parent = FolderOf(folder); parent != folder) {
        if (const int error = MakeFolders(parent); error != 0)
            return error;
    }
    // EEXIST is accepted because the folder may appear between the stat and the mkdir.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return errno;
    return 0;
}

int WriteAll(int fd, const std::string& text) {
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = write(fd, text.data() + written, text.size() - written);
        // An interrupted write is retried, and a short write goes on from the first byte not yet
        // written.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        written += static_cast<size_t>(n);
    }
    return 0;
}

} // namespace

HiveFile::HiveFile() : HiveFile(DefaultPath()) {}

HiveFile::HiveFile(std::string path) : path_(std::move(path)) {}

HiveFile::~HiveFile() {
    Unlock();
}

std::string HiveFile::DefaultPath() {
    std::string configHome;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/')
        configHome = xdg;
    else
        configHome = HomeFolder() + "/.config";
    return configHome + "/ocrsnap/user.reg";
}

int HiveFile::Lock() {
    // This object already holds the lock, so no second descriptor is opened or locked.
    if (lockFd_ >= 0)
        return 0;
    if (const int error = MakeFolders(FolderOf(path_)); error != 0)
        return error;
    const std::string lockPath = path_ + ".lock";
    // O_NOFOLLOW makes the open fail when the lock path is a symbolic link.
    const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return errno;
    // flock blocks until the other holder releases it; EINTR restarts the wait, and any other
    // error closes the descriptor and returns that errno.
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            const int error = errno;
            close(fd);
            return error;
        }
    }
    lockFd_ = fd;
    return 0;
}

void HiveFile::Unlock() {
    if (lockFd_ >= 0)
        close(std::exchange(lockFd_, -1)); // closing releases the lock
}

int HiveFile::Read(std::string& text) const {
    FileDescriptor fd(open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0)
        return errno;
    struct stat info {};
    if (fstat(fd.Get(), &info) != 0)
        return errno;
    // A path that exists but is not a regular file, such as a folder, gives EISDIR.
    if (!S_ISREG(info.st_mode))
        return EISDIR;
    // The string is cleared only after the open and the checks succeed, so on those failures the
    // caller's text is left as it was.
    text.clear();
    char buffer[8192];
    while (true) {
        const ssize_t n = read(fd.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return 0;
        text.append(buffer, static_cast<size_t>(n));
    }
}

int HiveFile::WriteAtomically(const std::string& text) const {
    // A hive that is a symbolic link (say, into a folder of dotfiles) stays one: the file
    // it points to is the one replaced.
    std::string target = path_;
    struct stat info {};
    if (lstat(path_.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        // If realpath fails, target stays path_, and the rename then replaces the link itself.
        if (char* resolved = realpath(path_.c_str(), nullptr)) {
            target = resolved;
            std::free(resolved);
        }
    }
    const std::string folder = FolderOf(target);
    if (const int error = MakeFolders(folder); error != 0)
        return error;
    // mkostemp fills in the six X characters in place, so tempPath holds the real name used later
    // for the rename or the unlink.
    std::string tempPath = target + ".XXXXXX";
    FileDescriptor fd(mkostemp(tempPath.data(), O_CLOEXEC)); // mkostemp creates it 0600
    if (fd.Get() < 0)
        return errno;
    int error = WriteAll(fd.Get(), text);
    if (error == 0 && fsync(fd.Get()) != 0)
        error = errno;
    // The close always runs, but its error counts only when the write and the fsync both
    // succeeded.
    if (const int closeError = fd.Close(); error == 0)
        error = closeError;
    if (error == 0 && rename(tempPath.c_str(), target.c_str()) != 0)
        error = errno;
    // The rename has not happened on any failure path, so the hive is untouched and only the
    // temporary file needs removing.
    if (error != 0) {
        unlink(tempPath.c_str());
        return error;
    }
    // The rename itself is on disk only once the folder is flushed.
    FileDescriptor folderFd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A failure to open or flush the folder is ignored, because the new file is already in place.
    if (folderFd.Get() >= 0)
        fsync(folderFd.Get());
    return 0;
}
