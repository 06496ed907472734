// Table tests of the tracker's geometry: handle sizes, handle squares, hit testing,
// cursors and the drag step.
#include "overlay/TrackerGeometry.h"

#include "OverlayTestSupport.h"

#include <gtest/gtest.h>
#include <set>
#include <utility>
#include <vector>

using Z = TTrackerZone;

namespace {

const char* ZoneName(Z zone) {
    static const char* const names[] = {"tzLeft",    "tzRight",    "tzTop",        "tzBottom",
                                        "tzTopLeft", "tzTopRight", "tzBottomLeft", "tzBottomRight",
                                        "tzMove",    "tzNone"};
    return names[static_cast<int>(zone)];
}

} // namespace

TEST(TrackerGeometry, HandleSizeAndMinSizeFollowTheScreenWidth) {
    struct Case {
        int32_t screenWidth, handleSize, minSize;
    };
    const Case cases[] = {
        {800, 5, 15},  {1024, 5, 15}, {1025, 7, 21}, {1366, 7, 21},
        {1920, 7, 21}, {1921, 9, 27}, {3840, 9, 27},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screenWidth);
        const int32_t h = HandleSizeForScreenWidth(c.screenWidth);
        EXPECT_EQ(h, c.handleSize);
        EXPECT_EQ(MinSizeForHandleSize(h), c.minSize);
    }
}

TEST(TrackerGeometry, HandleRectanglesInPaintOrder) {
    // W = 100, H = 50, h = 7: half 3, mx 46, my 21.
    const std::array<HandleRect, 8> handles = HandleRects(100, 50, 7);
    const HandleRect expected[] = {
        {Z::tzTopLeft, {0, 0, 7, 7}},          {Z::tzTop, {46, 0, 53, 7}},
        {Z::tzTopRight, {93, 0, 100, 7}},      {Z::tzRight, {93, 21, 100, 28}},
        {Z::tzBottomRight, {93, 43, 100, 50}}, {Z::tzBottom, {46, 43, 53, 50}},
        {Z::tzBottomLeft, {0, 43, 7, 50}},     {Z::tzLeft, {0, 21, 7, 28}},
    };
    for (size_t i = 0; i < handles.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(handles[i].Zone, expected[i].Zone);
        EXPECT_EQ(handles[i].Rect, expected[i].Rect);
    }
    EXPECT_EQ(FrameRect(100, 50, 7), (TrackerRect{3, 3, 97, 47}));
}

TEST(TrackerGeometry, HalvesTruncateTowardZeroForControlsSmallerThanAHandle) {
    // W = 2, h = 7: (2 - 7) / 2 is -2, not -3.
    const std::array<HandleRect, 8> handles = HandleRects(2, 2, 7);
    EXPECT_EQ(handles[1].Rect, (TrackerRect{-2, 0, 5, 7}));
    EXPECT_EQ(handles[7].Rect, (TrackerRect{0, -2, 7, 5}));
}

struct HitCase {
    int32_t x, y;
    Z zone;
};

void ExpectHits(int32_t w, int32_t h, int32_t handle, const std::vector<HitCase>& cases) {
    for (const HitCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.x << ", " << c.y << ") in " << w << "x" << h);
        EXPECT_STREQ(ZoneName(HitTest(c.x, c.y, w, h, handle)), ZoneName(c.zone));
    }
}

TEST(TrackerGeometry, HitTestWithExclusiveRightAndBottomEdges) {
    ExpectHits(100, 50, 7,
               {
                   {0, 0, Z::tzTopLeft},       {6, 6, Z::tzTopLeft},     {7, 3, Z::tzMove},
                   {3, 7, Z::tzMove},          {46, 0, Z::tzTop},        {52, 6, Z::tzTop},
                   {53, 3, Z::tzMove},         {45, 3, Z::tzMove},       {93, 0, Z::tzTopRight},
                   {99, 6, Z::tzTopRight},     {92, 3, Z::tzMove},       {93, 21, Z::tzRight},
                   {99, 27, Z::tzRight},       {99, 28, Z::tzMove},      {99, 49, Z::tzBottomRight},
                   {93, 43, Z::tzBottomRight}, {46, 43, Z::tzBottom},    {52, 49, Z::tzBottom},
                   {0, 49, Z::tzBottomLeft},   {6, 43, Z::tzBottomLeft}, {0, 21, Z::tzLeft},
                   {6, 27, Z::tzLeft},         {0, 20, Z::tzMove},       {50, 25, Z::tzMove},
                   {100, 3, Z::tzNone},        {3, 50, Z::tzNone},       {-1, 3, Z::tzNone},
                   {3, -1, Z::tzNone},
               });
}

