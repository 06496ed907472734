/*
 * Implements ScreenGrabber over the desktop portal. TakePicture is the shared first step: it asks
 * RequestPortalScreenshot for a picture, takes its file with TakePortalPictureFile and decodes it
 * with QImageReader. Grab then cuts the primary monitor out of that desktop picture with
 * MonitorPart and converts the requested rectangle. GrabDesktop matches the whole picture to Qt's
 * current screens through DesktopLayout, makes it opaque 32-bit and converts all of it. Every
 * failure goes through Fail, which records and prints the reason; each success clears
 * lastFailure_.
 */
#include "capture/PortalScreenGrabber.h"

#include "capture/DesktopLayout.h"
#include "capture/MonitorPart.h"
#include "capture/PixelConversion.h"
#include "capture/PortalPictureFile.h"
#include "capture/PortalScreenshot.h"

#include <QBuffer>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QScreen>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace {

// The picture's pixels are bounded by the file's size already; this lets Qt decode a
// picture of several large monitors (its own default stops at 256 MB).
constexpr int kDecodeLimitMegabytes = 2048;

QRect LayoutOf(const QList<QScreen*>& screens) {
    // A null QRect is ignored by united(), so the result is the bounding box of all screen
    // geometries in Qt's logical coordinates.
    QRect layout;
    for (const QScreen* screen : screens)
        layout = layout.united(screen->geometry());
    return layout;
}

std::string DoesNotCover(QSize picture, QRect layout) {
    return "the portal's picture (" + std::to_string(picture.width()) + " x " +
           std::to_string(picture.height()) + ") does not cover the desktop's layout (" +
           std::to_string(layout.width()) + " x " + std::to_string(layout.height()) + ")";
}

} // namespace

PortalScreenGrabber::PortalScreenGrabber() : PortalScreenGrabber(Options{}) {}

PortalScreenGrabber::PortalScreenGrabber(Options options) : options_(options) {}

ScreenSize PortalScreenGrabber::PrimaryScreenSize() {
    // Without a QGuiApplication, primaryScreen is never asked and the size stays 0 × 0.
    const QScreen* screen = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                                ? QGuiApplication::primaryScreen()
                                : nullptr;
    if (!screen)
        return {};
    // Logical size times device pixel ratio, rounded: a 1920 × 1080 screen at ratio 1.5 reports
    // 2880 × 1620.
    const double ratio = screen->devicePixelRatio();
    return {static_cast<int32_t>(std::lround(screen->geometry().width() * ratio)),
            static_cast<int32_t>(std::lround(screen->geometry().height() * ratio))};
}

QImage PortalScreenGrabber::TakePicture(GrabStatus* status) {
    *status = GrabStatus::GrabFailed;
    // status already holds GrabFailed, so the two early returns for portal and file failures need
    // not set it.
    const PortalAnswer answer =
        RequestPortalScreenshot(QDBusConnection::sessionBus(), options_.timeout);
    if (answer.status != PortalAnswer::Status::Ok) {
        const std::string hint =
            answer.status == PortalAnswer::Status::NoPortal
                ? " (a Wayland session needs xdg-desktop-portal with the desktop's backend)"
                : "";
        Fail(GrabStatus::GrabFailed, answer.reason + hint);
        return {};
    }
    QByteArray bytes;
    try {
        bytes = TakePortalPictureFile(answer.uri);
    } catch (const std::runtime_error& error) {
        Fail(GrabStatus::GrabFailed, error.what());
        return {};
    }

    QBuffer buffer(&bytes);
    QImageReader reader(&buffer);
    reader.setAllocationLimit(kDecodeLimitMegabytes);
    const QImage picture = reader.read();
    if (picture.isNull()) {
        *status = Fail(GrabStatus::ConvertFailed, "the portal's picture cannot be decoded: " +
                                                      reader.errorString().toStdString());
        return {};
    }
    *status = GrabStatus::Ok;
    return picture;
}

