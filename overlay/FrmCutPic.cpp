#include "overlay/FrmCutPic.h"

#include "capture/BDBitmapData.h"
#include "capture/GrabberChoice.h"
#include "capture/SelectionEncoder.h"
#include "overlay/DXRectTracker.h"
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
#include <cmath>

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
    ScreenData = std::make_unique<TBDBitmapData>("");
}

void TFrmCutPic::FormShow(QObject*) {
    ImageBase64.clear();
    RectTracker->SetWidth(0);
    RectTracker->SetHeight(0);
    // The window is not visible yet, so the overlay is never in its own picture. A failed
    // capture is not reported: the background then shows whatever the buffer holds.
    ScreenData->CaptureScreen(-1, -1, -1, -1);
    auto picture = std::make_unique<QImage>();
    ScreenData->SaveToBitmap(picture.get());
    if (!picture->isNull()) {
        // Converted once to the window's own format, so each repaint is a plain copy.
        *picture = picture->convertToFormat(QImage::Format_RGB32);
    }
    background_ = std::move(picture); // the previous picture goes once this one is in place
    update();
}

int TFrmCutPic::ShowModal() {
    ModalResult = 0;
    FormShow(this);
    setWindowModality(Qt::ApplicationModal);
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
    hide();
    return ModalResult;
}

void TFrmCutPic::Close() {
    ModalResult = mrCancel;
    // The loop notices the request once the event being handled is done.
    if (modalLoop_)
        modalLoop_->exit(ModalResult);
    else
        hide();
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
    const QRect pixels = SelectionInPixels();
    EncodeSelection(pixels.left(), pixels.top(), pixels.left() + pixels.width(),
                    pixels.top() + pixels.height());
    Close();
}

void TFrmCutPic::EncodeSelection(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    ImageBase64 = EncodeSelectionPayload(*ScreenData, left, top, right, bottom);
}

QRect TFrmCutPic::SelectionInPixels() const {
    // Widget unit x covers the pixels from x * ratio up to (x + 1) * ratio, the way the
    // background is drawn, so the rectangle's edges map to pixel edges by the same factor.
    const double ratio = devicePixelRatioF();
    auto toPixels = [ratio](int32_t v) {
        return static_cast<int32_t>(std::lround(v * ratio));
    };
    int32_t left = toPixels(RectTracker->Left());
    int32_t top = toPixels(RectTracker->Top());
    int32_t right = toPixels(RectTracker->Left() + RectTracker->Width());
    int32_t bottom = toPixels(RectTracker->Top() + RectTracker->Height());
    // Rounding at a fractional ratio, or a band dragged past the window's edge, must not
    // reach outside the capture.
    const int32_t width = ScreenData ? ScreenData->Width : 0;
    const int32_t height = ScreenData ? ScreenData->Height : 0;
    left = std::clamp(left, 0, width);
    right = std::clamp(right, 0, width);
    top = std::clamp(top, 0, height);
    bottom = std::clamp(bottom, 0, height);
    return QRect(left, top, std::max(0, right - left), std::max(0, bottom - top));
}

void TFrmCutPic::paintEvent(QPaintEvent*) {
    QPainter canvas(this);
    const QRect area = rect();
    if (!background_ || background_->isNull()) {
        canvas.fillRect(area, palette().color(QPalette::Button));
        return;
    }
    // One capture pixel on one screen pixel, whatever the scaling of the interface.
    background_->setDevicePixelRatio(devicePixelRatioF());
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
    const QPoint p = MousePointOf(*event);
    RunHandler([&] {
        FormMouseDown(this, MouseButtonOf(*event), ShiftStateOf(*event, false), p.x(), p.y());
    });
}

void TFrmCutPic::mouseDoubleClickEvent(QMouseEvent* event) {
    const QPoint p = MousePointOf(*event);
    RunHandler([&] {
        FormMouseDown(this, MouseButtonOf(*event), ShiftStateOf(*event, true), p.x(), p.y());
    });
}

void TFrmCutPic::mouseMoveEvent(QMouseEvent* event) {
    const QPoint p = MousePointOf(*event);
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
    QWidget::hideEvent(event);
}
