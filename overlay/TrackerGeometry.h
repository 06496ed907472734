#pragma once

// The geometry of the selection tracker as plain functions of their inputs: the zones of
// the rectangle, its handle squares, the dotted frame, the cursor over each zone and one
// step of a drag. TDXRectTracker applies them to its widget.

#include <array>
#include <cstdint>
#include <vector>

// The zones of the tracker. The numbers are the values kept in GrabZone.
enum class TTrackerZone : uint8_t {
    tzLeft = 0,
    tzRight = 1,
    tzTop = 2,
    tzBottom = 3,
    tzTopLeft = 4,
    tzTopRight = 5,
    tzBottomLeft = 6,
    tzBottomRight = 7,
    tzMove = 8, // inside the rectangle but on no handle
    tzNone = 9, // outside the rectangle; in GrabZone: no drag
};

// Cursor shapes by the toolkit-neutral numbers the rest of the program uses.
enum class CursorShape : int16_t {
    crDefault = 0, // no cursor of its own: the parent's shows
    crCross = -3,
    crSizeNESW = -6,
    crSizeNS = -7,
    crSizeNWSE = -8,
    crSizeWE = -9,
    crSizeAll = -22,
};

// A rectangle in control coordinates; Right and Bottom are exclusive, so it covers the
// columns Left to Right - 1 and the rows Top to Bottom - 1.
struct TrackerRect {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;

    bool Contains(int32_t x, int32_t y) const {
        return Left <= x && x < Right && Top <= y && y < Bottom;
    }
    friend bool operator==(const TrackerRect&, const TrackerRect&) = default;
};

// The tracker's bounds in its parent's client coordinates.
struct TrackerBounds {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Width = 0;
    int32_t Height = 0;

    friend bool operator==(const TrackerBounds&, const TrackerBounds&) = default;
};

struct HandleRect {
    TTrackerZone Zone;
    TrackerRect Rect;
};

// Side of a handle square for a primary screen of the given width in pixels: up to 1024
// gives 5, up to 1920 gives 7, wider screens 9.
int32_t HandleSizeForScreenWidth(int32_t screenWidth);

// The smallest width and height a drag on the tracker may leave: three handles.
inline int32_t MinSizeForHandleSize(int32_t handleSize) {
    return 3 * handleSize;
}

// The eight handle squares of a width x height control with handles of side handleSize, in
// the order in which they are painted and hit-tested: top-left, top, top-right, right,
// bottom-right, bottom, bottom-left, left. Halves truncate toward zero, which only
// matters when the control is smaller than a handle.
std::array<HandleRect, 8> HandleRects(int32_t width, int32_t height, int32_t handleSize);

// The dotted frame runs through the middles of the handles.
TrackerRect FrameRect(int32_t width, int32_t height, int32_t handleSize);

// The pixels of the frame's outline that carry a dot: every other pixel along the
// perimeter, each pixel listed once (an inverting pen drawn twice on one pixel would
// restore it). Right and bottom are exclusive as for every rectangle here.
struct Dot {
    int32_t X;
    int32_t Y;
    friend bool operator==(const Dot&, const Dot&) = default;
};
std::vector<Dot> FrameDots(const TrackerRect& frame);

// The zone under (x, y), relative to the control: the first handle in paint order that
// contains the point, else tzMove inside the control, else tzNone.
TTrackerZone HitTest(int32_t x, int32_t y, int32_t width, int32_t height, int32_t handleSize);

CursorShape CursorForZone(TTrackerZone zone);

// One step of a drag on the tracker.
struct DragInput {
    TTrackerZone GrabZone = TTrackerZone::tzNone;
    TrackerBounds Bounds; // current bounds in the parent's client coordinates
    int32_t LastX = -1;   // reference point, relative to the control
    int32_t LastY = -1;
    int32_t X = 0; // pointer, relative to the control as it stands now
    int32_t Y = 0;
    int32_t ParentWidth = 0; // client size of the parent
    int32_t ParentHeight = 0;
    int32_t MinSize = 0;
};

struct DragResult {
    bool Accepted = false; // the new bounds passed the minimum-size test
    TrackerBounds Bounds;  // the bounds to keep: the new ones if accepted, else the old
    int32_t LastX = -1;    // the reference point after the step, also when rejected
    int32_t LastY = -1;
};

// Moves the edges that the grabbed zone owns by the pointer's travel since the reference
// point, keeps the rectangle inside the parent and refuses a result smaller than MinSize
// in either direction. The reference point follows the pointer on the axes where only the
// right or bottom edge moves, since there the control's origin stays where it was.
DragResult DragStep(const DragInput& in);
