/*
 * Runs the overlay's modal show under a single-shot watchdog that closes it if the script or the
 * show hangs.
 */
#include "OverlayTestSupport.h"

#include "overlay/FrmCutPic.h"

#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

int RunModal(TFrmCutPic& form, const std::function<void()>& script, bool* timedOut, int timeoutMs) {
    bool expired = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, &form, [&] {
        expired = true;
        form.Close();
    });
    watchdog.start(timeoutMs);
    // A zero-delay timer only fires once ShowModal's event loop is running, so the script acts
    // inside the modal show, not before it.
    QTimer::singleShot(0, &form, [&] {
        if (!QTest::qWaitForWindowExposed(&form)) {
            ADD_FAILURE() << "the overlay was not exposed";
            form.Close();
            return;
        }
        script();
    });
    const int result = form.ShowModal();
    watchdog.stop();
    if (timedOut)
        *timedOut = expired;
    return result;
}
