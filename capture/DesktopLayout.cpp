/*
 * Relates three spaces: the desktop, in logical units with the primary monitor's top-left at
 * (0,0); each monitor's logical rectangle; and the pixels of one captured picture holding every
 * monitor. A layout is built from X11 root-window monitors matched to Qt screens by name, or from
 * a portal picture scaled over the union of the screens, or as one monitor. Origin shifts logical
 * coordinates into desktop ones, and the queries build on MonitorRect. ToPixels and
 * FromWindowPoint map points, while PlanCrop turns a desktop rectangle into source and target
 * pieces for copying out of the picture.
 */
#include "capture/DesktopLayout.h"

#include <algorithm>
#include <cmath>

namespace {

int Round(double value) {
    return static_cast<int>(std::lround(value));
}

// Logical edges to picture edges by one monitor's scale; right and bottom exclusive.
QRect ToPixelRect(const DesktopMonitor& monitor, const QRect& logical) {
    const double sx = monitor.ScaleX(), sy = monitor.ScaleY();
    const QPoint at = monitor.logical.topLeft();
    const int left = monitor.pixels.left() + Round((logical.left() - at.x()) * sx);
    const int top = monitor.pixels.top() + Round((logical.top() - at.y()) * sy);
    const int right =
        monitor.pixels.left() + Round((logical.left() + logical.width() - at.x()) * sx);
    const int bottom =
        monitor.pixels.top() + Round((logical.top() + logical.height() - at.y()) * sy);
    return QRect(left, top, right - left, bottom - top).intersected(monitor.pixels);
}

// Right and bottom edges are exclusive, so a point on a shared border belongs to the monitor that
// starts there.
bool HoldsPoint(const QRect& rect, QPointF p) {
    return p.x() >= rect.left() && p.y() >= rect.top() && p.x() < rect.left() + rect.width() &&
           p.y() < rect.top() + rect.height();
}

} // namespace

double DesktopMonitor::ScaleX() const {
    // An empty logical rectangle gives scale 1 instead of a division by zero.
    return logical.width() > 0 ? double(pixels.width()) / logical.width() : 1.0;
}

double DesktopMonitor::ScaleY() const {
    return logical.height() > 0 ? double(pixels.height()) / logical.height() : 1.0;
}

DesktopLayout DesktopLayout::OneMonitor(std::string name, QRect logical, QSize pixels) {
    DesktopLayout layout;
    layout.monitors.push_back({std::move(name), logical, QRect(QPoint(0, 0), pixels)});
    return layout;
}

DesktopLayout DesktopLayout::FromRootMonitors(const std::vector<RootMonitor>& monitors, QSize root,
                                              const std::vector<ScreenGeometry>& screens,
                                              const std::string& primaryName) {
    const ScreenGeometry* qtPrimary = nullptr;
    // When several screens share the name, the last one is kept.
    for (const ScreenGeometry& screen : screens)
        if (screen.name == primaryName)
            qtPrimary = &screen;
    if (monitors.empty()) {
        // No monitors to tell apart: the root window is the one monitor.
        if (qtPrimary)
            return OneMonitor(qtPrimary->name, qtPrimary->geometry, root);
        return OneMonitor({}, QRect(QPoint(0, 0), root), root);
    }
    DesktopLayout layout;
    int randrPrimary = -1, qtPrimaryIndex = -1;
    for (const RootMonitor& monitor : monitors) {
        // A monitor with no Qt screen of its name keeps its pixel rectangle as its logical one,
        // which gives it scale 1.
        QRect logical = monitor.pixels;
        for (const ScreenGeometry& screen : screens)
            if (screen.name == monitor.name)
                logical = screen.geometry;
        const int index = int(layout.monitors.size());
        layout.monitors.push_back({monitor.name, logical, monitor.pixels});
        if (monitor.primary && randrPrimary < 0)
            randrPrimary = index;
        if (qtPrimary && monitor.name == primaryName)
            qtPrimaryIndex = index;
    }
    // Qt's primary wins, then the first monitor flagged primary, then monitor 0.
    layout.primary = qtPrimaryIndex >= 0 ? qtPrimaryIndex : std::max(randrPrimary, 0);
    return layout;
}

std::optional<DesktopLayout>
DesktopLayout::FromPortalPicture(QSize picture, const std::vector<ScreenGeometry>& screens,
                                 const std::string& primaryName) {
    QRect bounds;
    for (const ScreenGeometry& screen : screens) {
        // A single empty screen geometry makes the whole layout unusable.
        if (screen.geometry.isEmpty())
            return std::nullopt;
        bounds = bounds.united(screen.geometry);
    }
    if (picture.isEmpty() || bounds.isEmpty())
        return std::nullopt;
    const double sx = double(picture.width()) / bounds.width();
    const double sy = double(picture.height()) / bounds.height();
    // One scale for both directions, up to the rounding of a scaled layout to whole pixels.
    if (std::abs(sx * bounds.height() - picture.height()) > 1.0)
        return std::nullopt;
    DesktopLayout layout;
    for (const ScreenGeometry& screen : screens) {
        const QRect& g = screen.geometry;
        const int left = Round((g.left() - bounds.left()) * sx);
        const int top = Round((g.top() - bounds.top()) * sy);
        // Rounding can push the last edge one pixel past the picture, so it is clamped.
        const int right =
            std::min(Round((g.left() + g.width() - bounds.left()) * sx), picture.width());
        const int bottom =
            std::min(Round((g.top() + g.height() - bounds.top()) * sy), picture.height());
        layout.monitors.push_back({screen.name, g, QRect(left, top, right - left, bottom - top)});
        // When no screen bears primaryName, primary keeps its default value.
        if (screen.name == primaryName)
            layout.primary = int(layout.monitors.size()) - 1;
    }
    return layout;
}

