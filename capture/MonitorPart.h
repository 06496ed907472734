#pragma once

#include <QImage>
#include <QRect>
#include <QSize>
#include <optional>

// Where one monitor lies in a picture of the whole desktop layout, and the size of its
// capture.
//
// A portal's picture covers the bounding rectangle of all monitors at the highest output
// scale, transparent where no monitor is; the layout (the screens' geometries) is in the
// desktop's logical units. The monitor's part of the picture is found by the picture's
// size divided by the layout's size, and its capture has the monitor's own device pixels:
// its logical size times its device pixel ratio, the pixels that a window full screen on
// that monitor shows.
struct MonitorPart {
    QRect source; // in picture pixels
    QSize target; // in the monitor's device pixels

    // The part of `picture` of a monitor with the geometry `monitor` and the device pixel
    // ratio `ratio` in a desktop whose screens span `layout`. Nothing when the picture does
    // not cover the layout (empty, or scaled differently across and down by more than a
    // pixel's rounding), or the monitor lies outside the layout.
    static std::optional<MonitorPart> Find(QSize picture, QRect layout, QRect monitor,
                                           double ratio);

    // The monitor's capture, of `target` size, cut out of `picture` and scaled where the
    // picture's scale differs from the monitor's; where the picture is transparent it is
    // black. Format_RGB32.
    QImage Cut(const QImage& picture) const;
};
