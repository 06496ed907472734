#pragma once

#include "overlay/ShiftState.h"
#include "overlay/TrackerGeometry.h"

#include <QColor>
#include <QWidget>
#include <cstdint>
#include <functional>

class QMouseEvent;

// The button state, modifiers and double-click flag of a mouse event.
ShiftState ShiftStateOf(const QMouseEvent& event, bool doubleClick);
MouseButton MouseButtonOf(const QMouseEvent& event);
// The event's position in whole widget units. The pointer may sit between two units when
// the desktop scales the interface; the unit under it is the one it lies in.
QPoint MousePointOf(const QMouseEvent& event);

// Shows the cursor shape on the widget; crDefault lets the parent's cursor show.
void ApplyCursor(QWidget& widget, CursorShape cursor);

// The selection rectangle on the capture overlay: a dotted frame that inverts the pixels
// under its dots, with eight blue handles. Dragging inside moves it, dragging a handle
// resizes it; such drags stay inside the parent and never make it smaller than MinSize.
// The parent may also set its bounds directly, without those limits.
//
// A child widget without a window of its own, painted over the parent. Qt's implicit
// grab keeps the mouse with the tracker from a press on it to the release, with
// coordinates relative to the tracker, negative or beyond its size as the pointer goes.
//
// On a desktop of several monitors the parent's coordinates run on over the other
// monitors' windows (desktop coordinates): those windows paint the tracker's part that lies
// on them (PaintOn) and hand their mouse input to it (MouseDownAt and the others), and the
// parent maps the tracker's own events (MapParentPoint).
class TDXRectTracker : public QWidget {
public:
    // Raised for a press of any button on the tracker and for the second press of a
    // double-click (with ssDouble), after the tracker's own handling of the press.
    using MouseDownHandler = std::function<void(QObject* sender, MouseButton button,
                                                ShiftState shift, int32_t x, int32_t y)>;

    explicit TDXRectTracker(QWidget* owner);
    // Sizes the handles for a primary screen of the given width in pixels.
    TDXRectTracker(QWidget* owner, int32_t screenWidth);

    int32_t Left() const { return x(); }
    int32_t Top() const { return y(); }
    int32_t Width() const { return width(); }
    int32_t Height() const { return height(); }
    // Each setter is a bounds change of its own, repainting the old and new areas.
    void SetLeft(int32_t left) { SetBounds(left, Top(), Width(), Height()); }
    void SetTop(int32_t top) { SetBounds(Left(), top, Width(), Height()); }
    void SetWidth(int32_t width) { SetBounds(Left(), Top(), width, Height()); }
    void SetHeight(int32_t height) { SetBounds(Left(), Top(), Width(), height); }
    void SetBounds(int32_t left, int32_t top, int32_t width, int32_t height);
    TrackerBounds Bounds() const { return {Left(), Top(), Width(), Height()}; }

    TTrackerZone HitTest(int32_t x, int32_t y) const;
    // The cursor the tracker last chose (crDefault: the parent's shows).
    CursorShape Cursor() const { return cursor_; }
    // Sizes the handles (and MinSize) for a screen of this width in pixels.
    void SizeHandlesFor(int32_t screenWidth);

    // Mouse input in coordinates relative to the tracker, as its own events bring it or
    // another window of the overlay hands it over. MouseMoveAt gives the cursor for the
    // point, which the caller shows on the window the pointer is over.
    void MouseDownAt(MouseButton button, ShiftState shift, QPoint p);
    void DoubleClickAt(MouseButton button, ShiftState shift, QPoint p);
    void MouseUpAt(MouseButton button);
    CursorShape MouseMoveAt(QPoint p);

    // Paints the rectangle with its top-left corner at the painter's origin.
    void PaintOn(QPainter& canvas) { Paint(canvas); }

    MouseDownHandler OnMouseDown;
    // Turns a point of the parent's client area (as the parent's window reports it) into the
    // parent's coordinates; unset, the point is taken as it is.
    std::function<QPoint(QPointF)> MapParentPoint;
    // Runs after each change of the bounds, with the bounds before and after.
    std::function<void(const QRect& before, const QRect& after)> OnBoundsChanged;
    // Where drags on the tracker keep the rectangle, in the parent's coordinates; empty: the
    // parent's client area.
    QRect DragArea;

    bool Tracking = false;
    int32_t HandleSize = 5;
    int32_t PenWidth = 0; // 0: one-pixel lines
    int32_t MinSize = 15;
    TTrackerZone GrabZone = TTrackerZone::tzNone;
    int32_t LastX = -1;
    int32_t LastY = -1;
    QColor Color{0, 0, 255}; // fill of the handles

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void Paint(QPainter& canvas);
    void TakeDragStep(int32_t x, int32_t y);
    void EndDrag();
    void RaiseMouseDown(MouseButton button, ShiftState shift, QPoint p);
    // An event's point relative to the tracker, through MapParentPoint.
    QPoint PointOf(const QMouseEvent& event) const;

    CursorShape cursor_ = CursorShape::crDefault;
};
