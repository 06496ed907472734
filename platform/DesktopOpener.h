#pragma once

#include <functional>

class QUrl;

// Opens a document or web address with the desktop's default program for it (on Linux
// desktops QDesktopServices runs xdg-open). The result is not reported: whoever asked
// has nothing to do about a desktop that cannot open it.
//
// Tests put a recorder in place of the desktop with SetDesktopOpener.
using DesktopOpenerFunction = std::function<void(const QUrl& url)>;

void OpenWithDesktop(const QUrl& url);

// Replaces how OpenWithDesktop opens; an empty function restores the desktop's opener.
void SetDesktopOpener(DesktopOpenerFunction opener);
