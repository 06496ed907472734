#pragma once

#include <cstdint>
#include <functional>
#include <memory>

class DesktopLayout;

// Size of a screen in pixels.
struct ScreenSize {
    int32_t width = 0;
    int32_t height = 0;
};

// Where a grab puts its pixels: `height` rows bottom-up (the first row in memory is the
// bottom row of the rectangle), each `width` pixels of blue, green, red, rows `stride`
// bytes apart. This is the layout of the block of TBDBitmapData.
struct BgrTarget {
    uint8_t* pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
};

// Outcome of a grab. The two failures match the two failure texts of the capture buffer.
enum class GrabStatus {
    Ok,
    // The screen could not be read: no display, a rectangle outside the screen, the
    // display server refused the request.
    GrabFailed,
    // The screen was read but its pixels could not be turned into 24-bit colour (a pixel
    // format without true colour, for example a palette screen).
    ConvertFailed,
};

// Where a grab of the whole desktop puts its picture: asked once with the picture's size, it
// gives a target of that size, or one without pixels when there is no memory for it.
using DesktopTargetFor = std::function<BgrTarget(int32_t width, int32_t height)>;

// Reads pixels of the screen. This is the one place where the program meets the windowing
// system's screen contents: the X11 backend on X11 sessions, the desktop portal on Wayland
// sessions (see GrabberChoice.h).
//
// Grab's coordinates are relative to the primary screen's top-left corner, which need not
// be the origin of the whole desktop; GrabDesktop takes every monitor at once.
class ScreenGrabber {
public:
    virtual ~ScreenGrabber() = default;

    // Size of the primary screen; 0 × 0 when there is no screen to read.
    virtual ScreenSize PrimaryScreenSize() = 0;

    // Copies the rectangle with its top-left corner at (x, y) and the target's width and
    // height into the target. A rectangle that is empty or reaches outside the desktop
    // gives GrabFailed; the target's pixels are then unspecified.
    virtual GrabStatus Grab(int32_t x, int32_t y, const BgrTarget& target) = 0;

    // Copies the whole desktop, every monitor, into the target that `targetFor` gives for
    // the picture's size, and tells in `layout` where each monitor lies in it (see
    // DesktopLayout.h). A grabber that knows no monitors takes the primary screen as the
    // one monitor: Grab(0, 0) of PrimaryScreenSize(), laid over Qt's primary screen.
    virtual GrabStatus GrabDesktop(const DesktopTargetFor& targetFor, DesktopLayout* layout);

    // The grabber of this process, made on first use: the portal backend on a Wayland
    // session, the X11 backend on the display named by DISPLAY elsewhere;
    // OCRSNAP_SCREEN_GRABBER=x11 or =portal forces one. Used from the GUI thread only.
    static ScreenGrabber& Current();
    // Whether the grabber of this process has been made (or put in) yet.
    static bool HasCurrent();

    // Replaces the grabber of this process (tests put in a fake or point the X11 backend at
    // a private server) and returns the one it replaces, which may be null when none had
    // been made yet. Passing null makes the next Current() build the default again.
    static std::unique_ptr<ScreenGrabber> SetCurrent(std::unique_ptr<ScreenGrabber> grabber);
};
