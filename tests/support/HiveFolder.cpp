/*
 * Helpers to write and read a test's settings hive in its temporary folder.
 */
#include "support/HiveFolder.h"

#include "base/PrivateFile.h"
#include "support/TestFiles.h"

std::string HiveStart(const std::string& subKey) {
    // Registry-export layout with CRLF line ends.
    return "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\" + subKey + "]\r\n";
}

bool HiveFolder::HiveExists() const {
    return std::filesystem::exists(HivePath());
}

std::string HiveFolder::ReadHive() const {
    // A missing hive reads as empty text.
    return ReadFileIfPresent(HivePath()).value_or("");
}

void HiveFolder::WriteHive(const std::string& text) const {
    WriteWholeFile(HivePath(), text);
}
