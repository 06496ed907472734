#pragma once

#include "app/ErrorDisplay.h"
#include "platform/DesktopOpener.h"
#include "support/TempFolder.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

// A fresh XDG_CONFIG_HOME for one test, so the window reads and writes a hive of its own;
// the variable is restored and the folder removed afterwards.
class TempConfigHome {
public:
    TempConfigHome() {
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) {
            hadOld_ = true;
            old_ = old;
        }
        setenv("XDG_CONFIG_HOME", ConfigHome().c_str(), 1);
    }
    ~TempConfigHome() {
        if (hadOld_)
            setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }
    TempConfigHome(const TempConfigHome&) = delete;
    TempConfigHome& operator=(const TempConfigHome&) = delete;

    std::filesystem::path Folder() const { return folder_.Path(); }
    std::string ConfigHome() const { return (Folder() / "config").string(); }
    std::string HivePath() const { return (Folder() / "config" / "ocrsnap" / "user.reg").string(); }

    bool HiveExists() const { return std::filesystem::exists(HivePath()); }
    std::string ReadHive() const {
        std::ifstream in(HivePath(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    void WriteHive(const std::string& text) const {
        std::filesystem::create_directories(std::filesystem::path(HivePath()).parent_path());
        std::ofstream out(HivePath(), std::ios::binary | std::ios::trunc);
        out << text;
    }

private:
    TempFolder folder_{"app-test"}; // removed after the variable is restored
    bool hadOld_ = false;
    std::string old_;
};

// Catches what the error box would show, for the lifetime of the object.
class ErrorRecorder {
public:
    ErrorRecorder() {
        SetErrorDisplay([this](const QString& title, const QString& text) {
            titles.push_back(title);
            texts.push_back(text);
        });
    }
    ~ErrorRecorder() { SetErrorDisplay({}); }
    ErrorRecorder(const ErrorRecorder&) = delete;
    ErrorRecorder& operator=(const ErrorRecorder&) = delete;

    QStringList titles;
    QStringList texts;
};

// Catches what would be handed to the desktop to open.
class OpenerRecorder {
public:
    OpenerRecorder() {
        SetDesktopOpener([this](const QUrl& url) { opened.push_back(url); });
    }
    ~OpenerRecorder() { SetDesktopOpener({}); }
    OpenerRecorder(const OpenerRecorder&) = delete;
    OpenerRecorder& operator=(const OpenerRecorder&) = delete;

    std::vector<QUrl> opened;
};

// The start of a hive file that holds the program's key.
inline const std::string kHiveStart = "Windows Registry Editor Version 5.00\r\n\r\n"
                                     "[HKEY_CURRENT_USER\\SOFTWARE\\Brimwick]\r\n";
