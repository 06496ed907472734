#include "capture/X11ScreenGrabber.h"

#include "capture/DesktopLayout.h"
#include "capture/PixelConversion.h"

#include <QGuiApplication>
#include <QScreen>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

// Xlib reports protocol errors through one process-wide handler whose default ends the
// process. While a trap lives, errors are counted instead; the handler that was there
// before comes back when the trap ends. Only the GUI thread grabs, so a plain counter does.
//
// A request with a reply (XShmGetImage, XGetImage) has had its error handled by the time
// the call returns, which then reports failure itself; a request without one (XShmAttach)
// must be followed by Failed(), which waits for the server. Every other request of this
// connection is a round trip too, so no error of an earlier request can arrive late.
int trappedErrors = 0;

int CountError(Display*, XErrorEvent*) {
    ++trappedErrors;
    return 0;
}

class XErrorTrap {
public:
    explicit XErrorTrap(Display* display) : display_(display) {
        trappedErrors = 0;
        previous_ = XSetErrorHandler(CountError);
    }
    ~XErrorTrap() { XSetErrorHandler(previous_); }
    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;

    // Waits until the server has answered every request so far, then tells whether any
    // of them failed.
    bool Failed() {
        XSync(display_, False);
        return trappedErrors != 0;
    }

private:
    Display* display_;
    int (*previous_)(Display*, XErrorEvent*) = nullptr;
};

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// XDestroyImage frees the image's data; an image over a shared segment must lose its
// pointer first, as the segment has its own owner.
struct SharedImageDestroyer {
    void operator()(XImage* image) const {
        image->data = nullptr;
        XDestroyImage(image);
    }
};
using SharedImagePtr = std::unique_ptr<XImage, SharedImageDestroyer>;

struct ImageDestroyer {
    void operator()(XImage* image) const { XDestroyImage(image); }
};
using ImagePtr = std::unique_ptr<XImage, ImageDestroyer>;

// A System V shared-memory segment attached to this process and to the X server. It is
// marked for removal as soon as both are attached, so it cannot outlive the process even
// when the process dies without running destructors.
class SharedSegment {
public:
    // Null when the segment cannot be made or the server cannot attach it (a remote
    // display, a server without access to this process's segments).
    static std::unique_ptr<SharedSegment> Attach(Display* display, size_t bytes) {
        std::unique_ptr<SharedSegment> segment(new SharedSegment(display, bytes));
        return segment->attachedToServer_ ? std::move(segment) : nullptr;
    }

    ~SharedSegment() {
        if (attachedToServer_) {
            XShmDetach(display_, &info_);
            XSync(display_, False);
        }
        if (info_.shmaddr != reinterpret_cast<char*>(-1) && info_.shmaddr != nullptr)
            shmdt(info_.shmaddr);
        if (info_.shmid >= 0 && !removed_)
            shmctl(info_.shmid, IPC_RMID, nullptr);
    }
    SharedSegment(const SharedSegment&) = delete;
    SharedSegment& operator=(const SharedSegment&) = delete;

    XShmSegmentInfo* Info() { return &info_; }
    size_t Size() const { return size_; }

private:
    SharedSegment(Display* display, size_t bytes) : display_(display), size_(bytes) {
        info_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        info_.shmaddr = nullptr;
        if (info_.shmid < 0)
            return;
        info_.shmaddr = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
        if (info_.shmaddr == reinterpret_cast<char*>(-1))
            return;
        info_.readOnly = False;
        XErrorTrap trap(display_);
        const bool requested = XShmAttach(display_, &info_) != 0;
        attachedToServer_ = requested && !trap.Failed();
        // Both sides hold the segment now (or never will): removal waits for the last
        // detach.
        shmctl(info_.shmid, IPC_RMID, nullptr);
        removed_ = true;
    }

    Display* display_;
    size_t size_;
    XShmSegmentInfo info_{};
    bool attachedToServer_ = false;
    bool removed_ = false;
};

struct MonitorRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// Qt's screens, when this process shows windows at all, and the name of its primary one.
std::vector<ScreenGeometry> QtScreens(std::string* primaryName) {
    std::vector<ScreenGeometry> screens;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return screens;
    for (const QScreen* screen : QGuiApplication::screens())
        screens.push_back({screen->name().toStdString(), screen->geometry()});
    if (const QScreen* primary = QGuiApplication::primaryScreen())
        *primaryName = primary->name().toStdString();
    return screens;
}

