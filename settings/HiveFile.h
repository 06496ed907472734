#pragma once

#include "base/FileDescriptor.h"

#include <optional>
#include <string>

// The per-user hive file that stands in for the current user's part of the registry:
// ${XDG_CONFIG_HOME:-~/.config}/ocrsnap/user.reg. This class does the file work: the
// owner-only folder, an advisory lock that keeps the read-modify-write of two running
// copies apart, the read, and the write that never leaves a torn file.
class HiveFile {
public:
    // The hive of the current user, found from the environment at the time of the call.
    HiveFile();
    explicit HiveFile(std::string path);
    ~HiveFile();
    HiveFile(const HiveFile&) = delete;
    HiveFile& operator=(const HiveFile&) = delete;

    // ${XDG_CONFIG_HOME}/ocrsnap/user.reg; an XDG_CONFIG_HOME that is unset, empty or not an
    // absolute path stands for ~/.config. ~ is $HOME when it is an absolute path, else the
    // home folder of the user's account (see base/UserFolders.h).
    static std::string DefaultPath();

    const std::string& Path() const { return path_; }

    // Creates the folder (0700) when it is missing, makes it owner-only, and takes the
    // exclusive lock on "user.reg.lock" beside the hive, waiting for another copy to
    // release it. The lock is held until Unlock or destruction. Throws std::system_error.
    void Lock();
    void Unlock();

    // The whole file, or nothing when there is no file. Throws std::system_error (EISDIR
    // for a folder, EINVAL for anything else that is not a regular file, such as a FIFO,
    // which is never waited for).
    std::optional<std::string> Read() const;

    // Replaces the file with `text`: a temporary file (0600) in the same folder is
    // written, flushed to disk and renamed over the hive, and the folder is flushed (see
    // WritePrivateFile). Throws std::system_error; on failure the old file is as it was
    // and the temporary file is gone. When the hive is a symbolic link, the file it points
    // to is replaced and the link kept. While the lock is held, the temporary files that
    // killed saves left behind are removed first (see RemoveWriteLeftovers).
    void WriteAtomically(const std::string& text) const;

private:
    std::string path_;
    FileDescriptor lock_;
};
