#include "overlay/FrmCutPic.h"

#include "capture/BDBitmapData.h"
#include "capture/GrabberChoice.h"
#include "capture/SelectionEncoder.h"
#include "overlay/DXRectTracker.h"
#include "overlay/MonitorOverlay.h"
#include "platform/ErrorDisplay.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

std::unique_ptr<TBDBitmapData> ScreenData;
TDXRectTracker* RectTracker = nullptr;
int32_t DownX = 0;
int32_t DownY = 0;
bool HasDragged = false;

namespace {

// The character a key press types, as the handler takes it: Esc is 27 and both Enter
// keys are 13. Keys that type nothing of 7-bit ASCII give 0.
char KeyCharOf(const QKeyEvent& event) {
    switch (event.key()) {
    case Qt::Key_Escape:
        return 27;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return 13;
    default:
        break;
    }
    const QString text = event.text();
    if (text.size() == 1 && text[0].unicode() < 0x80)
        return static_cast<char>(text[0].unicode());
    return 0;
}

// Fills `picture` with a rectangle of the capture's pixels, top-down and in the windows' own
// format, so that each repaint is a plain copy; null when the rectangle does not lie in the
// capture. A picture that already has the size is filled in place: a new block of several
// megabytes would cost the show a page fault for every 4 KiB of it, which on monitors of 4K
// takes longer than the copy itself.
void CopyPicture(const TBDBitmapData& capture, const QRect& rect, QImage& picture) {
    if (!capture.Pixels || rect.isEmpty() ||
        !QRect(0, 0, capture.Width, capture.Height).contains(rect)) {
        picture = QImage();
        return;
    }
    if (picture.size() != rect.size() || picture.format() != QImage::Format_RGB32)
        picture = QImage(rect.size(), QImage::Format_RGB32);
    if (picture.isNull())
        return;
    for (int row = 0; row < rect.height(); ++row) {
        const uint8_t* from = capture.Pixels +
                              ptrdiff_t{capture.Height - 1 - rect.top() - row} * capture.RowStride +
                              ptrdiff_t{rect.left()} * 3;
        auto* to = reinterpret_cast<QRgb*>(picture.scanLine(row));
        int column = 0;
        if constexpr (std::endian::native == std::endian::little) {
            // Blue, green and red read as one word with the next pixel's blue on top, which
            // the opaque alpha replaces. The last pixel of the row has no next one in it.
            for (; column + 1 < rect.width(); ++column, from += 3) {
                uint32_t word;
                std::memcpy(&word, from, sizeof word);
                to[column] = 0xff000000u | (word & 0x00ffffffu);
            }
        }
        for (; column < rect.width(); ++column, from += 3)
            to[column] = qRgb(from[2], from[1], from[0]);
    }
}

QScreen* ScreenNamed(const std::string& name) {
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->name().toStdString() == name)
            return screen;
    return nullptr;
}

// A window of the overlay over its screen: on a Wayland compositor a window cannot place
// itself, and full screen on its screen is how it covers it; on X11 it takes the screen's
// geometry. Through XWayland a window full screen goes where the compositor puts new
// windows, so the windows of the other monitors are placed as windows without a manager
// are, at their screen's geometry.
enum class Placement { X11, Wayland, XWayland };

Placement PlacementHere() {
    if (!IsWaylandSession(GrabberEnvironment::FromProcess()))
        return Placement::X11;
    return QGuiApplication::platformName() == QLatin1String("xcb") ? Placement::XWayland
                                                                   : Placement::Wayland;
}

void PlaceOn(QWidget& window, QScreen* screen, const QRect& geometry, Placement placement) {
    if (screen)
        window.setScreen(screen);
    switch (placement) {
    case Placement::Wayland:
        if (screen)
            window.setGeometry(screen->geometry());
        window.showFullScreen();
        return;
    case Placement::XWayland:
        window.setWindowFlag(Qt::X11BypassWindowManagerHint, true);
        [[fallthrough]];
    case Placement::X11:
        window.setGeometry(geometry);
        window.show();
        return;
    }
}

} // namespace

