#pragma once

#include <QPointF>
#include <QRect>
#include <QSize>
#include <optional>
#include <string>
#include <vector>

// One monitor of the desktop: where it lies among the others, in the desktop's logical
// units as Qt places its screens (QScreen::geometry()), and where its pixels lie in the
// picture of the whole desktop that a capture holds.
struct DesktopMonitor {
    std::string name; // Qt's screen name (the RandR monitor's, the compositor's output's)
    QRect logical;
    QRect pixels;

    // Picture pixels per logical unit across and down.
    double ScaleX() const;
    double ScaleY() const;

    bool operator==(const DesktopMonitor&) const = default;
};

// A screen as Qt reports it, what a portal's picture is laid over.
struct ScreenGeometry {
    std::string name;
    QRect geometry;
};

// A monitor of an X11 root window as RandR reports it.
struct RootMonitor {
    std::string name;
    QRect pixels;
    bool primary = false;
};

// The desktop of one capture: its monitors in the picture, and the arithmetic between
// desktop coordinates, the picture's pixels and the points of a window on one monitor.
//
// Desktop coordinates are logical units with the primary monitor's top-left corner at
// (0, 0): on a desktop of one monitor they are the overlay's client coordinates, and they
// run on over the other monitors, negative left of and above the primary one.
//
// On X11 the picture is the root window: each monitor at its own pixels, its scale for Qt
// set apart (QT_SCREEN_SCALE_FACTORS), so scales may differ between monitors. A desktop
// portal's picture covers the logical layout's bounding box at one scale for all monitors
// (the largest monitor scale on a compositor with a logical layout), or holds the monitors'
// pixels one to one (GNOME's physical layout, where Qt's layout already is in pixels).
class DesktopLayout {
public:
    std::vector<DesktopMonitor> monitors;
    int primary = 0;

    bool operator==(const DesktopLayout&) const = default;
    bool IsEmpty() const { return monitors.empty(); }

    // One monitor showing the whole picture: what a screen grabber that knows nothing of
    // monitors gives.
    static DesktopLayout OneMonitor(std::string name, QRect logical, QSize pixels);

    // The layout of an X11 root window of `root` pixels with these RandR monitors: each one
    // at the geometry of Qt's screen of the same name, or at its own pixels when Qt has none
    // of that name. The primary is the screen named `primaryName` (Qt's primary), else the
    // one RandR calls primary, else the first. Without monitors the root window is one
    // monitor at the geometry of Qt's primary screen (at its own pixels without one).
    static DesktopLayout FromRootMonitors(const std::vector<RootMonitor>& monitors, QSize root,
                                          const std::vector<ScreenGeometry>& screens,
                                          const std::string& primaryName);

    // The layout of a portal's picture of the whole desktop over Qt's screens: the scale is
    // the picture's size divided by the bounding box of the screens' geometries, one for
    // both directions up to a pixel's rounding. Nothing when the picture does not cover
    // the layout that way. `primaryName` names the primary screen (the first one when no
    // screen has that name).
    static std::optional<DesktopLayout>
    FromPortalPicture(QSize picture, const std::vector<ScreenGeometry>& screens,
                      const std::string& primaryName);

    // Qt's global logical position of the desktop's (0, 0): the primary monitor's corner.
    QPoint Origin() const;
    // A monitor's rectangle in desktop coordinates.
    QRect MonitorRect(int monitor) const;
    // The bounding box of all monitors in desktop coordinates.
    QRect Bounds() const;
    // The monitor whose rectangle holds a desktop point, -1 for none.
    int MonitorAt(QPoint desktop) const;
    // The index of the monitor with this name, -1 for none.
    int MonitorNamed(const std::string& name) const;

    // A desktop point as a point of the picture, by the scale of `monitor`.
    QPointF ToPixels(int monitor, QPointF desktop) const;
    // A point of a window that covers `monitor` (`local`, in the window's logical units,
    // possibly outside it while a drag holds the pointer there) as a desktop point. The
    // point goes to the picture by the window's monitor's scale and comes back by the
    // scale of the monitor under it there, so that a drag which leaves a window for a
    // monitor of another scale keeps reporting where the pointer is.
    QPointF FromWindowPoint(int monitor, QPointF local) const;

    // How the rectangle `desktop` (desktop coordinates) is cut out of the picture: pieces of
    // the picture, each drawn into its place of a result of `size` pixels; what no piece
    // covers (a gap between monitors) is black. A rectangle inside one monitor is one piece
    // at that monitor's pixels, copied one to one; one across monitors of different scales
    // is put together at the largest of their scales, each piece scaled to it.
    struct Piece {
        QRect source; // picture pixels
        QRect target; // pixels of the result
        bool operator==(const Piece&) const = default;
    };
    struct Crop {
        QSize size;
        std::vector<Piece> pieces;
        // One piece, one to one, filling the result: a plain crop of the picture.
        bool IsPlain() const;
    };
    Crop PlanCrop(QRect desktop) const;

    // The picture pixels of a desktop rectangle that lies inside one monitor, nothing when
    // it lies across or outside monitors.
    std::optional<QRect> PixelsInsideOneMonitor(QRect desktop) const;
};
