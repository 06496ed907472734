#pragma once

#include "overlay/ShiftState.h"

#include <QRect>
#include <QWidget>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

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
// show captures the primary screen before the window appears and paints that picture as
// the background, so the desktop looks frozen. A left drag draws the rectangle, whose
// handles then move and resize it; a double-click or Enter confirms it into ImageBase64,
// a right press or Esc closes with ImageBase64 empty.
//
// The overlay's client coordinates are those of its widget. Where the desktop scales the
// interface (a device pixel ratio above 1), the confirmed rectangle is turned into
// capture pixels before cropping, so the payload holds exactly the pixels that the user
// saw inside the rectangle.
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
    void FormMouseDown(QObject* sender, MouseButton button, ShiftState shift, int32_t x,
                       int32_t y);
    void FormMouseMove(QObject* sender, ShiftState shift, int32_t x, int32_t y);
    void FormKeyPress(QObject* sender, char& key);

    // Crops (left, top)-(right, bottom) of the capture, in capture pixels with right and
    // bottom exclusive, and stores its payload in ImageBase64. Throws CodecError when the
    // codec fails; ImageBase64 is then unchanged.
    void EncodeSelection(int32_t left, int32_t top, int32_t right, int32_t bottom);

    // The rectangle's bounds turned into capture pixels, as EncodeSelection takes them.
    QRect SelectionInPixels() const;
    // The background painted now (null before the first show).
    const QImage* Background() const { return background_.get(); }

    std::string ImageBase64;
    int ModalResult = 0;

    // Reports an exception that left one of the handlers; the overlay stays up. The default
    // shows the message in an error box titled with the application's name.
    std::function<void(const std::exception&)> OnException;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // Runs a handler the way the event loop would: an exception stops the handler and is
    // reported, and the loop goes on.
    void Guarded(const std::function<void()>& handler);
    void ReportException(const std::exception& error);
    void ConfirmSelection();

    std::unique_ptr<QImage> background_;
    QEventLoop* modalLoop_ = nullptr;
};
