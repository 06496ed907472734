#pragma once

#include <QImage>
#include <QWidget>

#include <utility>

class TFrmCutPic;

// The overlay's window over one monitor other than the primary one, on a desktop of several
// monitors: a borderless window full screen on its monitor that shows that monitor's part of
// the frozen desktop with the part of the selection rectangle that lies on it. It keeps no
// state of the selection: its mouse and key input goes to the overlay (TFrmCutPic), which
// owns it, shows it and hides it together with its own window.
class MonitorOverlay : public QWidget {
public:
    explicit MonitorOverlay(TFrmCutPic& owner);

    // The monitor (an index of the overlay's layout), its part of the capture at the
    // capture's pixels, and its size in logical units.
    void ShowMonitor(int monitor, QImage part, QSize logicalSize);
    int Monitor() const { return monitor_; }
    const QImage& Background() const { return part_; }
    // Hands the part over, leaving none, so that the next show can fill its memory again.
    QImage TakeBackground() { return std::exchange(part_, QImage()); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    TFrmCutPic& owner_;
    int monitor_ = -1;
    QImage part_;
    QSize logicalSize_;
};
