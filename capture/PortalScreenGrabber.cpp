#include "capture/PortalScreenGrabber.h"

#include "capture/MonitorPart.h"
#include "capture/PixelConversion.h"
#include "capture/PortalPictureFile.h"
#include "capture/PortalScreenshot.h"

#include <QBuffer>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QImageReader>
#include <QScreen>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace {

// The picture's pixels are bounded by the file's size already; this lets Qt decode a
// picture of several large monitors (its own default stops at 256 MB).
constexpr int kDecodeLimitMegabytes = 2048;

QRect LayoutOf(const QList<QScreen*>& screens) {
    QRect layout;
    for (const QScreen* screen : screens)
        layout = layout.united(screen->geometry());
    return layout;
}

} // namespace

PortalScreenGrabber::PortalScreenGrabber() : PortalScreenGrabber(Options{}) {}

PortalScreenGrabber::PortalScreenGrabber(Options options) : options_(options) {}

ScreenSize PortalScreenGrabber::PrimaryScreenSize() {
    const QScreen* screen = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                                ? QGuiApplication::primaryScreen()
                                : nullptr;
    if (!screen)
        return {};
    const double ratio = screen->devicePixelRatio();
    return {static_cast<int32_t>(std::lround(screen->geometry().width() * ratio)),
            static_cast<int32_t>(std::lround(screen->geometry().height() * ratio))};
}

GrabStatus PortalScreenGrabber::Grab(int32_t x, int32_t y, const BgrTarget& target) {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ||
        !QGuiApplication::primaryScreen())
        return Fail(GrabStatus::GrabFailed, "no screen: the program has no display");
    if (target.width < 1 || target.height < 1 || x < 0 || y < 0)
        return Fail(GrabStatus::GrabFailed, "an empty rectangle or one left of or above the "
                                            "screen");

    const PortalAnswer answer =
        RequestPortalScreenshot(QDBusConnection::sessionBus(), options_.timeout);
    if (answer.status != PortalAnswer::Status::Ok) {
        const std::string hint =
            answer.status == PortalAnswer::Status::NoPortal
                ? " (a Wayland session needs xdg-desktop-portal with the desktop's backend)"
                : "";
        return Fail(GrabStatus::GrabFailed, answer.reason + hint);
    }
    QByteArray bytes;
    try {
        bytes = TakePortalPictureFile(answer.uri);
    } catch (const std::runtime_error& error) {
        return Fail(GrabStatus::GrabFailed, error.what());
    }

    QBuffer buffer(&bytes);
    QImageReader reader(&buffer);
    reader.setAllocationLimit(kDecodeLimitMegabytes);
    const QImage picture = reader.read();
    if (picture.isNull())
        return Fail(GrabStatus::ConvertFailed, "the portal's picture cannot be decoded: " +
                                                   reader.errorString().toStdString());

    const QScreen* primary = QGuiApplication::primaryScreen();
    const QRect layout = LayoutOf(QGuiApplication::screens());
    const std::optional<MonitorPart> part =
        MonitorPart::Find(picture.size(), layout, primary->geometry(), primary->devicePixelRatio());
    if (!part)
        return Fail(GrabStatus::GrabFailed,
                    "the portal's picture (" + std::to_string(picture.width()) + " x " +
                        std::to_string(picture.height()) +
                        ") does not cover the desktop's layout (" + std::to_string(layout.width()) +
                        " x " + std::to_string(layout.height()) + ")");
    const QImage monitor = part->Cut(picture);
    if (monitor.isNull())
        return Fail(GrabStatus::GrabFailed, "out of memory for the monitor's picture");
    if (int64_t{x} + target.width > monitor.width() ||
        int64_t{y} + target.height > monitor.height())
        return Fail(GrabStatus::GrabFailed, "the rectangle reaches outside the primary screen");

    // Format_RGB32 holds 0xffRRGGBB words: the usual 32-bit screen format.
    const uint8_t* corner =
        monitor.constBits() + ptrdiff_t{y} * monitor.bytesPerLine() + ptrdiff_t{x} * 4;
    if (!ConvertScreenRowsToBgr(corner, monitor.bytesPerLine(), PixelFormat{}, target))
        return Fail(GrabStatus::ConvertFailed, "the monitor's picture cannot be converted");
    lastFailure_.clear();
    return GrabStatus::Ok;
}

GrabStatus PortalScreenGrabber::Fail(GrabStatus status, const std::string& reason) {
    lastFailure_ = reason;
    std::fprintf(stderr, "ocrsnap: screen capture failed: %s\n", reason.c_str());
    return status;
}
