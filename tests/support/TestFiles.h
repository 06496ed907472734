#pragma once

// Files as tests set them up and look at them. Their whole text is read with
// ReadWholeFile of base/PrivateFile.h.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// Writes `text` as the whole file at `path`, plainly (no temporary file), making the
// folders above it.
void WriteWholeFile(const std::string& path, const std::string& text);

// The permission bits of the file at `path`; all bits set (mode_t(-1)) when there is none.
mode_t ModeOf(const std::string& path);

// The inode number of the file at `path`; 0 when there is none.
ino_t InodeOf(const std::string& path);

// The names in a folder, sorted.
std::vector<std::string> FolderEntries(const std::filesystem::path& folder);

// Runs `call` on this thread and gives whether it ended by itself. A call still running
// after `limit` is taken to be waiting in the open of the FIFO at `fifo` for a writer: a
// watchdog thread then opens the FIFO for writing, which lets that open return, so that a
// test of a hang fails instead of hanging.
bool EndsWithoutAWriter(const std::string& fifo, const std::function<void()>& call,
                        std::chrono::milliseconds limit = std::chrono::seconds(5));
