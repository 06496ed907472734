#pragma once

#include "capture/DesktopLayout.h"
#include "overlay/ShiftState.h"

#include <QRect>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class MonitorOverlay;
class QEventLoop;
class QImage;
class TBDBitmapData;
class TDXRectTracker;

// The frozen desktop picture, made by the overlay's creation and kept to the end.
extern std::unique_ptr<TBDBitmapData> ScreenData;
// The selection rectangle: a child of the overlay, released with it.
extern TDXRectTracker* RectTracker;
// The last press that reached FormMouseDown, in the coordinates of the widget pressed: the
// overlay's client area, or relative to the rectangle for a press on the rectangle.
extern int32_t DownX;
extern int32_t DownY;
// A rubber-band drag has happened; set by the first one and never reset.
extern bool HasDragged;

// The full-screen overlay on which the user marks the region to recognise. Each modal
// show captures the desktop before the window appears and paints that picture as the
// background, so the desktop looks frozen. A left drag draws the rectangle, whose
// handles then move and resize it; a double-click or Enter confirms it into ImageBase64,
// a right press or Esc closes with ImageBase64 empty.
//
// This window covers the primary monitor; on a desktop of several monitors each other
// monitor gets a window of its own (MonitorOverlay), shown and closed with this one, that
// shows its part of the frozen desktop and hands its input here. There is one rectangle, in
// desktop coordinates (see DesktopLayout.h): this window's client coordinates, running on
// over the other monitors. Points come from where the pointer is on the desktop, not from
// the window that has the mouse, so a drag may go from one monitor to another of another
// scale. The handles are sized for the monitor on which the last rubber band began.
//
// Where the desktop scales the interface (a device pixel ratio above 1), the confirmed
// rectangle is turned into capture pixels before cropping, so the payload holds exactly
// the pixels that the user saw inside the rectangle: a rectangle inside one monitor at that
// monitor's pixels in the capture, one across monitors of different scales put together at
// the largest of them.
class TFrmCutPic : public QWidget {
public:
    static constexpr int mrCancel = 2;

    // A frameless top-level window over the primary screen, owned by `owner` (deleted with
    // it). Runs FormCreate.
    explicit TFrmCutPic(QWidget* owner = nullptr);
    ~TFrmCutPic() override;

    // Runs FormShow (the capture, before the window is visible), shows the window and runs
    // a modal loop until Close. Returns the modal result, always mrCancel: ImageBase64
    // alone tells a confirmation from a cancel.
    int ShowModal();
    // Ends the modal show once the current event handler has returned; what the handler
    // does after Close still runs. Outside a modal show it hides the window.
    void Close();

    void FormCreate(QObject* sender);
    void FormShow(QObject* sender);
    void FormMouseDown(QObject* sender, MouseButton button, ShiftState shift, int32_t x, int32_t y);
    void FormMouseMove(QObject* sender, ShiftState shift, int32_t x, int32_t y);
    void FormKeyPress(QObject* sender, char& key);

    // Crops (left, top)-(right, bottom) of the capture, in capture pixels with right and
    // bottom exclusive, and stores its payload in ImageBase64. Throws CodecError when the
    // codec fails; ImageBase64 is then unchanged.
    void EncodeSelection(int32_t left, int32_t top, int32_t right, int32_t bottom);

    // The rectangle's bounds turned into capture pixels, as EncodeSelection takes them, for
    // a rectangle inside one monitor; empty for one across monitors.
    QRect SelectionInPixels() const;
    // The rectangle's bounds in desktop coordinates, cut to the desktop.
    QRect SelectionInDesktop() const;
    // Encodes a rectangle in desktop coordinates of the last capture into ImageBase64: inside
    // one monitor through EncodeSelection, across monitors put together at the largest of
    // their scales. Throws CodecError as EncodeSelection does.
    void EncodeDesktopSelection(const QRect& desktop);
    // The background painted now (null before the first show).
    const QImage* Background() const { return background_.get(); }
    // The desktop of the last capture: its monitors, and where they lie in ScreenData.
    const DesktopLayout& Layout() const { return layout_; }
    // The windows over the other monitors (none on a desktop of one monitor).
    std::vector<MonitorOverlay*> MonitorWindows() const;

    // For the windows over the other monitors: the rectangle's bounds in the logical units
    // of `monitor`, with its corner at (0, 0), and their input, handed here.
    QRect TrackerOn(int monitor) const;
    void MonitorMousePress(MonitorOverlay& window, const QMouseEvent& event, bool doubleClick);
    void MonitorMouseMove(MonitorOverlay& window, const QMouseEvent& event);
    void MonitorMouseRelease(MonitorOverlay& window, const QMouseEvent& event);
    void MonitorKeyPress(QKeyEvent& event);

    std::string ImageBase64;
    int ModalResult = 0;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void ConfirmSelection();
    // The windows of the other monitors for the layout of the last capture.
    void PrepareMonitorWindows();
    void ShowMonitorWindows();
    void HideMonitorWindows();
    // A point of `window`, the window over `monitor`, as a desktop point.
    QPoint DesktopPointOf(const QWidget& window, int monitor, QPointF local) const;
    // A left press on the bare overlay begins a rubber band: the handles take the size for
    // that monitor.
    void BeginBandAt(QPoint desktop);
    void RepaintTracker(const QRect& before, const QRect& after);

    std::unique_ptr<QImage> background_;
    QEventLoop* modalLoop_ = nullptr;
    DesktopLayout layout_;
    std::vector<std::unique_ptr<MonitorOverlay>> monitorWindows_;
    // The window over another monitor on which the left button went down on the rectangle:
    // its moves and the release go to the tracker.
    MonitorOverlay* trackerPressWindow_ = nullptr;
};
