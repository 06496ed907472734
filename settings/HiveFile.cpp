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

void HiveFile::Lock() {
    if (lock_.IsOpen())
        return;
    MakePrivateFolder(FolderOf(path_));
    const std::string lockPath = path_ + ".lock";
    FileDescriptor lock(open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock.IsOpen())
        throw std::system_error(errno, std::generic_category(), "cannot open " + lockPath);
    while (flock(lock.Get(), LOCK_EX) != 0) {
        if (errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "cannot lock " + lockPath);
    }
    lock_ = std::move(lock);
}

void HiveFile::Unlock() {
    lock_.Reset(); // closing releases the lock
}

std::optional<std::string> HiveFile::Read() const {
    return ReadFileIfPresent(path_);
}

void HiveFile::WriteAtomically(const std::string& text) const {
    MakePrivateFolder(FolderOf(path_));
    // A save killed before its rename left its temporary file, which may hold the keys in
    // clear. Under the lock no other copy is in the middle of a save, so every such file is
    // a leftover.
    if (lock_.IsOpen())
        RemoveWriteLeftovers(path_);
    WritePrivateFile(path_, text);
}