// X requests carry coordinates as 16-bit signed and sizes as 16-bit unsigned numbers.
// Larger values would be cut silently on the wire, so such rectangles are never sent.
bool FitsRequest(int64_t rootX, int64_t rootY, int32_t width, int32_t height) {
    constexpr int64_t maxCoordinate = std::numeric_limits<int16_t>::max();
    constexpr int64_t maxSize = std::numeric_limits<uint16_t>::max();
    return rootX >= 0 && rootY >= 0 && rootX <= maxCoordinate && rootY <= maxCoordinate &&
           width >= 1 && height >= 1 && width <= maxSize && height <= maxSize;
}

// Only true-colour screens carry their colours in the pixel values; a palette screen would
// need its colour map, which this grabber does not read. A direct-colour screen is read as
// if its colour maps were the identity, which they are unless someone changed the gamma.
bool ConvertImage(const XImage& image, const Visual& visual, const BgrTarget& target) {
    if (visual.c_class != TrueColor && visual.c_class != DirectColor)
        return false;
    PixelFormat format;
    format.bitsPerPixel = image.bits_per_pixel;
    format.leastSignificantByteFirst = image.byte_order == LSBFirst;
    format.redMask = static_cast<uint32_t>(image.red_mask);
    format.greenMask = static_cast<uint32_t>(image.green_mask);
    format.blueMask = static_cast<uint32_t>(image.blue_mask);
    return ConvertScreenRowsToBgr(reinterpret_cast<const uint8_t*>(image.data),
                                  image.bytes_per_line, format, target);
}

} // namespace

struct X11ScreenGrabber::Connection {
    // Declared in this order so that the image goes before the segment it points into, and
    // both before the connection.
    DisplayPtr display;
    Window root = 0;
    Visual* visual = nullptr;
    int depth = 0;
    bool hasMonitors = false;
    bool sharedMemory = false;
    std::unique_ptr<SharedSegment> segment;
    SharedImagePtr sharedImage;

    std::optional<MonitorRect> FindPrimaryMonitor();
    MonitorRect PrimaryMonitor();
    std::vector<RootMonitor> Monitors();
    QSize RootSize();
    XImage* ReadShared(int64_t rootX, int64_t rootY, int32_t width, int32_t height);
    bool PrepareSharedImage(int32_t width, int32_t height);
};

std::optional<MonitorRect> X11ScreenGrabber::Connection::FindPrimaryMonitor() {
    if (!hasMonitors)
        return std::nullopt;
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display.get(), root, True, &count);
    std::optional<MonitorRect> primary;
    for (int i = 0; i < count && !primary; ++i) {
        if (monitors[i].primary)
            primary =
                MonitorRect{monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height};
    }
    if (monitors)
        XRRFreeMonitors(monitors);
    return primary;
}

std::vector<RootMonitor> X11ScreenGrabber::Connection::Monitors() {
    std::vector<RootMonitor> found;
    if (!hasMonitors)
        return found;
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display.get(), root, True, &count);
    for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& m = monitors[i];
        std::string name;
        if (m.name != 0) {
            if (char* atomName = XGetAtomName(display.get(), m.name)) {
                name = atomName;
                XFree(atomName);
            }
        }
        found.push_back({name, QRect(m.x, m.y, m.width, m.height), m.primary != 0});
    }
    if (monitors)
        XRRFreeMonitors(monitors);
    return found;
}

QSize X11ScreenGrabber::Connection::RootSize() {
    Window rootOfRoot = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depthOfRoot = 0;
    if (!XGetGeometry(display.get(), root, &rootOfRoot, &x, &y, &width, &height, &border,
                      &depthOfRoot))
        return {};
    return QSize(static_cast<int>(width), static_cast<int>(height));
}

MonitorRect X11ScreenGrabber::Connection::PrimaryMonitor() {
    if (const std::optional<MonitorRect> primary = FindPrimaryMonitor())
        return *primary;
    // No primary monitor: the whole root window, at its current size.
    const QSize size = RootSize();
    return {0, 0, size.width(), size.height()};
}

// Makes the image header for a grab of this size over a segment large enough for it. The
// segment only grows; a header of another size is a client-side structure and cheap.
bool X11ScreenGrabber::Connection::PrepareSharedImage(int32_t width, int32_t height) {
    if (sharedImage && sharedImage->width == width && sharedImage->height == height)
        return true;
    sharedImage.reset();
    SharedImagePtr image(XShmCreateImage(display.get(), visual, static_cast<unsigned>(depth),
                                         ZPixmap, nullptr, nullptr, static_cast<unsigned>(width),
                                         static_cast<unsigned>(height)));
    if (!image)
        return false;
    const size_t bytes = static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(height);
    if (!segment || segment->Size() < bytes) {
        segment.reset();
        segment = SharedSegment::Attach(display.get(), bytes);
        if (!segment) {
            // The server cannot share memory with this process; XGetImage from now on.
            sharedMemory = false;
            return false;
        }
    }
    image->data = segment->Info()->shmaddr;
    image->obdata = reinterpret_cast<char*>(segment->Info());
    sharedImage = std::move(image);
    return true;
}

