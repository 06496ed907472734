/*
 * Gives each test a temporary folder and the hive path inside it, plus small file helpers that the
 * registry tests use to set up and inspect hive files. The readers and writers work on whole files
 * in binary mode so that CRLF line ends stay as written. On a failed stat, the permission helper
 * returns -1 and the inode helper returns 0.
 */
#pragma once

#include "support/TempFolder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <sys/stat.h>

// A fresh folder for one test, removed with everything in it afterwards.
class HiveTestFolder {
public:
    std::filesystem::path Path() const { return folder_.Path(); }
    // Where the hive lives when XDG_CONFIG_HOME is this folder's "config".
    std::string HivePath() const { return (Path() / "config" / "ocrsnap" / "user.reg").string(); }

private:
    TempFolder folder_{"hive-test"};
};

inline std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteWholeFile(const std::string& path, const std::string& text) {
    // Creates the missing parent folders first, so a hive can be written into a fresh, empty test
    // folder.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline mode_t PermissionsOf(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        return static_cast<mode_t>(-1);
    // Keeps the permission, setuid, setgid and sticky bits and drops the file-type bits; for
    // example, a regular file with mode 0100600 gives 0600.
    return info.st_mode & 07777;
}

inline ino_t InodeOf(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        return 0;
    return info.st_ino;
}
