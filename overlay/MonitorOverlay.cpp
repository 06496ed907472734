#include "overlay/MonitorOverlay.h"

#include "overlay/DXRectTracker.h"
#include "overlay/FrmCutPic.h"

#include <QMouseEvent>
#include <QPainter>

MonitorOverlay::MonitorOverlay(TFrmCutPic& owner)
    // A window of the overlay's own: the overlay's modal show does not block it.
    : QWidget(&owner, Qt::Window | Qt::FramelessWindowHint), owner_(owner) {
    setObjectName(QStringLiteral("FrmCutPicMonitor"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
}

void MonitorOverlay::ShowMonitor(int monitor, QImage part, QSize logicalSize) {
    monitor_ = monitor;
    part_ = std::move(part);
    logicalSize_ = logicalSize;
    update();
}

void MonitorOverlay::paintEvent(QPaintEvent*) {
    QPainter canvas(this);
    if (part_.isNull()) {
        canvas.fillRect(rect(), palette().color(QPalette::Button));
        return;
    }
    // The part fills the window: scaled where the monitor's pixels are not the capture's
    // (a portal picture at a larger scale than this monitor's).
    if (width() > 0)
        part_.setDevicePixelRatio(double(part_.width()) / width());
    canvas.setRenderHint(QPainter::SmoothPixmapTransform,
                         part_.devicePixelRatio() != devicePixelRatioF());
    canvas.drawImage(QPointF(0, 0), part_);
    const QRect tracker = owner_.TrackerOn(monitor_);
    if (tracker.isEmpty())
        return;
    // The rectangle is in the monitor's logical units, which are the window's unless the
    // window is sized otherwise (GNOME's physical layout).
    canvas.setRenderHint(QPainter::SmoothPixmapTransform, false);
    if (logicalSize_.width() > 0 && logicalSize_.width() != width())
        canvas.scale(double(width()) / logicalSize_.width(),
                     double(height()) / logicalSize_.height());
    canvas.translate(tracker.topLeft());
    RectTracker->PaintOn(canvas);
}

void MonitorOverlay::mousePressEvent(QMouseEvent* event) {
    owner_.MonitorMousePress(*this, *event, false);
}

void MonitorOverlay::mouseDoubleClickEvent(QMouseEvent* event) {
    owner_.MonitorMousePress(*this, *event, true);
}

void MonitorOverlay::mouseMoveEvent(QMouseEvent* event) {
    owner_.MonitorMouseMove(*this, *event);
}

void MonitorOverlay::mouseReleaseEvent(QMouseEvent* event) {
    owner_.MonitorMouseRelease(*this, *event);
}

void MonitorOverlay::keyPressEvent(QKeyEvent* event) {
    owner_.MonitorKeyPress(*event);
}
