/*
 * Sets and reads the root window of an X display through Xlib; each call opens its own connection,
 * which closes when the call ends. Setting copies a Qt picture into a server-side pixmap of the
 * root's depth and makes it the root's background, or uses the black pixel for a null picture. It
 * then clears the root so the server repaints it, and syncs. Reading copies a rectangle of the
 * root back pixel by pixel into a 32-bit Qt image.
 */
#include "support/RootBackground.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>
#include <stdexcept>

namespace {

// Lets unique_ptr close the connection on every exit path, including a throw.
struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

std::unique_ptr<Display, DisplayCloser> Open(const std::string& name) {
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(name.c_str()));
    if (!display)
        throw std::runtime_error("cannot open the display " + name);
    return display;
}

} // namespace

void SetRootBackground(const std::string& name, const QImage& picture) {
    const auto display = Open(name);
    Display* d = display.get();
    const int screen = DefaultScreen(d);
    const Window root = RootWindow(d, screen);
    if (picture.isNull()) {
        XSetWindowBackground(d, root, BlackPixel(d, screen));
    } else {
        // A 24-bit true-colour screen takes 0xRRGGBB words, as Format_RGB32 holds them.
        QImage rows = picture.convertToFormat(QImage::Format_RGB32);
        const Pixmap pixmap =
            XCreatePixmap(d, root, unsigned(rows.width()), unsigned(rows.height()),
                          unsigned(DefaultDepth(d, screen)));
        // The XImage borrows the converted picture's rows without copying them, using 32 bits a
        // pixel and Qt's own line stride.
        XImage* image =
            XCreateImage(d, DefaultVisual(d, screen), unsigned(DefaultDepth(d, screen)), ZPixmap, 0,
                         reinterpret_cast<char*>(rows.bits()), unsigned(rows.width()),
                         unsigned(rows.height()), 32, int(rows.bytesPerLine()));
        // The borrowed words are read lowest byte first, the way a little-endian host stores
        // Format_RGB32.
        image->byte_order = LSBFirst;
        GC gc = XCreateGC(d, pixmap, 0, nullptr);
        XPutImage(d, pixmap, gc, image, 0, 0, 0, 0, unsigned(rows.width()),
                  unsigned(rows.height()));
        XFreeGC(d, gc);
        image->data = nullptr; // the picture's own memory
        // With data cleared, XDestroyImage frees only the XImage structure; the pixel buffer stays
        // with rows.
        XDestroyImage(image);
        // The window keeps the pixmap as its background after the name is freed.
        XSetWindowBackgroundPixmap(d, root, pixmap);
        XFreePixmap(d, pixmap);
    }
    // XClearWindow repaints the root with its new background at once. XSync waits until the server
    // has handled every request, so a read right after this sees the new background.
    XClearWindow(d, root);
    XSync(d, False);
}

QImage ReadRoot(const std::string& name, const QRect& rect) {
    const auto display = Open(name);
    Display* d = display.get();
    XImage* image = XGetImage(d, DefaultRootWindow(d), rect.x(), rect.y(), unsigned(rect.width()),
                              unsigned(rect.height()), AllPlanes, ZPixmap);
    // A failed XGetImage gives a null QImage.
    if (!image)
        return {};
    QImage picture(rect.size(), QImage::Format_RGB32);
    for (int y = 0; y < rect.height(); ++y)
        for (int x = 0; x < rect.width(); ++x)
            picture.setPixel(x, y, 0xFF000000u | uint32_t(XGetPixel(image, x, y)));
    XDestroyImage(image);
    return picture;
}
