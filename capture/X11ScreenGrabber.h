#pragma once

#include "capture/ScreenGrabber.h"

#include <memory>
#include <string>

// Reads the screen of an X11 display.
//
// The primary screen is the monitor that RandR names primary; where RandR names none (or
// the server has no RandR 1.5 monitors) it is the whole root window. The whole desktop is
// the root window, read in one grab, with the RandR 1.5 monitors as its monitors, each
// matched by its name to Qt's screen of that name for its place in Qt's logical layout (a
// monitor that Qt does not know keeps its pixels as its logical units). Pixels are read with
// MIT-SHM (XShmGetImage into a shared segment kept across grabs) and with XGetImage where
// shared memory is not available, for example on a remote display.
//
// The connection, the shared segment and the image header stay open for the grabber's
// life, so a repeated grab of the same size costs one request and the conversion. Xlib
// headers stay inside the .cpp: their macros (None, Status, Bool) clash with other code.
class X11ScreenGrabber : public ScreenGrabber {
public:
    struct Options {
        // Try MIT-SHM first. Off forces XGetImage for every grab.
        bool useSharedMemory = true;
    };

    // Connects to `displayName`, or to the display named by DISPLAY when it is empty. When
    // no connection can be made the grabber still exists: its screen is 0 × 0 and every
    // grab fails.
    explicit X11ScreenGrabber(const std::string& displayName = {});
    X11ScreenGrabber(const std::string& displayName, Options options);
    ~X11ScreenGrabber() override;
    X11ScreenGrabber(const X11ScreenGrabber&) = delete;
    X11ScreenGrabber& operator=(const X11ScreenGrabber&) = delete;

    ScreenSize PrimaryScreenSize() override;
    GrabStatus Grab(int32_t x, int32_t y, const BgrTarget& target) override;
    GrabStatus GrabDesktop(const DesktopTargetFor& targetFor, DesktopLayout* layout) override;

    bool IsConnected() const;
    // True while grabs go through the shared segment; false when MIT-SHM is off, missing,
    // or could not be attached (then XGetImage serves every grab).
    bool UsesSharedMemory() const;

private:
    GrabStatus GrabRoot(int64_t rootX, int64_t rootY, const BgrTarget& target);

    struct Connection;
    std::unique_ptr<Connection> connection_;
};
