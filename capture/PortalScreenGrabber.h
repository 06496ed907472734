#pragma once

#include "capture/ScreenGrabber.h"

#include <QImage>
#include <chrono>
#include <string>

// Reads the primary screen through the XDG desktop portal (org.freedesktop.portal.Screenshot,
// non-interactive, on the session bus), the way a program sees the screen on a Wayland
// session, whether Qt itself runs on Wayland or through XWayland.
//
// Each grab asks the portal for a picture of the whole desktop, reads the file the portal
// wrote and removes it, cuts the primary monitor's part out of it (the monitor Qt calls
// primary, see MonitorPart) and copies the requested rectangle into the target. The
// primary screen's size is that monitor's logical size times its device pixel ratio, as Qt
// reports them; without a QGuiApplication there is no screen.
//
// A grab of the whole desktop keeps the portal's picture as it is, at its one scale, laid
// over Qt's screens (DesktopLayout::FromPortalPicture).
//
// A grab fails (GrabFailed) when there is no portal, the portal refuses or does not answer
// in time, or the file is not as expected; ConvertFailed when the picture cannot be
// decoded. The cause goes to stderr ("ocrsnap: screen capture failed: ...") and stays in
// LastFailure().
class PortalScreenGrabber : public ScreenGrabber {
public:
    struct Options {
        // The whole round trip: the call and the portal's answer. A picture of several
        // large monitors takes the wlroots portal a few seconds on a busy machine.
        std::chrono::milliseconds timeout = std::chrono::seconds(10);
    };

    PortalScreenGrabber();
    explicit PortalScreenGrabber(Options options);

    ScreenSize PrimaryScreenSize() override;
    GrabStatus Grab(int32_t x, int32_t y, const BgrTarget& target) override;
    GrabStatus GrabDesktop(const DesktopTargetFor& targetFor, DesktopLayout* layout) override;

    // Why the last grab failed; empty after a success.
    const std::string& LastFailure() const { return lastFailure_; }

private:
    // The portal's picture of the whole desktop, or a failure (the status, and the reason
    // given to Fail). Null on failure.
    QImage TakePicture(GrabStatus* status);
    GrabStatus Fail(GrabStatus status, const std::string& reason);

    Options options_;
    std::string lastFailure_;
};