TFrmCutPic::TFrmCutPic(QWidget* owner) : QWidget(owner, Qt::Window | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("FrmCutPic"));
    // Every pixel is painted from the capture; nothing needs clearing first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true); // the cross cursor is set on moves without a button too
    setFocusPolicy(Qt::StrongFocus);
    FormCreate(this);
}

TFrmCutPic::~TFrmCutPic() {
    if (modalLoop_)
        modalLoop_->exit();
    if (RectTracker && RectTracker->parentWidget() == this)
        RectTracker = nullptr;
}

void TFrmCutPic::FormCreate(QObject*) {
    // The client area covers the primary screen with its corner at the screen's origin.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        setGeometry(screen->geometry());
    else
        setGeometry(318, 258, 240, 60);
    RectTracker = new TDXRectTracker(this);
    RectTracker->OnMouseDown = [this](QObject* sender, MouseButton button, ShiftState shift,
                                      int32_t x, int32_t y) {
        RunHandler([&] { FormMouseDown(sender, button, shift, x, y); });
    };
    RectTracker->MapParentPoint = [this](QPointF p) {
        return DesktopPointOf(*this, layout_.primary, p);
    };
    RectTracker->OnBoundsChanged = [this](const QRect& before, const QRect& after) {
        RepaintTracker(before, after);
    };
    ScreenData = std::make_unique<TBDBitmapData>("");
}

void TFrmCutPic::FormShow(QObject*) {
    ImageBase64.clear();
    RectTracker->SetWidth(0);
    RectTracker->SetHeight(0);
    // The windows are not visible yet, so the overlay is never in its own picture. A failed
    // capture is not reported: the background then shows whatever the buffer holds. The
    // layout is read anew at each show: monitors added, moved or rescaled since count.
    ScreenData->CaptureDesktop(&layout_);
    QRect own(0, 0, ScreenData->Width, ScreenData->Height);
    if (!layout_.IsEmpty()) {
        const DesktopMonitor& primary = layout_.monitors[size_t(layout_.primary)];
        own = primary.pixels;
        if (!primary.logical.isEmpty())
            setGeometry(primary.logical);
    }
    // Several monitors: the rectangle may be dragged anywhere on the desktop.
    RectTracker->DragArea = layout_.monitors.size() > 1 ? layout_.Bounds() : QRect();
    if (!background_)
        background_ = std::make_unique<QImage>();
    CopyPicture(*ScreenData, own, *background_);
    PrepareMonitorWindows();
    update();
}

void TFrmCutPic::PrepareMonitorWindows() {
    const size_t others = layout_.monitors.size() > 1 ? layout_.monitors.size() - 1 : 0;
    while (monitorWindows_.size() > others)
        monitorWindows_.pop_back();
    while (monitorWindows_.size() < others)
        monitorWindows_.push_back(std::make_unique<MonitorOverlay>(*this));
    size_t next = 0;
    for (size_t i = 0; i < layout_.monitors.size() && others > 0; ++i) {
        if (int(i) == layout_.primary)
            continue;
        const DesktopMonitor& monitor = layout_.monitors[i];
        MonitorOverlay& window = *monitorWindows_[next++];
        QImage part = window.TakeBackground(); // filled again in place
        CopyPicture(*ScreenData, monitor.pixels, part);
        window.ShowMonitor(int(i), std::move(part), monitor.logical.size());
    }
}

void TFrmCutPic::ShowMonitorWindows() {
    const Placement placement = PlacementHere();
    for (const auto& window : monitorWindows_) {
        const DesktopMonitor& monitor = layout_.monitors[size_t(window->Monitor())];
        PlaceOn(*window, ScreenNamed(monitor.name), monitor.logical, placement);
        window->raise();
    }
}

void TFrmCutPic::HideMonitorWindows() {
    trackerPressWindow_ = nullptr;
    for (const auto& window : monitorWindows_)
        window->hide();
}

std::vector<MonitorOverlay*> TFrmCutPic::MonitorWindows() const {
    std::vector<MonitorOverlay*> windows;
    for (const auto& window : monitorWindows_)
        windows.push_back(window.get());
    return windows;
}

