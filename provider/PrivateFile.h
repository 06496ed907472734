#pragma once

#include <string>

// Files that only their owner may read, written so that a reader never sees half of one.

// Writes the content to `path` with mode 0600: first to a temporary file beside it, which
// is flushed to disk and then renamed over `path`. Throws std::runtime_error.
void WritePrivateFile(const std::string& path, const std::string& content);

// Reads a whole file. Throws std::runtime_error naming the file and the reason.
std::string ReadWholeFile(const std::string& path);

// Makes the folder and its missing parents (mode 0700) and makes sure that the folder
// itself is 0700. Throws std::runtime_error.
void MakePrivateDirectory(const std::string& path);