TEST(TrackerGeometry, OverlappingHandlesGoToTheFirstInPaintOrder) {
    // W = H = 10, h = 7, mx = my = 1: every point lies on two or more handles.
    ExpectHits(10, 10, 7,
               {
                   {5, 5, Z::tzTopLeft},
                   {8, 8, Z::tzBottomRight},
                   {2, 8, Z::tzBottom},
                   {8, 2, Z::tzTopRight},
                   {0, 8, Z::tzBottomLeft},
                   {9, 5, Z::tzTopRight},
                   {10, 5, Z::tzNone},
               });
}

TEST(TrackerGeometry, CursorForEveryZone) {
    const std::pair<Z, CursorShape> cases[] = {
        {Z::tzLeft, CursorShape::crSizeWE},       {Z::tzRight, CursorShape::crSizeWE},
        {Z::tzTop, CursorShape::crSizeNS},        {Z::tzBottom, CursorShape::crSizeNS},
        {Z::tzTopLeft, CursorShape::crSizeNWSE},  {Z::tzBottomRight, CursorShape::crSizeNWSE},
        {Z::tzTopRight, CursorShape::crSizeNESW}, {Z::tzBottomLeft, CursorShape::crSizeNESW},
        {Z::tzMove, CursorShape::crSizeAll},      {Z::tzNone, CursorShape::crDefault},
    };
    for (const auto& [zone, cursor] : cases) {
        SCOPED_TRACE(ZoneName(zone));
        EXPECT_EQ(CursorForZone(zone), cursor);
    }
    EXPECT_EQ(static_cast<int>(CursorShape::crSizeAll), -22);
    EXPECT_EQ(static_cast<int>(CursorShape::crSizeNESW), -6);
}

TEST(TrackerGeometry, FrameDotsAlternateAlongTheOutlineAndNeverRepeat) {
    const TrackerRect frame{3, 3, 97, 47};
    const std::vector<Dot> dots = FrameDots(frame);
    // The outline has 2 * 94 + 2 * 44 - 4 = 272 pixels, so 136 dots.
    EXPECT_EQ(dots.size(), 136u);
    std::set<std::pair<int32_t, int32_t>> seen;
    for (const Dot& d : dots) {
        const bool onOutline = d.X == 3 || d.X == 96 || d.Y == 3 || d.Y == 46;
        EXPECT_TRUE(onOutline && frame.Contains(d.X, d.Y)) << d.X << "," << d.Y;
        EXPECT_TRUE(seen.insert({d.X, d.Y}).second) << "twice: " << d.X << "," << d.Y;
    }
    // Along the top row: every other pixel, starting at the corner.
    EXPECT_EQ(dots[0], (Dot{3, 3}));
    EXPECT_EQ(dots[1], (Dot{5, 3}));

    EXPECT_TRUE(FrameDots({5, 5, 5, 20}).empty());  // no width
    EXPECT_TRUE(FrameDots({5, 5, 2, 20}).empty());  // inverted
    EXPECT_EQ(FrameDots({5, 5, 6, 9}).size(), 2u);  // one column of 4 pixels
    EXPECT_EQ(FrameDots({5, 5, 10, 6}).size(), 3u); // one row of 5 pixels
}

// A drag as the tracker sees it: the pointer in parent coordinates, turned into
// coordinates relative to the control where it stands at each step.
class DragSimulation {
public:
    DragSimulation(TrackerBounds bounds, int32_t parentW, int32_t parentH, int32_t minSize)
        : bounds_(bounds), parentW_(parentW), parentH_(parentH), minSize_(minSize) {}

    void Press(int32_t px, int32_t py, int32_t handleSize) {
        lastX_ = px - bounds_.Left;
        lastY_ = py - bounds_.Top;
        zone_ = HitTest(lastX_, lastY_, bounds_.Width, bounds_.Height, handleSize);
    }
    DragResult MoveTo(int32_t px, int32_t py) {
        DragInput in;
        in.GrabZone = zone_;
        in.Bounds = bounds_;
        in.LastX = lastX_;
        in.LastY = lastY_;
        in.X = px - bounds_.Left;
        in.Y = py - bounds_.Top;
        in.ParentWidth = parentW_;
        in.ParentHeight = parentH_;
        in.MinSize = minSize_;
        const DragResult r = DragStep(in);
        bounds_ = r.Bounds;
        lastX_ = r.LastX;
        lastY_ = r.LastY;
        return r;
    }
    Z Zone() const { return zone_; }
    const TrackerBounds& Bounds() const { return bounds_; }

private:
    TrackerBounds bounds_;
    int32_t parentW_, parentH_, minSize_;
    int32_t lastX_ = -1, lastY_ = -1;
    Z zone_ = Z::tzNone;
};