int TFrmCutPic::ShowModal() {
    ModalResult = 0;
    FormShow(this);
    setWindowModality(Qt::ApplicationModal);
    ShowMonitorWindows();
    if (IsWaylandSession(GrabberEnvironment::FromProcess())) {
        // A window on a Wayland compositor (also one that runs through XWayland) cannot
        // place itself: full screen on the primary screen is how it covers that screen.
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            setScreen(screen);
            setGeometry(screen->geometry());
        }
        showFullScreen();
    } else {
        show();
    }
    raise();
    activateWindow();

    QEventLoop loop;
    modalLoop_ = &loop;
    QPointer<TFrmCutPic> alive(this);
    loop.exec(QEventLoop::DialogExec);
    if (!alive)
        return mrCancel;
    modalLoop_ = nullptr;
    HideMonitorWindows();
    hide();
    return ModalResult;
}

void TFrmCutPic::Close() {
    ModalResult = mrCancel;
    // The loop notices the request once the event being handled is done.
    if (modalLoop_) {
        modalLoop_->exit(ModalResult);
    } else {
        HideMonitorWindows();
        hide();
    }
}

void TFrmCutPic::FormMouseDown(QObject*, MouseButton, ShiftState shift, int32_t x, int32_t y) {
    if (shift.Contains(ShiftFlag::ssRight))
        Close();
    // Evaluated even after a Close above; a double-click on the rectangle and one on the
    // bare overlay confirm alike.
    if (HasDragged && shift.Contains(ShiftFlag::ssLeft) && shift.Contains(ShiftFlag::ssDouble) &&
        RectTracker->Width() > 0 && RectTracker->Height() > 0)
        ConfirmSelection();
    DownX = x;
    DownY = y;
}

void TFrmCutPic::FormMouseMove(QObject*, ShiftState shift, int32_t x, int32_t y) {
    ApplyCursor(*this, CursorShape::crCross);
    if (!shift.Contains(ShiftFlag::ssLeft))
        return;
    HasDragged = true;
    // One bounds change per property, in the order Left, Width, Top, Height; no minimum
    // size here, so the band may be 0 wide or high.
    if (x > DownX) {
        RectTracker->SetLeft(DownX);
        RectTracker->SetWidth(x - DownX);
    } else {
        RectTracker->SetLeft(x);
        RectTracker->SetWidth(DownX - x);
    }
    if (y > DownY) {
        RectTracker->SetTop(DownY);
        RectTracker->SetHeight(y - DownY);
    } else {
        RectTracker->SetTop(y);
        RectTracker->SetHeight(DownY - y);
    }
}

void TFrmCutPic::FormKeyPress(QObject*, char& key) {
    if (key == 27)
        Close();
    if (key == 13 && RectTracker->Width() > 0 && RectTracker->Height() > 0)
        ConfirmSelection();
}

void TFrmCutPic::ConfirmSelection() {
    EncodeDesktopSelection(SelectionInDesktop());
    Close();
}

void TFrmCutPic::EncodeDesktopSelection(const QRect& desktop) {
    const DesktopLayout::Crop crop = layout_.PlanCrop(desktop);
    if (crop.pieces.empty() || crop.IsPlain()) {
        // Inside one monitor (or nowhere: the crop then fails as an empty one).
        const QRect pixels = crop.pieces.empty() ? QRect() : crop.pieces.front().source;
        EncodeSelection(pixels.left(), pixels.top(), pixels.left() + pixels.width(),
                        pixels.top() + pixels.height());
        return;
    }
    ImageBase64 = EncodeCropPayload(*ScreenData, crop);
}

QRect TFrmCutPic::SelectionInDesktop() const {
    const QRect bounds(RectTracker->Left(), RectTracker->Top(), RectTracker->Width(),
                       RectTracker->Height());
    if (layout_.IsEmpty())
        return bounds;
    // A band dragged past the desktop's edge is cut to it.
    return bounds.intersected(layout_.Bounds());
}

