#pragma once

#include <QByteArray>
#include <cstdint>
#include <string>

// The largest picture file read: a picture of a layout of several 8K monitors is far
// smaller, so a bigger file is not a screenshot.
inline constexpr int64_t kMaxPortalPictureBytes = int64_t{512} * 1024 * 1024;

// Reads the picture file that the desktop portal wrote, named by a local file:// URI, and
// removes it: the user asked for text, not for a screenshot file (GNOME's portal saves
// every picture in the user's home folder).
//
// The file is opened exactly where the URI says, never through a symbolic link in any part
// of the path (each folder is opened in turn without following one), and only when it is a
// regular file owned by this user. It is removed from the folder it was read in, only while
// its name there still leads to the file that was read. Throws
// std::runtime_error naming the cause when the URI or the file is not as expected or cannot
// be read; a file that cannot be removed after a successful read is reported on stderr.
QByteArray TakePortalPictureFile(const std::string& uri);
