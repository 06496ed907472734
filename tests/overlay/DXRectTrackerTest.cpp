// The tracker as a widget on a parent window: mouse input through Qt's window-system path
// (routing to the widget under the pointer, implicit grab), cursors, the mouse-down event
// and the painting of the frame and handles.
#define QTEST_QPA_MOUSE_HANDLING
#include "overlay/DXRectTracker.h"

#include "OverlayTestSupport.h"

#include <QImage>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

// A parent that records the presses that reach it.
class RecordingParent : public QWidget {
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

struct MouseDownCall {
    QObject* sender;
    MouseButton button;
    ShiftState shift;
    int32_t x, y;
    bool trackingAtCall;
};

class TrackerWidget : public testing::Test {
protected:
    void SetUp() override {
        parent_ = std::make_unique<RecordingParent>();
        parent_->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        parent_->setGeometry(0, 0, 400, 300);
        // A 1920-pixel screen: handles of 7, MinSize 21.
        tracker_ = new TDXRectTracker(parent_.get(), 1920);
        tracker_->SetBounds(100, 100, 100, 50);
        tracker_->OnMouseDown = [this](QObject* sender, MouseButton button, ShiftState shift,
                                       int32_t x, int32_t y) {
            calls_.push_back({sender, button, shift, x, y, tracker_->Tracking});
        };
        parent_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(parent_.get()));
    }

    // Positions are in the parent's client coordinates.
    void Press(QPoint p, Qt::MouseButton b = Qt::LeftButton) {
        QTest::mousePress(parent_.get(), b, {}, p);
    }
    void Release(QPoint p, Qt::MouseButton b = Qt::LeftButton) {
        QTest::mouseRelease(parent_.get(), b, {}, p);
    }
    void Move(QPoint p) { QTest::mouseMove(parent_.get(), p); }

    std::unique_ptr<RecordingParent> parent_;
    TDXRectTracker* tracker_ = nullptr;
    std::vector<MouseDownCall> calls_;
};

} // namespace

TEST(TrackerWidgetConstruction, FieldsStartIdleWithHandlesForTheScreen) {
    QWidget parent;
    const std::pair<int32_t, int32_t> cases[] = {{1024, 5}, {1920, 7}, {2560, 9}};
    for (const auto& [screenWidth, handle] : cases) {
        TDXRectTracker tracker(&parent, screenWidth);
        EXPECT_EQ(tracker.HandleSize, handle);
        EXPECT_EQ(tracker.MinSize, 3 * handle);
        EXPECT_EQ(tracker.PenWidth, 0);
        EXPECT_FALSE(tracker.Tracking);
        EXPECT_EQ(tracker.GrabZone, TTrackerZone::tzNone);
        EXPECT_EQ(tracker.LastX, -1);
        EXPECT_EQ(tracker.LastY, -1);
        EXPECT_EQ(tracker.Bounds(), (TrackerBounds{0, 0, 0, 0}));
        EXPECT_EQ(tracker.Color, QColor(0, 0, 255));
    }
}

TEST_F(TrackerWidget, HandleDragResizesAndTheReleaseEndsTracking) {
    Press({196, 146}); // bottom-right handle, (96, 46) inside the tracker
    EXPECT_TRUE(tracker_->Tracking);
    EXPECT_EQ(tracker_->GrabZone, TTrackerZone::tzBottomRight);
    EXPECT_EQ(tracker_->LastX, 96);
    EXPECT_EQ(tracker_->LastY, 46);

    Move({216, 156});
    EXPECT_EQ(tracker_->Bounds(), (TrackerBounds{100, 100, 120, 60}));
    EXPECT_EQ(tracker_->LastX, 116);
    EXPECT_EQ(tracker_->LastY, 56);

    Release({216, 156});
    EXPECT_FALSE(tracker_->Tracking);
    EXPECT_EQ(tracker_->GrabZone, TTrackerZone::tzNone);
    EXPECT_EQ(tracker_->LastX, -1);
    EXPECT_EQ(tracker_->LastY, -1);

    Move({150, 120}); // no button: only the cursor changes
    EXPECT_EQ(tracker_->Bounds(), (TrackerBounds{100, 100, 120, 60}));
    EXPECT_EQ(tracker_->Cursor(), CursorShape::crSizeAll);
}

