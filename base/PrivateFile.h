#pragma once

#include <optional>
#include <string>
#include <string_view>

// Files that only their owner may read, written so that a reader never sees half of one.
// A failed system call throws std::system_error; its message names what was being done
// and the file ("cannot write /path: No space left on device").

// What WritePrivateFile does when the name it is given is a symbolic link.
enum class FinalLink {
    // The file it points to is replaced and the link is kept: a file of the user's own
    // folders that the user has linked to a folder of dotfiles stays linked.
    ReplaceTarget,
    // Refused, and so is a file of another user: for a name in a folder that others may
    // write, where a link or a file someone else put there must never lead the write to a
    // file of the user's elsewhere. The file is written beside the name and renamed onto
    // it, which replaces whatever is there by then and never writes through a link.
    Refuse,
};

// Replaces the file at `path` with `content`. A temporary file "<path>.new-XXXXXX" (mode 0600,
// the X's made unique) is written in the same folder, flushed to disk and renamed over
// `path`, and then the folder is flushed so that the rename is on disk too. On failure the
// old file is as it was and the temporary file is gone. The folder must exist. A link or
// another user's file refused (FinalLink::Refuse) throws std::runtime_error naming the
// file and why.
void WritePrivateFile(const std::string& path, std::string_view content,
                      FinalLink finalLink = FinalLink::ReplaceTarget);

// Removes what WritePrivateFile leaves behind when its process is killed between making
// the temporary file and the rename: the files named "<name>.new-XXXXXX" (the name of
// the replaced file, then six letters or digits) beside the file that `path` stands for (the
// target of a link), as far as they are regular files of this user with mode 0600, as the
// writer makes them. A write in progress has a file of the same kind: call this only while
// holding a lock that every writer of `path` takes. Best effort: a folder that cannot be
// read or a file that cannot be removed is left for the next call.
void RemoveWriteLeftovers(const std::string& path);

// The whole content of a regular file. A folder fails with EISDIR, anything else (a FIFO,
// a device, a socket) with EINVAL. The file is opened without waiting: a FIFO or a device
// put where a file belongs never blocks the caller.
std::string ReadWholeFile(const std::string& path);

// What is left to read of an open file, to its end; `path` names it in errors.
std::string ReadToTheEnd(int fd, const std::string& path);

// As ReadWholeFile, but nothing when there is no such file.
std::optional<std::string> ReadFileIfPresent(const std::string& path);

// Makes the folder and each missing folder above it with mode 0700, and makes the folder
// itself 0700 when it exists with other permissions. Fails with ENOTDIR when the name is
// taken by something that is not a folder.
void MakePrivateFolder(const std::string& path);

// The folder part of a path: "/a/b" for "/a/b/c", "/" for "/c", "." for "c".
std::string FolderOf(const std::string& path);
