#include "overlay/DXRectTracker.h"

#include <QGuiApplication>
#include <QList>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <cmath>

ShiftState ShiftStateOf(const QMouseEvent& event, bool doubleClick) {
    ShiftState shift;
    const Qt::KeyboardModifiers keys = event.modifiers();
    if (keys & Qt::ShiftModifier)
        shift |= ShiftFlag::ssShift;
    if (keys & Qt::AltModifier)
        shift |= ShiftFlag::ssAlt;
    if (keys & Qt::ControlModifier)
        shift |= ShiftFlag::ssCtrl;
    // The buttons held after the event, so a press counts its own button.
    const Qt::MouseButtons buttons = event.buttons();
    if (buttons & Qt::LeftButton)
        shift |= ShiftFlag::ssLeft;
    if (buttons & Qt::RightButton)
        shift |= ShiftFlag::ssRight;
    if (buttons & Qt::MiddleButton)
        shift |= ShiftFlag::ssMiddle;
    if (doubleClick)
        shift |= ShiftFlag::ssDouble;
    return shift;
}

MouseButton MouseButtonOf(const QMouseEvent& event) {
    switch (event.button()) {
    case Qt::RightButton:
        return MouseButton::mbRight;
    case Qt::MiddleButton:
        return MouseButton::mbMiddle;
    default:
        return MouseButton::mbLeft;
    }
}

QPoint MousePointOf(const QMouseEvent& event) {
    const QPointF p = event.position();
    return {static_cast<int>(std::floor(p.x())), static_cast<int>(std::floor(p.y()))};
}

void ApplyCursor(QWidget& widget, CursorShape cursor) {
    switch (cursor) {
    case CursorShape::crDefault:
        widget.unsetCursor();
        return;
    case CursorShape::crCross:
        widget.setCursor(Qt::CrossCursor);
        return;
    case CursorShape::crSizeNESW:
        widget.setCursor(Qt::SizeBDiagCursor);
        return;
    case CursorShape::crSizeNS:
        widget.setCursor(Qt::SizeVerCursor);
        return;
    case CursorShape::crSizeNWSE:
        widget.setCursor(Qt::SizeFDiagCursor);
        return;
    case CursorShape::crSizeWE:
        widget.setCursor(Qt::SizeHorCursor);
        return;
    case CursorShape::crSizeAll:
        widget.setCursor(Qt::SizeAllCursor);
        return;
    }
}

namespace {

int32_t PrimaryScreenWidthInPixels() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return 0;
    return static_cast<int32_t>(
        std::lround(screen->geometry().width() * screen->devicePixelRatio()));
}

} // namespace

TDXRectTracker::TDXRectTracker(QWidget* owner)
    : TDXRectTracker(owner, PrimaryScreenWidthInPixels()) {}

TDXRectTracker::TDXRectTracker(QWidget* owner, int32_t screenWidth) : QWidget(owner) {
    // Chosen once: a later change of the screen resolution keeps the handles as they are.
    HandleSize = HandleSizeForScreenWidth(screenWidth);
    LastX = -1;
    LastY = -1;
    MinSize = MinSizeForHandleSize(HandleSize);
    GrabZone = TTrackerZone::tzNone;
    Tracking = false;
    SetBounds(0, 0, 0, 0);
    Color = QColor(0, 0, 255);
    // Moves without a button must reach the tracker so that it can set the cursor;
    // otherwise they would go to the parent.
    setMouseTracking(true);
    show();
}

void TDXRectTracker::SizeHandlesFor(int32_t screenWidth) {
    HandleSize = HandleSizeForScreenWidth(screenWidth);
    MinSize = MinSizeForHandleSize(HandleSize);
}

void TDXRectTracker::SetBounds(int32_t left, int32_t top, int32_t width, int32_t height) {
    const QRect before = geometry();
    setGeometry(left, top, width, height);
    if (OnBoundsChanged && geometry() != before)
        OnBoundsChanged(before, geometry());
}

QPoint TDXRectTracker::PointOf(const QMouseEvent& event) const {
    if (!MapParentPoint)
        return MousePointOf(event);
    return MapParentPoint(event.position() + QPointF(pos())) - pos();
}

TTrackerZone TDXRectTracker::HitTest(int32_t x, int32_t y) const {
    return ::HitTest(x, y, Width(), Height(), HandleSize);
}

void TDXRectTracker::paintEvent(QPaintEvent*) {
    QPainter canvas(this);
    Paint(canvas);
}