QPoint DesktopLayout::Origin() const {
    // An out-of-range primary gives origin (0,0), so logical coordinates are used unshifted.
    if (primary < 0 || primary >= int(monitors.size()))
        return {};
    return monitors[size_t(primary)].logical.topLeft();
}

QRect DesktopLayout::MonitorRect(int monitor) const {
    // Indexes without a bounds check: `monitor` must be a valid index.
    return monitors[size_t(monitor)].logical.translated(-Origin());
}

QRect DesktopLayout::Bounds() const {
    QRect bounds;
    for (size_t i = 0; i < monitors.size(); ++i)
        bounds = bounds.united(MonitorRect(int(i)));
    return bounds;
}

// The first monitor whose desktop rectangle holds the point wins; -1 when none does.
int DesktopLayout::MonitorAt(QPoint desktop) const {
    for (size_t i = 0; i < monitors.size(); ++i)
        if (MonitorRect(int(i)).contains(desktop))
            return int(i);
    return -1;
}

int DesktopLayout::MonitorNamed(const std::string& name) const {
    for (size_t i = 0; i < monitors.size(); ++i)
        if (monitors[i].name == name)
            return int(i);
    return -1;
}

QPointF DesktopLayout::ToPixels(int monitor, QPointF desktop) const {
    const DesktopMonitor& m = monitors[size_t(monitor)];
    const QPointF local = desktop - QPointF(MonitorRect(monitor).topLeft());
    // No clamping is applied, so a point outside the monitor maps outside its pixels.
    return QPointF(m.pixels.topLeft()) + QPointF(local.x() * m.ScaleX(), local.y() * m.ScaleY());
}

QPointF DesktopLayout::FromWindowPoint(int monitor, QPointF local) const {
    const QPointF corner(MonitorRect(monitor).topLeft());
    const DesktopMonitor& own = monitors[size_t(monitor)];
    const QPointF pixel = ToPixels(monitor, corner + local);
    // On the window's own monitor the point is taken as it is, without a round trip
    // through the picture's pixels.
    if (HoldsPoint(own.pixels, pixel))
        return corner + local;
    for (size_t i = 0; i < monitors.size(); ++i) {
        const DesktopMonitor& m = monitors[i];
        if (!HoldsPoint(m.pixels, pixel))
            continue;
        const QPointF offset = pixel - QPointF(m.pixels.topLeft());
        return QPointF(MonitorRect(int(i)).topLeft()) +
               QPointF(offset.x() / m.ScaleX(), offset.y() / m.ScaleY());
    }
    // A point in no monitor's pixels is returned unmapped.
    return corner + local;
}

bool DesktopLayout::Crop::IsPlain() const {
    // Plain means one piece copied at its own size to the whole result, with no scaling or
    // stitching.
    return pieces.size() == 1 && pieces[0].source.size() == size &&
           pieces[0].target == QRect(QPoint(0, 0), size);
}

std::optional<QRect> DesktopLayout::PixelsInsideOneMonitor(QRect desktop) const {
    if (desktop.isEmpty())
        return std::nullopt;
    for (size_t i = 0; i < monitors.size(); ++i) {
        // The whole rectangle must lie inside one monitor; a rectangle that only overlaps one goes
        // to the multi-piece path.
        if (!MonitorRect(int(i)).contains(desktop))
            continue;
        const QRect pixels = ToPixelRect(monitors[i], desktop.translated(Origin()));
        if (pixels.isEmpty())
            return std::nullopt;
        return pixels;
    }
    return std::nullopt;
}

DesktopLayout::Crop DesktopLayout::PlanCrop(QRect desktop) const {
    Crop crop;
    if (desktop.isEmpty())
        return crop;
    if (const std::optional<QRect> pixels = PixelsInsideOneMonitor(desktop)) {
        crop.size = pixels->size();
        crop.pieces.push_back({*pixels, QRect(QPoint(0, 0), pixels->size())});
        return crop;
    }
    // Across monitors: the result has the largest scale of the monitors it touches.
    double scale = 0;
    for (size_t i = 0; i < monitors.size(); ++i)
        if (MonitorRect(int(i)).intersects(desktop))
            scale = std::max(scale, monitors[i].ScaleX());
    if (scale <= 0)
        scale = monitors.empty() ? 1.0 : monitors[size_t(primary)].ScaleX();
    // Example: a 100-unit-wide rectangle with 40 units on a scale-1 monitor and 60 on a scale-2
    // monitor gets scale 2 and width 200. The left piece takes 40 source pixels into target 0..80,
    // the right 120 pixels into 80..200.
    crop.size = QSize(Round(desktop.width() * scale), Round(desktop.height() * scale));
    for (size_t i = 0; i < monitors.size(); ++i) {
        const QRect part = MonitorRect(int(i)).intersected(desktop);
        if (part.isEmpty())
            continue;
        const QRect source = ToPixelRect(monitors[i], part.translated(Origin()));
        const int left = Round((part.left() - desktop.left()) * scale);
        const int top = Round((part.top() - desktop.top()) * scale);
        const int right = Round((part.left() + part.width() - desktop.left()) * scale);
        const int bottom = Round((part.top() + part.height() - desktop.top()) * scale);
        // Target edges are rounded at the common scale and clipped to the result, so the pieces
        // tile it without gaps between them.
        const QRect target = QRect(left, top, right - left, bottom - top)
                                 .intersected(QRect(QPoint(0, 0), crop.size));
        if (!source.isEmpty() && !target.isEmpty())
            crop.pieces.push_back({source, target});
    }
    return crop;
}