GrabStatus PortalScreenGrabber::Grab(int32_t x, int32_t y, const BgrTarget& target) {
    // Checked before the portal is asked, so a process without a display sends no D-Bus request.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ||
        !QGuiApplication::primaryScreen())
        return Fail(GrabStatus::GrabFailed, "no screen: the program has no display");
    // These checks come before the slow portal round trip. The right and bottom edges can only be
    // checked once the monitor's picture size is known.
    if (target.width < 1 || target.height < 1 || x < 0 || y < 0)
        return Fail(GrabStatus::GrabFailed, "an empty rectangle or one left of or above the "
                                            "screen");

    GrabStatus status;
    const QImage picture = TakePicture(&status);
    if (picture.isNull())
        return status;

    const QScreen* primary = QGuiApplication::primaryScreen();
    const QRect layout = LayoutOf(QGuiApplication::screens());
    // The primary monitor is located in the picture from the picture's size, Qt's layout and the
    // primary screen's geometry and ratio. No match means the picture and Qt's screens disagree.
    const std::optional<MonitorPart> part =
        MonitorPart::Find(picture.size(), layout, primary->geometry(), primary->devicePixelRatio());
    if (!part)
        return Fail(GrabStatus::GrabFailed, DoesNotCover(picture.size(), layout));
    const QImage monitor = part->Cut(picture);
    if (monitor.isNull())
        return Fail(GrabStatus::GrabFailed, "out of memory for the monitor's picture");
    // Sums in 64 bits so a large x or y plus the width cannot overflow int32_t before the
    // comparison.
    if (int64_t{x} + target.width > monitor.width() ||
        int64_t{y} + target.height > monitor.height())
        return Fail(GrabStatus::GrabFailed, "the rectangle reaches outside the primary screen");

    // Format_RGB32 holds 0xffRRGGBB words: the usual 32-bit screen format.
    const uint8_t* corner =
        monitor.constBits() + ptrdiff_t{y} * monitor.bytesPerLine() + ptrdiff_t{x} * 4;
    // PixelFormat{} is 32 bits, least significant byte first, with red at 0xFF0000, green at
    // 0x00FF00 and blue at 0x0000FF. The corner offset above steps 4 bytes per pixel to match.
    if (!ConvertScreenRowsToBgr(corner, monitor.bytesPerLine(), PixelFormat{}, target))
        return Fail(GrabStatus::ConvertFailed, "the monitor's picture cannot be converted");
    lastFailure_.clear();
    return GrabStatus::Ok;
}

GrabStatus PortalScreenGrabber::GrabDesktop(const DesktopTargetFor& targetFor,
                                            DesktopLayout* layout) {
    *layout = DesktopLayout();
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ||
        !QGuiApplication::primaryScreen())
        return Fail(GrabStatus::GrabFailed, "no screen: the program has no display");
    GrabStatus status;
    QImage picture = TakePicture(&status);
    if (picture.isNull())
        return status;

    // Qt's screens as they are now: the layout may have changed since the last grab.
    std::vector<ScreenGeometry> screens;
    // Each screen goes in with its name and logical geometry; the primary screen's name tells
    // FromPortalPicture which one is primary.
    for (const QScreen* screen : QGuiApplication::screens())
        screens.push_back({screen->name().toStdString(), screen->geometry()});
    const std::optional<DesktopLayout> found = DesktopLayout::FromPortalPicture(
        picture.size(), screens, QGuiApplication::primaryScreen()->name().toStdString());
    if (!found)
        return Fail(GrabStatus::GrabFailed,
                    DoesNotCover(picture.size(), LayoutOf(QGuiApplication::screens())));
    *layout = *found;

    // Where no monitor is the picture is transparent: black, as on a screen.
    if (picture.hasAlphaChannel()) {
        // The picture is drawn over this black-filled image, so transparent areas end up black.
        QImage opaque(picture.size(), QImage::Format_RGB32);
        if (opaque.isNull())
            return Fail(GrabStatus::GrabFailed, "out of memory for the desktop's picture");
        opaque.fill(Qt::black);
        // The QPainter is a temporary, so painting ends with this statement, before picture is
        // replaced.
        QPainter(&opaque).drawImage(QPoint(0, 0), picture);
        picture = std::move(opaque);
    } else if (picture.format() != QImage::Format_RGB32) {
        picture = picture.convertToFormat(QImage::Format_RGB32);
    }
    // Asked once, with the picture's full size in pixels; a target without pixels means no memory.
    const BgrTarget target = targetFor(picture.width(), picture.height());
    if (!target.pixels)
        return Fail(GrabStatus::GrabFailed, "out of memory for the desktop's picture");
    // Both branches above leave picture in Format_RGB32, which is the layout PixelFormat{}
    // describes.
    if (!ConvertScreenRowsToBgr(picture.constBits(), picture.bytesPerLine(), PixelFormat{}, target))
        return Fail(GrabStatus::ConvertFailed, "the desktop's picture cannot be converted");
    lastFailure_.clear();
    return GrabStatus::Ok;
}

GrabStatus PortalScreenGrabber::Fail(GrabStatus status, const std::string& reason) {
    // Stores and prints the reason and hands the status back, so callers can write return
    // Fail(...).
    lastFailure_ = reason;
    std::fprintf(stderr, "ocrsnap: screen capture failed: %s\n", reason.c_str());
    return status;
}