void TDXRectTracker::Paint(QPainter& canvas) {
    const int32_t line = PenWidth > 0 ? PenWidth : 1;

    // The frame: dots that invert the pixels under them (NOT (black XOR pixel)); the gaps
    // between them keep the picture.
    QList<QRect> dots;
    for (const Dot& dot : FrameDots(FrameRect(Width(), Height(), HandleSize)))
        dots.append(QRect(dot.X, dot.Y, line, line));
    canvas.setCompositionMode(QPainter::RasterOp_NotSourceXorDestination);
    canvas.setPen(Qt::NoPen);
    canvas.setBrush(Qt::black);
    canvas.drawRects(dots);

    // The handles, drawn over the frame: a black outline filled with Color.
    canvas.setCompositionMode(QPainter::CompositionMode_SourceOver);
    for (const HandleRect& handle : HandleRects(Width(), Height(), HandleSize)) {
        const TrackerRect& r = handle.Rect;
        const QRect square(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
        canvas.fillRect(square, Qt::black);
        canvas.fillRect(square.adjusted(line, line, -line, -line), Color);
    }
}

void TDXRectTracker::mousePressEvent(QMouseEvent* event) {
    event->accept();
    const ShiftState shift = ShiftStateOf(*event, false);
    if (event->button() != Qt::LeftButton && MouseButtonOf(*event) == MouseButton::mbLeft) {
        // A button beyond the three (back, forward) only tells the owner.
        RaiseMouseDown(MouseButton::mbLeft, shift, PointOf(*event));
        return;
    }
    MouseDownAt(MouseButtonOf(*event), shift, PointOf(*event));
}

void TDXRectTracker::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
    DoubleClickAt(MouseButtonOf(*event), ShiftStateOf(*event, true), PointOf(*event));
}

void TDXRectTracker::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() == Qt::LeftButton)
        MouseUpAt(MouseButton::mbLeft);
}

void TDXRectTracker::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    ApplyCursor(*this, MouseMoveAt(PointOf(*event)));
}

void TDXRectTracker::MouseDownAt(MouseButton button, ShiftState shift, QPoint p) {
    if (button == MouseButton::mbLeft) {
        Tracking = true;
        LastX = p.x();
        LastY = p.y();
        GrabZone = HitTest(p.x(), p.y());
    }
    RaiseMouseDown(button, shift, p);
}

void TDXRectTracker::DoubleClickAt(MouseButton button, ShiftState shift, QPoint p) {
    // The first press and release of the pair went through the usual handling; the
    // second press only tells the owner, the drag state stays as it is.
    RaiseMouseDown(button, shift, p);
}

void TDXRectTracker::MouseUpAt(MouseButton button) {
    if (button == MouseButton::mbLeft)
        EndDrag();
}

CursorShape TDXRectTracker::MouseMoveAt(QPoint p) {
    if (Tracking && (p.x() != LastX || p.y() != LastY))
        TakeDragStep(p.x(), p.y());
    // The point is relative to where the control stood before the step, and is tested
    // against its size after it.
    cursor_ = CursorForZone(HitTest(p.x(), p.y()));
    return cursor_;
}

void TDXRectTracker::hideEvent(QHideEvent* event) {
    // Hidden with its window while a button is held: the release will not reach us.
    EndDrag();
    QWidget::hideEvent(event);
}

void TDXRectTracker::TakeDragStep(int32_t x, int32_t y) {
    DragInput in;
    in.GrabZone = GrabZone;
    in.Bounds = Bounds();
    in.LastX = LastX;
    in.LastY = LastY;
    in.X = x;
    in.Y = y;
    // The area the rectangle stays in has its corner at (0, 0) for the step.
    QRect area = DragArea;
    if (area.isEmpty())
        if (const QWidget* parent = parentWidget())
            area = parent->rect();
    in.Bounds.Left -= area.left();
    in.Bounds.Top -= area.top();
    in.ParentWidth = area.width();
    in.ParentHeight = area.height();
    in.MinSize = MinSize;
    const DragResult step = DragStep(in);
    LastX = step.LastX;
    LastY = step.LastY;
    if (step.Accepted)
        SetBounds(step.Bounds.Left + area.left(), step.Bounds.Top + area.top(), step.Bounds.Width,
                  step.Bounds.Height);
}

void TDXRectTracker::EndDrag() {
    Tracking = false;
    LastX = -1;
    LastY = -1;
    GrabZone = TTrackerZone::tzNone;
}

void TDXRectTracker::RaiseMouseDown(MouseButton button, ShiftState shift, QPoint p) {
    if (OnMouseDown)
        OnMouseDown(this, button, shift, p.x(), p.y());
}
