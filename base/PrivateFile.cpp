#include "base/PrivateFile.h"

#include "base/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void ThrowSystemError(int error, const std::string& what, const std::string& path) {
    throw std::system_error(error, std::generic_category(), what + " " + path);
}

[[noreturn]] void ThrowLastError(const std::string& what, const std::string& path) {
    ThrowSystemError(errno, what, path);
}

void WriteAll(int fd, std::string_view content, const std::string& path) {
    while (!content.empty()) {
        const ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ThrowLastError("cannot write", path);
        content.remove_prefix(static_cast<std::size_t>(n));
    }
}

// The file a write to `path` replaces: `path` itself, or the file it links to. A file
// linked into, say, a folder of dotfiles stays linked.
std::string ReplacedFile(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
        return path;
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                               &std::free);
    // A link to nothing is replaced itself, as rename() does.
    return resolved ? std::string(resolved.get()) : path;
}

// Reads the file, or gives nothing when it does not exist.
std::optional<std::string> ReadFile(const std::string& path) {
    // O_NONBLOCK: opening a FIFO for reading waits for a writer, which may never come. A
    // regular file reads the same with it.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!file.IsOpen()) {
        if (errno == ENOENT)
            return std::nullopt;
        ThrowLastError("cannot open", path);
    }
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0)
        ThrowLastError("cannot look at", path);
    if (S_ISDIR(info.st_mode))
        ThrowSystemError(EISDIR, "cannot read", path);
    if (!S_ISREG(info.st_mode))
        ThrowSystemError(EINVAL, "cannot read", path + ", which is not a regular file");
    return ReadToTheEnd(file.Get(), path);
}

// mkdir -p with mode 0700 for each folder it makes; folders that exist are left as they are.
void MakeMissingFolders(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (!S_ISDIR(info.st_mode))
            ThrowSystemError(ENOTDIR, "cannot make the folder", path);
        return;
    }
    if (errno != ENOENT)
        ThrowLastError("cannot look at", path);
    if (const std::string parent = FolderOf(path); parent != path)
        MakeMissingFolders(parent);
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        ThrowLastError("cannot make the folder", path);
}

struct FolderCloser {
    void operator()(DIR* folder) const { ::closedir(folder); }
};

// The temporary file of a write is "<name>.new-XXXXXX". The marker keeps the pattern apart
// from names people give their own copies ("user.reg.backup", "user.reg.old"), which a
// clean-up of leftovers must never take for one.
constexpr std::string_view kTemporaryMarker = ".new-";

// Whether `name` is "<prefix>.new-" followed by six letters or digits, as mkostemp names
// the temporary files of a write.
bool IsTemporaryName(std::string_view name, std::string_view prefix) {
    constexpr std::size_t kUniqueChars = 6;
    if (name.size() != prefix.size() + kTemporaryMarker.size() + kUniqueChars ||
        !name.starts_with(prefix) ||
        name.substr(prefix.size(), kTemporaryMarker.size()) != kTemporaryMarker)
        return false;
    const std::string_view unique = name.substr(prefix.size() + kTemporaryMarker.size());
    return std::all_of(unique.begin(), unique.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

// Throws when `path` names a symbolic link or a file of another user.
void RefuseLinkOrOthersFile(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT)
            return;
        ThrowLastError("cannot look at", path);
    }
    if (S_ISLNK(info.st_mode))
        throw std::runtime_error("refusing to write " + path + ": it is a symbolic link");
    if (info.st_uid != ::geteuid())
        throw std::runtime_error("refusing to write " + path + ": it belongs to another user");
}

} // namespace

void WritePrivateFile(const std::string& path, std::string_view content, FinalLink finalLink) {
    if (finalLink == FinalLink::Refuse)
        RefuseLinkOrOthersFile(path);
    const std::string target = finalLink == FinalLink::Refuse ? path : ReplacedFile(path);
    std::string temporary = target + std::string(kTemporaryMarker) + "XXXXXX";
    FileDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC)); // made with mode 0600
    if (!file.IsOpen())
        ThrowLastError("cannot create a temporary file for", target);
    try {
        WriteAll(file.Get(), content, temporary);
        if (::fsync(file.Get()) != 0)
            ThrowLastError("cannot flush", temporary);
        file.Close(temporary);
        if (::rename(temporary.c_str(), target.c_str()) != 0)
            ThrowLastError("cannot rename the new file to", target);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    // The rename itself is on disk only once the folder is flushed. The new file is in
    // place already, so a folder that cannot be flushed does not fail the write.
    const FileDescriptor folder(
        ::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.IsOpen())
        ::fsync(folder.Get());
}

void RemoveWriteLeftovers(const std::string& path) {
    const std::string target = ReplacedFile(path);
    const std::string folderPath = FolderOf(target);
    const std::string prefix = target.substr(target.rfind('/') + 1); // npos + 1 == 0
    const std::unique_ptr<DIR, FolderCloser> folder(::opendir(folderPath.c_str()));
    if (!folder)
        return;
    const int folderFd = ::dirfd(folder.get());
    while (const dirent* entry = ::readdir(folder.get())) {
        if (!IsTemporaryName(entry->d_name, prefix))
            continue;
        struct stat info {};
        if (::fstatat(folderFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 07777) == 0600)
            ::unlinkat(folderFd, entry->d_name, 0);
    }
}

std::string ReadToTheEnd(int fd, const std::string& path) {
    std::string content;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ThrowLastError("cannot read", path);
        if (n == 0)
            return content;
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string ReadWholeFile(const std::string& path) {
    std::optional<std::string> content = ReadFile(path);
    if (!content)
        ThrowSystemError(ENOENT, "cannot open", path);
    return std::move(*content);
}

std::optional<std::string> ReadFileIfPresent(const std::string& path) {
    return ReadFile(path);
}

void MakePrivateFolder(const std::string& path) {
    if (path.empty())
        ThrowSystemError(ENOENT, "cannot make a folder without a name", path);
    MakeMissingFolders(path);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        ThrowLastError("cannot look at", path);
    if (!S_ISDIR(info.st_mode)) // replaced by something else meanwhile
        ThrowSystemError(ENOTDIR, "cannot make the folder", path);
    if ((info.st_mode & 07777) != 0700 && ::chmod(path.c_str(), 0700) != 0)
        ThrowLastError("cannot make owner-only", path);
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}
