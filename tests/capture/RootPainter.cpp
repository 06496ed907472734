/*
 * Opens its own Xlib connection to a display and draws straight onto its root window through one
 * graphics context, so tests can put known pixels on the screen before they capture it. State
 * holds the display, the root window and the context; the constructor makes them and the
 * destructor frees the context before it closes the display. Fill and Put only queue requests, and
 * Sync, or the XSync that ends AddPrimaryMonitor, waits until the server has carried them out. Two
 * helpers stand apart: one checks whether code leaves Xlib's error handler in place, and one finds
 * a display number with no server.
 */
#include "RootPainter.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

struct RootPainter::State {
    Display* display = nullptr;
    Window root = 0;
    GC gc = nullptr;
};

// A constructor that throws runs no destructor, so the State is freed here by hand before the
// exception leaves.
RootPainter::RootPainter(const std::string& display) : state_(new State) {
    state_->display = XOpenDisplay(display.c_str());
    if (!state_->display) {
        delete state_;
        throw std::runtime_error("cannot open display " + display);
    }
    state_->root = DefaultRootWindow(state_->display);
    state_->gc = XCreateGC(state_->display, state_->root, 0, nullptr);
    // Paint over child windows too, should there be any.
    XSetSubwindowMode(state_->display, state_->gc, IncludeInferiors);
}

RootPainter::~RootPainter() {
    XFreeGC(state_->display, state_->gc);
    XCloseDisplay(state_->display);
    delete state_;
}

int RootPainter::Width() const {
    return DisplayWidth(state_->display, DefaultScreen(state_->display));
}
int RootPainter::Height() const {
    return DisplayHeight(state_->display, DefaultScreen(state_->display));
}
int RootPainter::Depth() const {
    return DefaultDepth(state_->display, DefaultScreen(state_->display));
}

void RootPainter::Fill(int x, int y, int width, int height, unsigned long pixel) {
    XSetForeground(state_->display, state_->gc, pixel);
    XFillRectangle(state_->display, state_->root, state_->gc, x, y, static_cast<unsigned>(width),
                   static_cast<unsigned>(height));
}

// rgb must hold width * height values; each row is width * 4 bytes of 32-bit pixels, for example
// 388 bytes for width 97.
void RootPainter::Put(int x, int y, int width, int height, const std::vector<uint32_t>& rgb) {
    Display* d = state_->display;
    const int screen = DefaultScreen(d);
    // XDestroyImage frees the data with free(), so it is a malloc'd copy.
    auto* data = static_cast<char*>(std::malloc(rgb.size() * 4));
    std::memcpy(data, rgb.data(), rgb.size() * 4);
    XImage* image = XCreateImage(
        d, DefaultVisual(d, screen), static_cast<unsigned>(DefaultDepth(d, screen)), ZPixmap, 0,
        data, static_cast<unsigned>(width), static_cast<unsigned>(height), 32, width * 4);
    // The values are host-order 32-bit numbers.
    image->byte_order = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
    XPutImage(d, state_->root, state_->gc, image, 0, 0, x, y, static_cast<unsigned>(width),
              static_cast<unsigned>(height));
    XDestroyImage(image);
}

void RootPainter::AddPrimaryMonitor(int x, int y, int width, int height) {
    // A monitor with no outputs behind it. Its size in millimetres is a quarter of its pixels, so
    // 320 x 240 gives 80 x 60. The XSync at the end makes the monitor exist on the server before a
    // grabber asks for monitors.
    XRRMonitorInfo* monitor = XRRAllocateMonitor(state_->display, 0);
    monitor->name = XInternAtom(state_->display, "OCRSNAP-TEST", False);
    monitor->primary = True;
    monitor->automatic = False;
    monitor->x = x;
    monitor->y = y;
    monitor->width = width;
    monitor->height = height;
    monitor->mwidth = width / 4;
    monitor->mheight = height / 4;
    XRRSetMonitor(state_->display, state_->root, monitor);
    XRRFreeMonitors(monitor);
    XSync(state_->display, False);
}

void RootPainter::Sync() {
    XSync(state_->display, False);
}

namespace {
int MarkerHandler(Display*, XErrorEvent*) {
    return 0;
}
} // namespace

// XSetErrorHandler returns the handler it replaces, so swapping the old one back yields whatever
// action left installed. The earlier handler is restored whatever the result.
bool KeepsXlibErrorHandler(const std::function<void()>& action) {
    auto* before = XSetErrorHandler(MarkerHandler);
    action();
    auto* after = XSetErrorHandler(before);
    return after == MarkerHandler;
}

std::string UnusedDisplayName() {
    // Counts up from 987 until neither the socket nor the lock file for that number exists in
    // /tmp; the loop ends only on such a number.
    for (int number = 987;; ++number) {
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
        const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
        if (access(socket.c_str(), F_OK) != 0 && access(lock.c_str(), F_OK) != 0)
            return ":" + std::to_string(number);
    }
}
