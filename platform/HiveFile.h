#pragma once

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
    // absolute path stands for ~/.config. ~ is $HOME, or the home folder of the user's
    // account when HOME is unset.
    static std::string DefaultPath();

    const std::string& Path() const { return path_; }

    // Creates the folder (0700) when it is missing and takes the exclusive lock on
    // "user.reg.lock" beside the hive, waiting for another copy to release it. Returns 0
    // or the errno of the failure. The lock is held until Unlock or destruction.
    int Lock();
    void Unlock();

    // Reads the whole file. Returns 0, ENOENT when there is no file, or another errno.
    int Read(std::string& text) const;

    // Replaces the file with `text`: a temporary file (0600) in the same folder is
    // written, flushed to disk and renamed over the hive, and the folder is flushed.
    // Returns 0 or the errno of the failure; on failure the old file is as it was and
    // the temporary file is gone. When the hive is a symbolic link, the file it points to
    // is replaced and the link kept.
    int WriteAtomically(const std::string& text) const;

private:
    std::string path_;
    int lockFd_ = -1;
};
