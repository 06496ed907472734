// The overlay on a real X server with real input: a private Xvfb shows a window of known
// pixels, the overlay freezes it, and xdotool drags a rectangle and double-clicks it
// through the XTEST extension, as a user's mouse would.
#include "OverlayTestSupport.h"
#include "capture/BDBitmapData.h"
#include "overlay/DXRectTracker.h"
#include "overlay/FrmCutPic.h"
#include "support/ChildTest.h"
#include "support/ErrorRecorder.h"
#include "support/PayloadPicture.h"
#include "support/TestPattern.h"
#include "support/XvfbServer.h"

#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>
#include <vector>

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 1024;
constexpr int kVariant = 7;

// The "desktop": a frameless window over the whole screen showing the test pattern.
class PatternWindow : public QWidget {
public:
    PatternWindow() : picture_(PatternImage(kWidth, kHeight, kVariant)) {
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        setGeometry(0, 0, kWidth, kHeight);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).drawImage(0, 0, picture_); }

private:
    QImage picture_;
};

// What the X server shows now, read the same way as the capture reads it.
QImage ReadScreen() {
    std::vector<uint8_t> block(size_t{kWidth} * 3 * kHeight);
    BgrTarget target{block.data(), kWidth, kHeight, kWidth * 3};
    if (ScreenGrabber::Current().Grab(0, 0, target) != GrabStatus::Ok)
        return {};
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    for (int y = 0; y < kHeight; ++y) {
        const uint8_t* row = block.data() + size_t(kHeight - 1 - y) * kWidth * 3;
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < kWidth; ++x)
            out[x] = qRgb(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
    }
    return image;
}

// Pixels of `shown` that differ from `expected`, outside `except`.
int64_t DifferingPixels(const QImage& shown, const QImage& expected, QRect except = {}) {
    int64_t differing = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            if (!except.contains(x, y) &&
                (shown.pixel(x, y) & 0xFFFFFF) != (expected.pixel(x, y) & 0xFFFFFF))
                ++differing;
    return differing;
}

bool RunXdotool(const QStringList& arguments) {
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

} // namespace

TEST(OverlayRealInput, DISABLED_Child) {
    // The X11 grabber of this display, as the program uses it.
    ScreenGrabber::SetCurrent(nullptr);
    InitScreenMetrics();
    ASSERT_EQ(ScreenWidth, kWidth);
    ASSERT_EQ(ScreenHeight, kHeight);
    const QImage pattern = PatternImage(kWidth, kHeight, kVariant);

    PatternWindow desktop;
    desktop.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&desktop));
    ASSERT_TRUE(QTest::qWaitFor([&] { return DifferingPixels(ReadScreen(), pattern) == 0; }))
        << "the pattern window did not reach the screen";

    TFrmCutPic form;
    ErrorRecorder errors; // what leaves a handler goes to the program's error display
    bool timedOut = false;
    RunModal(
        form,
        [&] {
            // The pattern window goes away; the overlay still shows it, frozen.
            desktop.hide();
            QTest::qWait(300);
            EXPECT_EQ(DifferingPixels(ReadScreen(), pattern), 0)
                << "the overlay does not show the captured screen";

            ASSERT_TRUE(
                RunXdotool({"mousemove", "300", "200", "mousedown", "1", "mousemove", "250", "150",
                            "mousemove", "150", "80", "mousemove", "100", "50", "mouseup", "1"}));
            ASSERT_TRUE(QTest::qWaitFor([&] {
                return RectTracker->Bounds() == TrackerBounds{100, 50, 200, 150};
            })) << RectTracker->Left()
                << "," << RectTracker->Top() << " " << RectTracker->Width() << "x"
                << RectTracker->Height();
            QTest::qWait(300);

            // The rectangle over the frozen picture: outside it nothing changed; its
            // frame's dots invert the picture and its handles are blue with a black outline.
            const QImage shown = ReadScreen();
            if (const char* path = std::getenv("OCRSNAP_OVERLAY_SCREENSHOT"))
                shown.save(QString::fromLocal8Bit(path));
            EXPECT_EQ(DifferingPixels(shown, pattern, QRect(100, 50, 200, 150)), 0);
            auto rgb = [](QRgb c) {
                return c & 0xFFFFFF;
            };
            EXPECT_EQ(rgb(shown.pixel(121, 53)), rgb(~pattern.pixel(121, 53)));  // a dot
            EXPECT_EQ(rgb(shown.pixel(122, 53)), rgb(pattern.pixel(122, 53)));   // a gap
            EXPECT_EQ(rgb(shown.pixel(200, 120)), rgb(pattern.pixel(200, 120))); // inside
            for (const QPoint corner : {QPoint(100, 50), QPoint(293, 193)}) {
                EXPECT_EQ(rgb(shown.pixel(corner)), 0u);                       // outline
                EXPECT_EQ(rgb(shown.pixel(corner + QPoint(3, 3))), 0x0000FFu); // fill
            }

            // A double-click on the rectangle confirms it.
            ASSERT_TRUE(RunXdotool(
                {"mousemove", "200", "120", "click", "--repeat", "2", "--delay", "80", "1"}));
            EXPECT_TRUE(QTest::qWaitFor([&] { return form.ModalResult != 0; }));
        },
        &timedOut, 30000);
    EXPECT_FALSE(timedOut);
    EXPECT_TRUE(errors.texts.empty());

    std::string error;
    const QImage decoded = DecodePayload(form.ImageBase64, &error);
    ASSERT_FALSE(decoded.isNull()) << error;
    EXPECT_EQ(decoded.size(), QSize(200, 150));
    const double exact = MeanDifference(decoded, pattern, 100, 50);
    EXPECT_LT(exact, 4.0);
    EXPECT_GT(MeanDifference(decoded, pattern, 101, 50), 3 * exact + 4);
    EXPECT_GT(MeanDifference(decoded, pattern, 100, 51), 3 * exact + 4);
}

TEST(OverlayRealInput, DragAndDoubleClickWithAMouseOnARealServer) {
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        << "xdotool is needed (scripts/packages.txt)";
    XvfbServer server(kWidth, kHeight);
    QString output;
    const int code =
        RunChildTest(QStringLiteral("OverlayRealInput.DISABLED_Child"),
                     {QStringLiteral("DISPLAY=") + QString::fromStdString(server.display()),
                      QStringLiteral("QT_QPA_PLATFORM=xcb")},
                     &output);
    EXPECT_EQ(code, 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}
