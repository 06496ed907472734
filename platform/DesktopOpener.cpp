/*
 * Sends each open request to the function installed by SetDesktopOpener when there is one,
 * otherwise to QDesktopServices; the function lives in a function-local static.
 */
#include "platform/DesktopOpener.h"

#include <QDesktopServices>
#include <QUrl>

namespace {

DesktopOpenerFunction& Opener() {
    static DesktopOpenerFunction opener;
    return opener;
}

} // namespace

void OpenWithDesktop(const QUrl& url) {
    if (Opener())
        Opener()(url);
    else
        QDesktopServices::openUrl(url);
}

void SetDesktopOpener(DesktopOpenerFunction opener) {
    Opener() = std::move(opener);
}
