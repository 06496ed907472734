#pragma once

#include "platform/DesktopOpener.h"
#include "support/ErrorRecorder.h"
#include "support/HiveFolder.h"
#include "support/ScopedEnv.h"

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

// A hive folder of one test's own as XDG_CONFIG_HOME, so the window reads and writes a
// hive of its own; the variable is put back before the folder is removed.
class TempConfigHome : public HiveFolder {
public:
    TempConfigHome() : HiveFolder("app-test") {}

private:
    ScopedEnv configHome_{"XDG_CONFIG_HOME", ConfigHome()};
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
inline const std::string kHiveStart = HiveStart();
