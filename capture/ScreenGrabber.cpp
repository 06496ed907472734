/*
 * Keeps this process's one ScreenGrabber in a function-local static. Current fills it lazily from
 * ChooseGrabber's choice and SetCurrent swaps it. The file also gives the default GrabDesktop,
 * which treats the primary screen as the whole desktop.
 */
#include "capture/ScreenGrabber.h"

#include "capture/DesktopLayout.h"
#include "capture/GrabberChoice.h"
#include "capture/PortalScreenGrabber.h"
#include "capture/X11ScreenGrabber.h"

#include <QGuiApplication>
#include <QScreen>

#include <cstdio>

namespace {

std::unique_ptr<ScreenGrabber>& CurrentSlot() {
    static std::unique_ptr<ScreenGrabber> current;
    return current;
}

} // namespace

ScreenGrabber& ScreenGrabber::Current() {
    auto& current = CurrentSlot();
    if (!current) {
        std::string warning;
        // A warning from the choice is printed once, when the grabber is made; any kind other than
        // Portal gets the X11 backend.
        const GrabberKind kind = ChooseGrabber(GrabberEnvironment::FromProcess(), &warning);
        if (!warning.empty())
            std::fprintf(stderr, "ocrsnap: %s\n", warning.c_str());
        if (kind == GrabberKind::Portal)
            current = std::make_unique<PortalScreenGrabber>();
        else
            current = std::make_unique<X11ScreenGrabber>();
    }
    return *current;
}

bool ScreenGrabber::HasCurrent() {
    return CurrentSlot() != nullptr;
}

std::unique_ptr<ScreenGrabber> ScreenGrabber::SetCurrent(std::unique_ptr<ScreenGrabber> grabber) {
    // The old grabber is moved out before the new one is put in, and goes back to the caller.
    auto previous = std::move(CurrentSlot());
    CurrentSlot() = std::move(grabber);
    return previous;
}

// The layout is filled before targetFor is asked, so it describes the primary screen even when the
// grab then fails.
GrabStatus ScreenGrabber::GrabDesktop(const DesktopTargetFor& targetFor, DesktopLayout* layout) {
    const ScreenSize size = PrimaryScreenSize();
    const QSize pixels(size.width, size.height);
    const QScreen* screen = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                                ? QGuiApplication::primaryScreen()
                                : nullptr;
    *layout =
        screen ? DesktopLayout::OneMonitor(screen->name().toStdString(), screen->geometry(), pixels)
               : DesktopLayout::OneMonitor({}, QRect(QPoint(0, 0), pixels), pixels);
    const BgrTarget target = targetFor(size.width, size.height);
    if (!target.pixels)
        return GrabStatus::GrabFailed; // no memory, or nothing to grab
    return Grab(0, 0, target);
}