TEST(TrackerDrag, MovingStopsAtEachSideAndResumesAtTheGrabbedOffset) {
    // A 50 x 40 rectangle at (100, 100) in a 400 x 300 parent, grabbed inside at an offset
    // of (20, 15). Each step: pointer in parent coordinates, then the bounds expected.
    struct Step {
        int32_t px, py;
        TrackerBounds expected;
    };
    struct Case {
        const char* side;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"left",
         {{70, 115, {50, 100, 50, 40}},
          {10, 115, {0, 100, 50, 40}},   // would be -10: stops at 0, same size
          {5, 115, {0, 100, 50, 40}},    // further out: stays
          {15, 115, {0, 100, 50, 40}},   // back, but not yet at the grabbed offset
          {20, 115, {0, 100, 50, 40}},   // at the offset: no travel
          {23, 115, {3, 100, 50, 40}}}}, // past it: follows again
        {"right",
         {{360, 115, {340, 100, 50, 40}},
          {390, 115, {350, 100, 50, 40}}, // would end at 420: stops at 400
          {398, 115, {350, 100, 50, 40}},
          {370, 115, {350, 100, 50, 40}}, // back at the grabbed offset from the left side
          {368, 115, {348, 100, 50, 40}}}},
        {"top",
         {{120, 20, {100, 5, 50, 40}},
          {120, 2, {100, 0, 50, 40}},
          {120, 12, {100, 0, 50, 40}},
          {120, 19, {100, 4, 50, 40}}}},
        {"bottom",
         {{120, 270, {100, 255, 50, 40}},
          {120, 295, {100, 260, 50, 40}},
          {120, 280, {100, 260, 50, 40}},
          {120, 275, {100, 260, 50, 40}},
          {120, 270, {100, 255, 50, 40}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.side);
        DragSimulation drag({100, 100, 50, 40}, 400, 300, 21);
        drag.Press(120, 115, 7);
        ASSERT_EQ(drag.Zone(), Z::tzMove);
        for (const Step& s : c.steps) {
            SCOPED_TRACE(testing::Message() << "pointer " << s.px << "," << s.py);
            drag.MoveTo(s.px, s.py);
            EXPECT_EQ(drag.Bounds(), s.expected);
        }
    }
}

TEST(TrackerDrag, EachHandleMovesItsOwnEdges) {
    // 100 x 50 at (100, 100) in a 400 x 300 parent, handle 7; each handle is grabbed at a
    // point inside it and dragged by (+10, +5).
    struct Case {
        int32_t grabX, grabY; // relative to the rectangle
        Z zone;
        TrackerBounds expected;
    };
    const Case cases[] = {
        {2, 23, Z::tzLeft, {110, 100, 90, 50}},
        {96, 23, Z::tzRight, {100, 100, 110, 50}},
        {48, 2, Z::tzTop, {100, 105, 100, 45}},
        {48, 46, Z::tzBottom, {100, 100, 100, 55}},
        {2, 2, Z::tzTopLeft, {110, 105, 90, 45}},
        {96, 2, Z::tzTopRight, {100, 105, 110, 45}},
        {2, 46, Z::tzBottomLeft, {110, 100, 90, 55}},
        {96, 46, Z::tzBottomRight, {100, 100, 110, 55}},
        {30, 20, Z::tzMove, {110, 105, 100, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ZoneName(c.zone));
        DragSimulation drag({100, 100, 100, 50}, 400, 300, 21);
        drag.Press(100 + c.grabX, 100 + c.grabY, 7);
        ASSERT_EQ(drag.Zone(), c.zone);
        EXPECT_TRUE(drag.MoveTo(110 + c.grabX, 105 + c.grabY).Accepted);
        EXPECT_EQ(drag.Bounds(), c.expected);
    }
}

TEST(TrackerDrag, ResizingStopsTheDraggedSideAtTheParentEdge) {
    struct Case {
        int32_t grabX, grabY, toX, toY;
        TrackerBounds expected;
    };
    const Case cases[] = {
        {196, 123, 450, 123, {100, 100, 300, 50}},  // right side at the parent's width
        {102, 123, -30, 123, {0, 100, 200, 50}},    // left side at 0
        {148, 102, 148, -20, {100, 0, 100, 150}},   // top at 0
        {148, 146, 148, 999, {100, 100, 100, 200}}, // bottom at the parent's height
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.toX << "," << c.toY);
        DragSimulation drag({100, 100, 100, 50}, 400, 300, 21);
        drag.Press(c.grabX, c.grabY, 7);
        drag.MoveTo(c.toX, c.toY);
        EXPECT_EQ(drag.Bounds(), c.expected);
    }
}

TEST(TrackerDrag, RejectedRightHandleStepStillMovesTheReference) {
    // Width 30, MinSize 21, the right handle grabbed at x = 27.
    DragInput in;
    in.GrabZone = Z::tzRight;
    in.Bounds = {100, 100, 30, 50};
    in.LastX = 27;
    in.LastY = 24;
    in.X = 15;
    in.Y = 24;
    in.ParentWidth = 400;
    in.ParentHeight = 300;
    in.MinSize = 21;
    ASSERT_EQ(HitTest(27, 24, 30, 50, 7), Z::tzRight);

    const DragResult rejected = DragStep(in); // width would be 18
    EXPECT_FALSE(rejected.Accepted);
    EXPECT_EQ(rejected.Bounds, in.Bounds);
    EXPECT_EQ(rejected.LastX, 15);
    EXPECT_EQ(rejected.LastY, 24);

    in.LastX = rejected.LastX;
    in.X = 16;
    const DragResult next = DragStep(in); // one to the right of the new reference
    EXPECT_TRUE(next.Accepted);
    EXPECT_EQ(next.Bounds, (TrackerBounds{100, 100, 31, 50}));
    EXPECT_EQ(next.LastX, 16);
}

TEST(TrackerDrag, LeftHandleKeepsItsReferenceThroughARejectedStep) {
    // Width 30 at x 100, MinSize 21, the left handle grabbed at x = 3 (parent x 103).
    DragSimulation drag({100, 100, 30, 50}, 400, 300, 21);
    drag.Press(103, 124, 7);
    ASSERT_EQ(drag.Zone(), Z::tzLeft);
    const DragResult rejected = drag.MoveTo(115, 124); // width would be 18
    EXPECT_FALSE(rejected.Accepted);
    EXPECT_EQ(rejected.LastX, 3);
    EXPECT_EQ(drag.Bounds(), (TrackerBounds{100, 100, 30, 50}));
    // Back to a point where the width is acceptable: the side sits at the pointer minus
    // the grabbed offset again.
    EXPECT_TRUE(drag.MoveTo(110, 124).Accepted);
    EXPECT_EQ(drag.Bounds(), (TrackerBounds{107, 100, 23, 50}));
}

TEST(TrackerDrag, RectangleUnderMinSizeCannotBeMoved) {
    // The rubber band can leave a rectangle thinner than MinSize: 40 x 15 here.
    DragSimulation drag({50, 50, 40, 15}, 400, 300, 21);
    drag.Press(50 + 20, 50 + 7, 7);
    ASSERT_EQ(drag.Zone(), Z::tzMove);
    for (int32_t px : {80, 120, 200}) {
        EXPECT_FALSE(drag.MoveTo(px, 100).Accepted);
        EXPECT_EQ(drag.Bounds(), (TrackerBounds{50, 50, 40, 15}));
    }
}

TEST(TrackerDrag, SmallRectangleResizesOnlyWhenOneStepMakesBothSidesBigEnough) {
    // 15 x 15 at (50, 50), the bottom-right handle grabbed at (14, 14).
    DragSimulation drag({50, 50, 15, 15}, 400, 300, 21);
    drag.Press(64, 64, 7);
    ASSERT_EQ(drag.Zone(), Z::tzBottomRight);
    const DragResult wideOnly = drag.MoveTo(70, 64); // 21 x 15
    EXPECT_FALSE(wideOnly.Accepted);
    EXPECT_EQ(wideOnly.LastX, 20); // the reference followed the pointer all the same
    EXPECT_EQ(drag.Bounds(), (TrackerBounds{50, 50, 15, 15}));
    // From the new reference (20, 14): +6, +7 gives 21 x 22.
    EXPECT_TRUE(drag.MoveTo(76, 71).Accepted);
    EXPECT_EQ(drag.Bounds(), (TrackerBounds{50, 50, 21, 22}));
}

TEST(TrackerDrag, NoGrabbedZoneChangesNothing) {
    DragInput in;
    in.GrabZone = Z::tzNone;
    in.Bounds = {10, 10, 50, 50};
    in.LastX = 5;
    in.LastY = 5;
    in.X = 40;
    in.Y = 40;
    in.ParentWidth = 400;
    in.ParentHeight = 300;
    in.MinSize = 21;
    const DragResult r = DragStep(in);
    EXPECT_EQ(r.Bounds, in.Bounds);
    EXPECT_EQ(r.LastX, 5);
    EXPECT_EQ(r.LastY, 5);
}
