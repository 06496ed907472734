#pragma once

#include "support/TempFolder.h"

#include <filesystem>
#include <string>

// The first lines of a hive file that holds `subKey` of HKEY_CURRENT_USER (the program's
// key unless another is named): the header, a blank line and the key's line. Its values
// follow.
std::string HiveStart(const std::string& subKey = "SOFTWARE\\Brimwick");

// A fresh folder for one test, with a place for a settings hive where the program keeps it
// when XDG_CONFIG_HOME is the folder's "config": config/ocrsnap/user.reg. Removed with
// everything in it afterwards.
class HiveFolder {
public:
    explicit HiveFolder(const std::string& prefix = "hive-test") : folder_(prefix) {}

    std::filesystem::path Path() const { return folder_.Path(); }
    std::string ConfigHome() const { return (Path() / "config").string(); }
    std::string HivePath() const { return (Path() / "config" / "ocrsnap" / "user.reg").string(); }

    bool HiveExists() const;
    // The hive's text; empty when there is no hive.
    std::string ReadHive() const;
    // Writes the hive as it is given, making the folders above it.
    void WriteHive(const std::string& text) const;

private:
    TempFolder folder_;
};