TEST_F(TrackerWidget, TheDragKeepsTheMouseOutsideTheTrackerAndStopsAtTheParentEdge) {
    Press({120, 120}); // inside: move, grabbed at (20, 20)
    ASSERT_EQ(tracker_->GrabZone, TTrackerZone::tzMove);
    Move({60, 120});
    EXPECT_EQ(tracker_->Bounds(), (TrackerBounds{40, 100, 100, 50}));
    // Far left, out of the parent: the moves still reach the tracker, which stops at 0.
    Move({-40, 120});
    EXPECT_EQ(tracker_->Bounds(), (TrackerBounds{0, 100, 100, 50}));
    // The pointer is not over the control any more: the parent's cursor shows.
    EXPECT_EQ(tracker_->Cursor(), CursorShape::crDefault);
    EXPECT_FALSE(tracker_->testAttribute(Qt::WA_SetCursor));
    // Back inside, but short of the grabbed offset: no travel to the right yet.
    Move({15, 120});
    EXPECT_EQ(tracker_->Bounds(), (TrackerBounds{0, 100, 100, 50}));
    EXPECT_EQ(tracker_->Cursor(), CursorShape::crSizeAll);
    Move({25, 120});
    EXPECT_EQ(tracker_->Bounds(), (TrackerBounds{5, 100, 100, 50}));
    Release({25, 120});
    EXPECT_EQ(parent_->presses, 0);
}

TEST_F(TrackerWidget, HoverSetsTheCursorOfTheZone) {
    struct Case {
        QPoint at; // parent coordinates; the tracker is 100 x 50 at (100, 100)
        CursorShape cursor;
        Qt::CursorShape shape;
    };
    const Case cases[] = {
        {{102, 102}, CursorShape::crSizeNWSE, Qt::SizeFDiagCursor},
        {{148, 102}, CursorShape::crSizeNS, Qt::SizeVerCursor},
        {{197, 102}, CursorShape::crSizeNESW, Qt::SizeBDiagCursor},
        {{197, 124}, CursorShape::crSizeWE, Qt::SizeHorCursor},
        {{197, 147}, CursorShape::crSizeNWSE, Qt::SizeFDiagCursor},
        {{148, 147}, CursorShape::crSizeNS, Qt::SizeVerCursor},
        {{102, 147}, CursorShape::crSizeNESW, Qt::SizeBDiagCursor},
        {{102, 124}, CursorShape::crSizeWE, Qt::SizeHorCursor},
        {{130, 115}, CursorShape::crSizeAll, Qt::SizeAllCursor},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.at.x() << "," << c.at.y());
        Move(c.at);
        EXPECT_EQ(tracker_->Cursor(), c.cursor);
        EXPECT_EQ(tracker_->cursor().shape(), c.shape);
    }
    EXPECT_TRUE(calls_.empty());
}

TEST_F(TrackerWidget, RightPressOnlyRaisesMouseDown) {
    Press({130, 120}, Qt::RightButton);
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].sender, tracker_);
    EXPECT_EQ(calls_[0].button, MouseButton::mbRight);
    EXPECT_TRUE(calls_[0].shift.Contains(ShiftFlag::ssRight));
    EXPECT_FALSE(calls_[0].shift.Contains(ShiftFlag::ssLeft));
    EXPECT_FALSE(calls_[0].shift.Contains(ShiftFlag::ssDouble));
    EXPECT_EQ(calls_[0].x, 30);
    EXPECT_EQ(calls_[0].y, 20);
    EXPECT_FALSE(tracker_->Tracking);
    EXPECT_EQ(tracker_->GrabZone, TTrackerZone::tzNone);
    EXPECT_EQ(tracker_->LastX, -1);
    Release({130, 120}, Qt::RightButton);
    EXPECT_EQ(parent_->presses, 0);
}

