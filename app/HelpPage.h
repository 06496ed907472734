#pragma once

#include <QString>

// The program's help page, help.html. In the build tree it lies beside the program; when
// installed, in <prefix>/share/doc/ocrsnap/ with the program in <prefix>/bin/. Returns the
// first of these that exists in relation to `programFolder`, else the installed place.
QString FindHelpPage(const QString& programFolder);

// The help page of the running program.
QString HelpPagePath();
