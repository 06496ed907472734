#include "settings/HiveFile.h"

#include "base/PrivateFile.h"
#include "base/UserFolders.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <system_error>
#include <utility>

HiveFile::HiveFile() : HiveFile(DefaultPath()) {}

HiveFile::HiveFile(std::string path) : path_(std::move(path)) {}

HiveFile::~HiveFile() {
    Unlock();
}

std::string HiveFile::DefaultPath() {
    // Without any home folder (an account missing from the password database, and no
    // HOME), the hive is looked for under "/", where a user cannot write it: the settings
    // then read as empty and are not kept.
    return ConfigHome().value_or("/.config") + "/ocrsnap/user.reg";
}

int HiveFile::Lock() {
    if (lock_.IsOpen())
        return 0;
    try {
        MakePrivateFolder(FolderOf(path_));
    } catch (const std::system_error& error) {
        return error.code().value();
    }
    const std::string lockPath = path_ + ".lock";
    FileDescriptor lock(open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock.IsOpen())
        return errno;
    while (flock(lock.Get(), LOCK_EX) != 0) {
        if (errno != EINTR)
            return errno;
    }
    lock_ = std::move(lock);
    return 0;
}

void HiveFile::Unlock() {
    lock_.Reset(); // closing releases the lock
}

int HiveFile::Read(std::string& text) const {
    try {
        std::optional<std::string> content = ReadFileIfPresent(path_);
        if (!content)
            return ENOENT;
        text = std::move(*content);
        return 0;
    } catch (const std::system_error& error) {
        return error.code().value();
    }
}

int HiveFile::WriteAtomically(const std::string& text) const {
    try {
        MakePrivateFolder(FolderOf(path_));
        WritePrivateFile(path_, text);
        return 0;
    } catch (const std::system_error& error) {
        return error.code().value();
    }
}