XImage* X11ScreenGrabber::Connection::ReadShared(int64_t rootX, int64_t rootY, int32_t width,
                                                 int32_t height) {
    if (!PrepareSharedImage(width, height))
        return nullptr;
    XErrorTrap trap(display.get());
    const bool read = XShmGetImage(display.get(), root, sharedImage.get(), static_cast<int>(rootX),
                                   static_cast<int>(rootY), AllPlanes) != 0;
    return read ? sharedImage.get() : nullptr;
}

X11ScreenGrabber::X11ScreenGrabber(const std::string& displayName)
    : X11ScreenGrabber(displayName, Options{}) {}

X11ScreenGrabber::X11ScreenGrabber(const std::string& displayName, Options options)
    : connection_(std::make_unique<Connection>()) {
    Connection& c = *connection_;
    c.display.reset(XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str()));
    if (!c.display)
        return;
    Display* display = c.display.get();
    const int screen = DefaultScreen(display);
    c.root = RootWindow(display, screen);
    c.visual = DefaultVisual(display, screen);
    c.depth = DefaultDepth(display, screen);

    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    c.hasMonitors = XRRQueryExtension(display, &eventBase, &errorBase) &&
                    XRRQueryVersion(display, &major, &minor) &&
                    (major > 1 || (major == 1 && minor >= 5));
    c.sharedMemory = options.useSharedMemory && XShmQueryExtension(display);
}

X11ScreenGrabber::~X11ScreenGrabber() = default;

bool X11ScreenGrabber::IsConnected() const {
    return connection_->display != nullptr;
}

bool X11ScreenGrabber::UsesSharedMemory() const {
    return connection_->display && connection_->sharedMemory;
}

ScreenSize X11ScreenGrabber::PrimaryScreenSize() {
    if (!connection_->display)
        return {};
    const MonitorRect primary = connection_->PrimaryMonitor();
    return {primary.width, primary.height};
}

GrabStatus X11ScreenGrabber::Grab(int32_t x, int32_t y, const BgrTarget& target) {
    Connection& c = *connection_;
    if (!c.display || !target.pixels)
        return GrabStatus::GrabFailed;
    // The primary monitor is looked up on every grab, so that screen coordinates stay
    // relative to wherever it lies now.
    const MonitorRect origin = c.FindPrimaryMonitor().value_or(MonitorRect{});
    return GrabRoot(int64_t{origin.x} + x, int64_t{origin.y} + y, target);
}

GrabStatus X11ScreenGrabber::GrabDesktop(const DesktopTargetFor& targetFor, DesktopLayout* layout) {
    Connection& c = *connection_;
    *layout = DesktopLayout();
    if (!c.display)
        return GrabStatus::GrabFailed;
    // The monitors and the root's size are read on every grab: a monitor added, moved or
    // rescaled since is seen by the next one.
    const QSize root = c.RootSize();
    std::string primaryName;
    const std::vector<ScreenGeometry> screens = QtScreens(&primaryName);
    *layout = DesktopLayout::FromRootMonitors(c.Monitors(), root, screens, primaryName);
    const BgrTarget target = targetFor(root.width(), root.height());
    if (!target.pixels)
        return GrabStatus::GrabFailed;
    return GrabRoot(0, 0, target);
}

GrabStatus X11ScreenGrabber::GrabRoot(int64_t rootX, int64_t rootY, const BgrTarget& target) {
    Connection& c = *connection_;
    if (!FitsRequest(rootX, rootY, target.width, target.height))
        return GrabStatus::GrabFailed;

    XImage* image = nullptr;
    ImagePtr ownImage;
    if (c.sharedMemory)
        image = c.ReadShared(rootX, rootY, target.width, target.height);
    if (!image && !c.sharedMemory) {
        XErrorTrap trap(c.display.get());
        ownImage.reset(XGetImage(c.display.get(), c.root, static_cast<int>(rootX),
                                 static_cast<int>(rootY), static_cast<unsigned>(target.width),
                                 static_cast<unsigned>(target.height), AllPlanes, ZPixmap));
        image = ownImage.get();
    }
    if (!image)
        return GrabStatus::GrabFailed;
    return ConvertImage(*image, *c.visual, target) ? GrabStatus::Ok : GrabStatus::ConvertFailed;
}
