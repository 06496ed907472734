#pragma once

// Helpers of the overlay tests: a screen of known pixels, a grabber that serves it, the
// decoding of a payload, and the running of a modal show with a script.

#include "capture/ScreenGrabber.h"
#include "overlay/TrackerGeometry.h"

#include <QImage>
#include <QPointer>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

class QWidget;
class TFrmCutPic;

// The test screen: a smooth colour gradient (red grows to the right, blue downwards)
// with a texture of 4 x 4 cells that only changes the brightness. The texture makes a
// crop that is off by one pixel differ clearly; the gradient tells red from blue.
struct Rgb {
    int r, g, b;
};
Rgb PatternPixel(int32_t x, int32_t y, int32_t width, int32_t height, int variant = 0);
QImage PatternImage(int32_t width, int32_t height, int variant = 0);

// Serves the pattern as the primary screen. Each grab serves the next variant, so every
// show of the overlay gets a different picture. Remembers whether `watched` was visible
// when the screen was read.
class FakeScreenGrabber : public ScreenGrabber {
public:
    FakeScreenGrabber(int32_t width, int32_t height) : width_(width), height_(height) {}

    ScreenSize PrimaryScreenSize() override { return {width_, height_}; }
    GrabStatus Grab(int32_t x, int32_t y, const BgrTarget& target) override;

    QPointer<QWidget> watched;
    int grabs = 0;
    bool watchedVisibleAtGrab = false;
    int lastVariant = -1;

private:
    int32_t width_, height_;
};

// Base64 text (CR LF line breaks allowed) -> JPEG file -> RGB888 picture, by libjpeg.
// A null image when either step fails; `error` then tells why.
QImage DecodePayload(const std::string& base64, std::string* error = nullptr);

// Mean absolute difference per channel between `decoded` and the rectangle of `source`
// at (left, top) of the same size.
double MeanDifference(const QImage& decoded, const QImage& source, int left, int top);

// Shows the overlay modally and runs `script` inside the modal loop once the window is
// exposed. If the show has not ended after `timeoutMs`, it is closed and `timedOut` is
// set. Returns ShowModal's result.
int RunModal(TFrmCutPic& form, const std::function<void()>& script, bool* timedOut = nullptr,
             int timeoutMs = 15000);

// Runs one disabled test of this program in a child process with extra environment
// variables ("NAME=value"), and returns its exit code; the child's output goes to
// `output`.
int RunChildTest(const QString& testName, const QStringList& environment, QString* output);

// Readable values in test failures.
inline void PrintTo(const TrackerBounds& b, std::ostream* os) {
    *os << "{" << b.Left << ", " << b.Top << ", " << b.Width << " x " << b.Height << "}";
}
inline void PrintTo(const TrackerRect& r, std::ostream* os) {
    *os << "(" << r.Left << ", " << r.Top << ", " << r.Right << ", " << r.Bottom << ")";
}
inline void PrintTo(const Dot& d, std::ostream* os) {
    *os << "dot " << d.X << "," << d.Y;
}
inline void PrintTo(TTrackerZone zone, std::ostream* os) {
    *os << "zone " << int(zone);
}