void TFrmCutPic::EncodeSelection(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    ImageBase64 = EncodeSelectionPayload(*ScreenData, left, top, right, bottom);
}

QRect TFrmCutPic::SelectionInPixels() const {
    if (layout_.IsEmpty())
        return {};
    const DesktopLayout::Crop crop = layout_.PlanCrop(SelectionInDesktop());
    if (crop.IsPlain())
        return crop.pieces.front().source;
    return crop.pieces.empty() ? QRect(0, 0, 0, 0) : QRect();
}

QPoint TFrmCutPic::DesktopPointOf(const QWidget& window, int monitor, QPointF local) const {
    QPointF p = local;
    if (monitor >= 0 && monitor < int(layout_.monitors.size())) {
        // A window whose size is not its screen's (GNOME's physical layout: Qt's screen is
        // in pixels, the window in the monitor's scaled units) covers the monitor all the
        // same.
        const QSize logical = layout_.monitors[size_t(monitor)].logical.size();
        if (!window.size().isEmpty() && window.size() != logical)
            local = QPointF(local.x() * logical.width() / window.width(),
                            local.y() * logical.height() / window.height());
        p = layout_.FromWindowPoint(monitor, local);
    }
    // The pointer may sit between two units when the desktop scales the interface; the unit
    // under it is the one it lies in.
    return {static_cast<int>(std::floor(p.x())), static_cast<int>(std::floor(p.y()))};
}

void TFrmCutPic::BeginBandAt(QPoint desktop) {
    if (layout_.monitors.size() < 2)
        return; // one monitor: the handles keep the size chosen at the start
    const int monitor = layout_.MonitorAt(desktop);
    if (monitor >= 0)
        RectTracker->SizeHandlesFor(layout_.monitors[size_t(monitor)].pixels.width());
}

QRect TFrmCutPic::TrackerOn(int monitor) const {
    if (RectTracker->Width() <= 0 || RectTracker->Height() <= 0 || monitor < 0 ||
        monitor >= int(layout_.monitors.size()))
        return {};
    return RectTracker->geometry().translated(-layout_.MonitorRect(monitor).topLeft());
}

void TFrmCutPic::RepaintTracker(const QRect& before, const QRect& after) {
    for (const auto& window : monitorWindows_) {
        const QRect monitor = layout_.MonitorRect(window->Monitor());
        if (window->size() != monitor.size()) {
            window->update(); // a window in other units than its monitor's
            continue;
        }
        const QPoint corner = monitor.topLeft();
        window->update(QRegion(before.translated(-corner)).united(after.translated(-corner)));
    }
}

void TFrmCutPic::MonitorMousePress(MonitorOverlay& window, const QMouseEvent& event,
                                   bool doubleClick) {
    const QPoint p = DesktopPointOf(window, window.Monitor(), event.position());
    const QPoint onTracker = p - RectTracker->pos();
    const bool hasArea = RectTracker->Width() > 0 && RectTracker->Height() > 0;
    const ShiftState shift = ShiftStateOf(event, doubleClick);
    const MouseButton button = MouseButtonOf(event);
    RunHandler([&] {
        if (hasArea && RectTracker->HitTest(onTracker.x(), onTracker.y()) != TTrackerZone::tzNone) {
            if (doubleClick) {
                RectTracker->DoubleClickAt(button, shift, onTracker);
                return;
            }
            if (event.button() == Qt::LeftButton)
                trackerPressWindow_ = &window;
            RectTracker->MouseDownAt(button, shift, onTracker);
            return;
        }
        if (event.button() == Qt::LeftButton && !doubleClick)
            BeginBandAt(p);
        FormMouseDown(this, button, shift, p.x(), p.y());
    });
}

