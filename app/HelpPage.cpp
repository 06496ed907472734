/*
 * Looks for help.html beside the program, then in the installed share folder, and falls back to
 * the installed path when neither exists.
 */
#include "app/HelpPage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString FindHelpPage(const QString& programFolder) {
    const QString besideProgram = QDir::cleanPath(programFolder + "/help.html");
    const QString installed = QDir::cleanPath(programFolder + "/../share/doc/ocrsnap/help.html");
    for (const QString& candidate : {besideProgram, installed})
        if (QFileInfo(candidate).isFile())
            return candidate;
    return installed;
}

QString HelpPagePath() {
    return FindHelpPage(QCoreApplication::applicationDirPath());
}
