#include "overlay/TrackerGeometry.h"

int32_t HandleSizeForScreenWidth(int32_t screenWidth) {
    if (screenWidth <= 1024)
        return 5;
    if (screenWidth <= 1920)
        return 7;
    return 9;
}

std::array<HandleRect, 8> HandleRects(int32_t width, int32_t height, int32_t handleSize) {
    const int32_t h = handleSize;
    // Integer division truncates toward zero, as the halving of the layout requires.
    const int32_t mx = (width - h) / 2;
    const int32_t my = (height - h) / 2;
    return {{
        {TTrackerZone::tzTopLeft, {0, 0, h, h}},
        {TTrackerZone::tzTop, {mx, 0, mx + h, h}},
        {TTrackerZone::tzTopRight, {width - h, 0, width, h}},
        {TTrackerZone::tzRight, {width - h, my, width, my + h}},
        {TTrackerZone::tzBottomRight, {width - h, height - h, width, height}},
        {TTrackerZone::tzBottom, {mx, height - h, mx + h, height}},
        {TTrackerZone::tzBottomLeft, {0, height - h, h, height}},
        {TTrackerZone::tzLeft, {0, my, h, my + h}},
    }};
}

TrackerRect FrameRect(int32_t width, int32_t height, int32_t handleSize) {
    const int32_t half = handleSize / 2;
    return {half, half, width - half, height - half};
}

std::vector<Dot> FrameDots(const TrackerRect& frame) {
    std::vector<Dot> dots;
    const int32_t l = frame.Left;
    const int32_t t = frame.Top;
    const int32_t r = frame.Right - 1;  // last column of the outline
    const int32_t b = frame.Bottom - 1; // last row of the outline
    if (r < l || b < t)
        return dots;

    // Walk the outline clockwise from the top-left pixel, visiting each pixel once, and put
    // a dot on every other one.
    int64_t step = 0;
    auto visit = [&](int32_t x, int32_t y) {
        if (step++ % 2 == 0)
            dots.push_back({x, y});
    };
    for (int32_t x = l; x <= r; ++x)
        visit(x, t);
    if (b == t)
        return dots;
    for (int32_t y = t + 1; y <= b; ++y)
        visit(r, y);
    if (r == l)
        return dots;
    for (int32_t x = r - 1; x >= l; --x)
        visit(x, b);
    for (int32_t y = b - 1; y > t; --y)
        visit(l, y);
    return dots;
}

TTrackerZone HitTest(int32_t x, int32_t y, int32_t width, int32_t height, int32_t handleSize) {
    for (const HandleRect& handle : HandleRects(width, height, handleSize)) {
        if (handle.Rect.Contains(x, y))
            return handle.Zone;
    }
    if (TrackerRect{0, 0, width, height}.Contains(x, y))
        return TTrackerZone::tzMove;
    return TTrackerZone::tzNone;
}

CursorShape CursorForZone(TTrackerZone zone) {
    switch (zone) {
    case TTrackerZone::tzLeft:
    case TTrackerZone::tzRight:
        return CursorShape::crSizeWE;
    case TTrackerZone::tzTop:
    case TTrackerZone::tzBottom:
        return CursorShape::crSizeNS;
    case TTrackerZone::tzTopLeft:
    case TTrackerZone::tzBottomRight:
        return CursorShape::crSizeNWSE;
    case TTrackerZone::tzTopRight:
    case TTrackerZone::tzBottomLeft:
        return CursorShape::crSizeNESW;
    case TTrackerZone::tzMove:
        return CursorShape::crSizeAll;
    case TTrackerZone::tzNone:
        break;
    }
    return CursorShape::crDefault;
}

namespace {

struct Edges {
    int32_t L, T, R, B;
};

// Which edges a zone drags, and whether the reference point has to follow the pointer on
// each axis (it must when only the right or bottom edge moves: the control's origin stays,
// so the pointer's control-relative coordinate changes).
struct ZoneMotion {
    bool MovesLeft, MovesTop, MovesRight, MovesBottom;
};

ZoneMotion MotionOf(TTrackerZone zone) {
    switch (zone) {
    case TTrackerZone::tzLeft:
        return {true, false, false, false};
    case TTrackerZone::tzRight:
        return {false, false, true, false};
    case TTrackerZone::tzTop:
        return {false, true, false, false};
    case TTrackerZone::tzBottom:
        return {false, false, false, true};
    case TTrackerZone::tzTopLeft:
        return {true, true, false, false};
    case TTrackerZone::tzTopRight:
        return {false, true, true, false};
    case TTrackerZone::tzBottomLeft:
        return {true, false, false, true};
    case TTrackerZone::tzBottomRight:
        return {false, false, true, true};
    case TTrackerZone::tzMove:
        return {true, true, true, true};
    case TTrackerZone::tzNone:
        break;
    }
    return {false, false, false, false};
}

} // namespace

DragResult DragStep(const DragInput& in) {
    const int32_t dx = in.X - in.LastX;
    const int32_t dy = in.Y - in.LastY;
    const TrackerBounds& old = in.Bounds;
    Edges e{old.Left, old.Top, old.Left + old.Width, old.Top + old.Height};

    DragResult result;
    result.LastX = in.LastX;
    result.LastY = in.LastY;

    const ZoneMotion m = MotionOf(in.GrabZone);
    if (m.MovesLeft)
        e.L += dx;
    if (m.MovesRight)
        e.R += dx;
    if (m.MovesTop)
        e.T += dy;
    if (m.MovesBottom)
        e.B += dy;
    // Updated before clamping and the size test, so a refused step still moves it.
    if (m.MovesRight && !m.MovesLeft)
        result.LastX = in.X;
    if (m.MovesBottom && !m.MovesTop)
        result.LastY = in.Y;

    // Keep inside the parent. Moving keeps the size; resizing stops the edge at the side.
    const bool moving = in.GrabZone == TTrackerZone::tzMove;
    if (e.L < 0) {
        e.L = 0;
        if (moving)
            e.R = old.Width;
    } else if (e.R > in.ParentWidth) {
        e.R = in.ParentWidth;
        if (moving)
            e.L = in.ParentWidth - old.Width;
    }
    if (e.T < 0) {
        e.T = 0;
        if (moving)
            e.B = old.Height;
    } else if (e.B > in.ParentHeight) {
        e.B = in.ParentHeight;
        if (moving)
            e.T = in.ParentHeight - old.Height;
    }

    if (e.R - e.L >= in.MinSize && e.B - e.T >= in.MinSize) {
        result.Accepted = true;
        result.Bounds = {e.L, e.T, e.R - e.L, e.B - e.T};
    } else {
        result.Bounds = old;
    }
    return result;
}