void TFrmCutPic::MonitorMouseMove(MonitorOverlay& window, const QMouseEvent& event) {
    const QPoint p = DesktopPointOf(window, window.Monitor(), event.position());
    const QPoint onTracker = p - RectTracker->pos();
    RunHandler([&] {
        if (trackerPressWindow_ == &window) {
            // The rectangle has the mouse; the cursor it chooses shows on the window the
            // pointer left it on.
            ApplyCursor(window, RectTracker->MouseMoveAt(onTracker));
            return;
        }
        const bool overTracker =
            RectTracker->Width() > 0 && RectTracker->Height() > 0 &&
            RectTracker->HitTest(onTracker.x(), onTracker.y()) != TTrackerZone::tzNone;
        if (overTracker && !(event.buttons() & Qt::LeftButton)) {
            ApplyCursor(window, RectTracker->MouseMoveAt(onTracker));
            return;
        }
        FormMouseMove(this, ShiftStateOf(event, false), p.x(), p.y());
        ApplyCursor(window, CursorShape::crCross);
    });
}

void TFrmCutPic::MonitorMouseRelease(MonitorOverlay& window, const QMouseEvent& event) {
    if (event.button() != Qt::LeftButton || trackerPressWindow_ != &window)
        return;
    trackerPressWindow_ = nullptr;
    RectTracker->MouseUpAt(MouseButton::mbLeft);
}

void TFrmCutPic::MonitorKeyPress(QKeyEvent& event) {
    keyPressEvent(&event);
}

void TFrmCutPic::paintEvent(QPaintEvent*) {
    QPainter canvas(this);
    const QRect area = rect();
    if (!background_ || background_->isNull()) {
        canvas.fillRect(area, palette().color(QPalette::Button));
        return;
    }
    // One capture pixel on one screen pixel, whatever the scaling of the interface; a
    // portal's picture at another scale than the window's is scaled to it.
    double ratio = devicePixelRatioF();
    if (!layout_.IsEmpty() &&
        layout_.monitors[size_t(layout_.primary)].pixels.size() == background_->size())
        ratio = layout_.monitors[size_t(layout_.primary)].ScaleX();
    background_->setDevicePixelRatio(ratio);
    canvas.setRenderHint(QPainter::SmoothPixmapTransform, ratio != devicePixelRatioF());
    canvas.drawImage(QPointF(0, 0), *background_);
    const QRectF shown(QPointF(0, 0), background_->deviceIndependentSize());
    if (!shown.contains(QRectF(area))) {
        // Only when the screen has grown since the capture: the rest keeps the form's colour.
        QRegion rest = QRegion(area).subtracted(QRegion(shown.toAlignedRect()));
        for (const QRect& r : rest)
            canvas.fillRect(r, palette().color(QPalette::Button));
    }
}

void TFrmCutPic::mousePressEvent(QMouseEvent* event) {
    const QPoint p = DesktopPointOf(*this, layout_.primary, event->position());
    RunHandler([&] {
        if (event->button() == Qt::LeftButton)
            BeginBandAt(p);
        FormMouseDown(this, MouseButtonOf(*event), ShiftStateOf(*event, false), p.x(), p.y());
    });
}

void TFrmCutPic::mouseDoubleClickEvent(QMouseEvent* event) {
    const QPoint p = DesktopPointOf(*this, layout_.primary, event->position());
    RunHandler([&] {
        FormMouseDown(this, MouseButtonOf(*event), ShiftStateOf(*event, true), p.x(), p.y());
    });
}

void TFrmCutPic::mouseMoveEvent(QMouseEvent* event) {
    const QPoint p = DesktopPointOf(*this, layout_.primary, event->position());
    RunHandler([&] { FormMouseMove(this, ShiftStateOf(*event, false), p.x(), p.y()); });
}

void TFrmCutPic::keyPressEvent(QKeyEvent* event) {
    char key = KeyCharOf(*event);
    if (key == 0) {
        QWidget::keyPressEvent(event);
        return;
    }
    RunHandler([&] { FormKeyPress(this, key); });
}

void TFrmCutPic::hideEvent(QHideEvent* event) {
    // Hidden by other means than Close (a window manager's close, for one): the modal show
    // ends all the same. A spontaneous hide (the window system unmapping it) does not.
    if (modalLoop_ && !event->spontaneous()) {
        ModalResult = mrCancel;
        modalLoop_->exit(ModalResult);
    }
    if (!event->spontaneous())
        HideMonitorWindows();
    QWidget::hideEvent(event);
}