TEST_F(TrackerWidget, DoubleClickRaisesMouseDownWithTheDoubleFlag) {
    QTest::mouseDClick(parent_.get(), Qt::LeftButton, {}, QPoint(130, 120));
    // The first press as usual, then the second press of the pair with ssDouble.
    ASSERT_EQ(calls_.size(), 2u);
    EXPECT_EQ(calls_[0].shift, ShiftState(ShiftFlag::ssLeft));
    EXPECT_TRUE(calls_[0].trackingAtCall);
    EXPECT_EQ(calls_[1].shift, ShiftFlag::ssLeft | ShiftFlag::ssDouble);
    EXPECT_EQ(calls_[1].button, MouseButton::mbLeft);
    EXPECT_EQ(calls_[1].x, 30);
    EXPECT_EQ(calls_[1].y, 20);
    // The double-click leaves the drag state alone: the first release ended the drag.
    EXPECT_FALSE(calls_[1].trackingAtCall);
    EXPECT_FALSE(tracker_->Tracking);
    EXPECT_EQ(tracker_->Bounds(), (TrackerBounds{100, 100, 100, 50}));
}

TEST_F(TrackerWidget, WithoutAreaItReceivesNoInput) {
    tracker_->SetBounds(100, 100, 0, 50);
    Press({100, 120});
    Release({100, 120});
    EXPECT_TRUE(calls_.empty());
    EXPECT_EQ(parent_->presses, 1);
    EXPECT_FALSE(tracker_->Tracking);
}

TEST(TrackerPaint, DotsInvertThePictureAndHandlesAreBlueWithABlackOutline) {
    QWidget parent;
    TDXRectTracker tracker(&parent, 1920); // handles of 7
    tracker.SetBounds(0, 0, 100, 50);
    QImage picture(100, 50, QImage::Format_RGB32);
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 100; ++x)
            picture.setPixel(x, y, qRgb(x * 2, y * 5, (x * 7 + y * 3) % 256));
    QImage painted = picture.copy();
    tracker.render(&painted, QPoint(), QRegion(), QWidget::RenderFlags());

    auto onHandle = [](int x, int y) {
        return HitTest(x, y, 100, 50, 7) != TTrackerZone::tzMove;
    };
    auto rgb = [](QRgb c) {
        return c & 0xFFFFFF;
    };
    int inverted = 0;
    for (const Dot& dot : FrameDots(FrameRect(100, 50, 7))) {
        if (onHandle(dot.X, dot.Y))
            continue;
        EXPECT_EQ(rgb(painted.pixel(dot.X, dot.Y)), rgb(~picture.pixel(dot.X, dot.Y)))
            << "dot " << dot.X << "," << dot.Y;
        ++inverted;
    }
    EXPECT_GT(inverted, 100);
    // Gaps between the dots and the inside keep the picture.
    for (const auto& [x, y] : {std::pair{20, 3}, {60, 4}, {96, 31}, {31, 46}, {50, 25}, {8, 8}})
        EXPECT_EQ(rgb(painted.pixel(x, y)), rgb(picture.pixel(x, y))) << x << "," << y;
    // Every handle: black outline, blue inside.
    for (const HandleRect& handle : HandleRects(100, 50, 7)) {
        const TrackerRect& r = handle.Rect;
        EXPECT_EQ(rgb(painted.pixel(r.Left, r.Top)), 0u);
        EXPECT_EQ(rgb(painted.pixel(r.Right - 1, r.Bottom - 1)), 0u);
        EXPECT_EQ(rgb(painted.pixel(r.Left + 3, r.Top)), 0u);
        EXPECT_EQ(rgb(painted.pixel(r.Left + 1, r.Top + 1)), 0x0000FFu);
        EXPECT_EQ(rgb(painted.pixel(r.Left + 3, r.Top + 3)), 0x0000FFu);
        EXPECT_EQ(rgb(painted.pixel(r.Right - 2, r.Bottom - 2)), 0x0000FFu);
    }
}
