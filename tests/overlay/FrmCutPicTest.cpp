// The capture overlay in its modal show, driven by mouse and key events through Qt's
// window-system path, with a screen of known pixels served by a fake grabber.
#define QTEST_QPA_MOUSE_HANDLING
#include "overlay/FrmCutPic.h"

#include "OverlayTestSupport.h"
#include "capture/BDBitmapData.h"
#include "capture/SelectionEncoder.h"
#include "overlay/DXRectTracker.h"
#include "support/ChildTest.h"
#include "support/ErrorRecorder.h"
#include "support/PayloadPicture.h"
#include "support/TestPattern.h"
#include "support/XvfbServer.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

class OverlayTest : public testing::Test {
protected:
    void SetUp() override {
        const QScreen* screen = QGuiApplication::primaryScreen();
        ASSERT_NE(screen, nullptr);
        const double ratio = screen->devicePixelRatio();
        screenPixels_ = QSize(static_cast<int>(std::lround(screen->geometry().width() * ratio)),
                              static_cast<int>(std::lround(screen->geometry().height() * ratio)));
        UseGrabber(screenPixels_);
        form_ = std::make_unique<TFrmCutPic>();
        HasDragged = false;
        DownX = 0;
        DownY = 0;
    }

    void TearDown() override {
        form_.reset();
        ScreenGrabber::SetCurrent(std::move(previous_));
    }

    void UseGrabber(QSize size) {
        auto fake = PatternScreen(size.width(), size.height());
        fake->onGrab = [this] {
            formVisibleAtGrab_ = form_ && form_->isVisible();
        };
        grabber_ = fake.get();
        auto replaced = ScreenGrabber::SetCurrent(std::move(fake));
        if (!previous_)
            previous_ = std::move(replaced);
        InitScreenMetrics();
    }

    // Positions are the overlay's client coordinates.
    void Press(QPoint p, Qt::MouseButton b = Qt::LeftButton) {
        QTest::mousePress(form_.get(), b, {}, p);
    }
    void Release(QPoint p, Qt::MouseButton b = Qt::LeftButton) {
        QTest::mouseRelease(form_.get(), b, {}, p);
    }
    void Move(QPoint p) { QTest::mouseMove(form_.get(), p); }
    void Drag(QPoint from, QPoint to) {
        Press(from);
        Move((from + to) / 2);
        Move(to);
        Release(to);
    }
    void DoubleClick(QPoint p) { QTest::mouseDClick(form_.get(), Qt::LeftButton, {}, p); }
    void Key(Qt::Key key) { QTest::keyClick(form_.get(), key); }

    TrackerBounds Rect() const { return RectTracker->Bounds(); }
    bool CloseRequested() const { return form_->ModalResult != 0; }

    // The confirmed payload as a picture, checked against the screen that was captured.
    void ExpectPayloadOf(QRect pixels) {
        std::string error;
        const QImage decoded = DecodePayload(form_->ImageBase64, &error);
        ASSERT_FALSE(decoded.isNull()) << error;
        EXPECT_EQ(decoded.size(), pixels.size());
        const int lastGrab = grabber_->Grabs() - 1; // the pattern's variant on the screen
        const QImage screen = PatternImage(screenPixels_.width(), screenPixels_.height(), lastGrab);
        const double exact = MeanDifference(decoded, screen, pixels.left(), pixels.top());
        EXPECT_LT(exact, 4.0) << "the payload does not show the captured pixels";
        // One pixel off in either direction is clearly worse: the crop is exact.
        EXPECT_GT(MeanDifference(decoded, screen, pixels.left() + 1, pixels.top()), 3 * exact + 4);
        EXPECT_GT(MeanDifference(decoded, screen, pixels.left(), pixels.top() + 1), 3 * exact + 4);
    }

    QSize screenPixels_;
    FakeScreen* grabber_ = nullptr;
    bool formVisibleAtGrab_ = false;
    std::unique_ptr<ScreenGrabber> previous_;
    std::unique_ptr<TFrmCutPic> form_;
    // What leaves a handler goes to the program's error display.
    ErrorRecorder errors_;
};

} // namespace

TEST_F(OverlayTest, DragInEitherDirectionGivesTheSameRectangle) {
    const std::pair<QPoint, QPoint> drags[] = {{{300, 200}, {100, 50}}, {{100, 50}, {300, 200}}};
    for (const auto& [from, to] : drags) {
        SCOPED_TRACE(testing::Message()
                     << from.x() << "," << from.y() << " to " << to.x() << "," << to.y());
        TrackerBounds drawn;
        bool timedOut = false;
        const int result = RunModal(
            *form_,
            [&] {
                Drag(from, to);
                drawn = Rect();
                EXPECT_FALSE(CloseRequested());
                Key(Qt::Key_Escape);
            },
            &timedOut);
        EXPECT_FALSE(timedOut);
        EXPECT_EQ(result, TFrmCutPic::mrCancel);
        EXPECT_EQ(drawn, (TrackerBounds{100, 50, 200, 150}));
        EXPECT_TRUE(HasDragged);
        EXPECT_TRUE(form_->ImageBase64.empty());
        EXPECT_FALSE(form_->isVisible());
    }
}

TEST_F(OverlayTest, EnterConfirmsTheRectangleAsThePixelsUnderIt) {
    RunModal(*form_, [&] {
        Drag({10, 20}, {40, 60});
        EXPECT_EQ(Rect(), (TrackerBounds{10, 20, 30, 40}));
        Key(Qt::Key_Return);
        EXPECT_TRUE(CloseRequested());
    });
    ASSERT_FALSE(form_->ImageBase64.empty());
    ExpectPayloadOf(QRect(10, 20, 30, 40));
    EXPECT_TRUE(errors_.texts.empty());
}

TEST_F(OverlayTest, OnOneMonitorThePayloadIsThePlainCropOfTheCapture) {
    RunModal(*form_, [&] {
        Drag({10, 20}, {40, 60});
        Key(Qt::Key_Return);
    });
    // One monitor, no window of another, and the bytes of the crop straight from the capture.
    EXPECT_EQ(form_->Layout().monitors.size(), 1u);
    EXPECT_TRUE(form_->MonitorWindows().empty());
    EXPECT_EQ(form_->ImageBase64, EncodeSelectionPayload(*ScreenData, 10, 20, 40, 60));
}

TEST_F(OverlayTest, RectangleWithoutAreaCannotBeConfirmed) {
    RunModal(*form_, [&] {
        Drag({200, 100}, {200, 180}); // ends at its starting column
        EXPECT_EQ(Rect(), (TrackerBounds{200, 100, 0, 80}));
        Key(Qt::Key_Return);
        DoubleClick({200, 140});
        DoubleClick({500, 400});
        EXPECT_FALSE(CloseRequested());
        EXPECT_TRUE(form_->isVisible());
        Key(Qt::Key_Escape);
    });
    EXPECT_TRUE(form_->ImageBase64.empty());
}

TEST_F(OverlayTest, EnterBeforeAnyDragInTheShowDoesNothing) {
    RunModal(*form_, [&] {
        Drag({100, 100}, {160, 150});
        Key(Qt::Key_Enter);
    });
    ASSERT_FALSE(form_->ImageBase64.empty());
    // The next show starts without a rectangle, although a drag has happened before.
    RunModal(*form_, [&] {
        EXPECT_TRUE(form_->ImageBase64.empty());
        EXPECT_EQ(Rect().Width, 0);
        EXPECT_EQ(Rect().Height, 0);
        Key(Qt::Key_Return);
        DoubleClick({130, 120});
        EXPECT_FALSE(CloseRequested());
        Key(Qt::Key_Escape);
    });
    EXPECT_TRUE(form_->ImageBase64.empty());
}

TEST_F(OverlayTest, DoubleClickConfirmsOnTheRectangleAndOnTheBareOverlay) {
    struct Case {
        const char* where;
        QPoint at;
        bool onRectangle;
    };
    const Case cases[] = {{"on the rectangle", {200, 175}, true},
                          {"on the bare overlay", {600, 450}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        RunModal(*form_, [&] {
            Drag({100, 100}, {300, 250});
            DoubleClick(c.at);
            EXPECT_TRUE(CloseRequested());
        });
        ExpectPayloadOf(QRect(100, 100, 200, 150));
        // The last press is kept in the coordinates of the widget that got it.
        if (c.onRectangle) {
            EXPECT_EQ(DownX, 100);
            EXPECT_EQ(DownY, 75);
        } else {
            EXPECT_EQ(DownX, 600);
            EXPECT_EQ(DownY, 450);
        }
    }
}

TEST_F(OverlayTest, DoubleClickNeedsARubberBandDragInTheProgram) {
    // A rectangle put there directly, with no drag ever: the double-click does nothing,
    // Enter has no such condition.
    RunModal(*form_, [&] {
        RectTracker->SetBounds(50, 60, 70, 80);
        DoubleClick({80, 90});
        EXPECT_FALSE(CloseRequested());
        Key(Qt::Key_Return);
    });
    EXPECT_FALSE(HasDragged);
    ExpectPayloadOf(QRect(50, 60, 70, 80));
}

TEST_F(OverlayTest, RightPressAndEscCancel) {
    struct Case {
        const char* what;
        std::function<void()> cancel;
    };
    const Case cases[] = {
        {"right press on the rectangle",
         [this] {
             Press({150, 150}, Qt::RightButton);
             EXPECT_TRUE(CloseRequested());
             Release({150, 150}, Qt::RightButton);
         }},
        {"right press on the bare overlay",
         [this] {
             Press({500, 400}, Qt::RightButton);
             EXPECT_TRUE(CloseRequested());
             Release({500, 400}, Qt::RightButton);
         }},
        {"Esc",
         [this] {
             Key(Qt::Key_Escape);
             EXPECT_TRUE(CloseRequested());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool timedOut = false;
        const int result = RunModal(
            *form_,
            [&] {
                Drag({100, 100}, {300, 250});
                c.cancel();
            },
            &timedOut);
        EXPECT_FALSE(timedOut);
        EXPECT_EQ(result, TFrmCutPic::mrCancel);
        EXPECT_TRUE(form_->ImageBase64.empty());
        EXPECT_FALSE(form_->isVisible());
    }
}

TEST_F(OverlayTest, EachShowCapturesBeforeItIsVisibleAndPaintsTheNewPicture) {
    for (int show = 0; show < 2; ++show) {
        SCOPED_TRACE(show);
        RunModal(*form_, [&] {
            EXPECT_TRUE(form_->ImageBase64.empty());
            EXPECT_EQ(Rect().Width, 0);
            EXPECT_EQ(Rect().Height, 0);
            // The window shows this show's capture one to one.
            const QImage shown = form_->grab().toImage();
            const QImage screen = PatternImage(screenPixels_.width(), screenPixels_.height(), show);
            for (const QPoint p : {QPoint(0, 0), QPoint(123, 45), QPoint(640, 512),
                                   QPoint(screen.width() - 1, screen.height() - 1)}) {
                EXPECT_EQ(shown.pixel(p) & 0xFFFFFF, screen.pixel(p) & 0xFFFFFF)
                    << p.x() << "," << p.y();
            }
            Drag({10, 10}, {20 + 10 * show, 20});
            Key(Qt::Key_Return);
        });
        EXPECT_EQ(grabber_->Grabs(), show + 1);
        EXPECT_FALSE(formVisibleAtGrab_);
        ASSERT_NE(form_->Background(), nullptr);
        // Every pixel is this show's, also where the second show refills the first's picture.
        EXPECT_EQ(form_->Background()->convertToFormat(QImage::Format_RGB32),
                  PatternImage(screenPixels_.width(), screenPixels_.height(), show)
                      .convertToFormat(QImage::Format_RGB32));
        ExpectPayloadOf(QRect(10, 10, 10 + 10 * show, 10));
    }
}

TEST_F(OverlayTest, PressOnTheRectangleKeepsRelativeCoordinatesUntilTheNextPress) {
    RunModal(*form_, [&] {
        Drag({100, 100}, {300, 250});
        Press({150, 130});
        EXPECT_EQ(DownX, 50);
        EXPECT_EQ(DownY, 30);
        Release({150, 130});
        // A new band on the bare overlay starts from its own press.
        Drag({400, 300}, {450, 380});
        EXPECT_EQ(Rect(), (TrackerBounds{400, 300, 50, 80}));
        Key(Qt::Key_Escape);
    });
}

TEST_F(OverlayTest, DragsThatBeginOnTheRectangleBelongToTheTracker) {
    RunModal(*form_, [&] {
        RectTracker->SetBounds(100, 100, 200, 150);
        Drag({200, 175}, {250, 200}); // inside: the tracker moves it
        EXPECT_EQ(Rect(), (TrackerBounds{150, 125, 200, 150}));
        EXPECT_FALSE(HasDragged); // none of the moves reached the overlay
        // A band drawn across the rectangle stays with the overlay.
        Drag({50, 50}, {200, 200});
        EXPECT_EQ(Rect(), (TrackerBounds{50, 50, 150, 150}));
        EXPECT_TRUE(HasDragged);
        Key(Qt::Key_Escape);
    });
}

TEST_F(OverlayTest, MovesShowTheCrossCursor) {
    RunModal(*form_, [&] {
        EXPECT_FALSE(form_->testAttribute(Qt::WA_SetCursor));
        Move({400, 300});
        EXPECT_EQ(form_->cursor().shape(), Qt::CrossCursor);
        EXPECT_FALSE(HasDragged); // no button, no band
        EXPECT_EQ(Rect().Width, 0);
        Key(Qt::Key_Escape);
    });
}

TEST_F(OverlayTest, ClosingDuringATrackerDragEndsTheDrag) {
    RunModal(*form_, [&] {
        Drag({100, 100}, {300, 250});
        Press({200, 175});
        ASSERT_TRUE(RectTracker->Tracking);
        Key(Qt::Key_Escape);
    });
    // The release never reached the tracker: the window went away while the button was held.
    EXPECT_FALSE(RectTracker->Tracking);
    EXPECT_EQ(RectTracker->GrabZone, TTrackerZone::tzNone);
    Release({200, 175});
}

TEST_F(OverlayTest, CodecFailureIsReportedAndTheOverlayStaysUp) {
    // No screen to read: the capture stays empty, and cropping from it fails.
    UseGrabber(QSize(0, 0));
    RunModal(*form_, [&] {
        Drag({100, 100}, {200, 200});
        Key(Qt::Key_Return);
        EXPECT_FALSE(CloseRequested());
        EXPECT_TRUE(form_->isVisible());
        Key(Qt::Key_Escape);
    });
    // Shown like an error of the main window: titled with the program's name, and with a
    // period after a message that ends in a letter.
    ASSERT_EQ(errors_.texts.size(), 1);
    EXPECT_TRUE(errors_.texts[0].endsWith("capture.")) << errors_.texts[0].toStdString();
    EXPECT_EQ(errors_.titles[0], QCoreApplication::applicationName());
    EXPECT_TRUE(form_->ImageBase64.empty());
}

// With the interface scaled by 2, a rectangle drawn in widget units crops the screen
// pixels that it covers. Run by ScaledInterface below in a child process.
TEST_F(OverlayTest, DISABLED_ScaledChild) {
    ASSERT_DOUBLE_EQ(form_->devicePixelRatioF(), 2.0);
    ASSERT_EQ(screenPixels_, QSize(1280, 1024));
    EXPECT_EQ(form_->size(), QSize(640, 512));
    RunModal(*form_, [&] {
        // The background covers the window one capture pixel to one screen pixel.
        const QImage shown = form_->grab().toImage();
        EXPECT_EQ(shown.size(), QSize(1280, 1024));
        const QImage screen = PatternImage(1280, 1024, 0);
        for (const QPoint p : {QPoint(0, 0), QPoint(101, 81), QPoint(1279, 1023)})
            EXPECT_EQ(shown.pixel(p) & 0xFFFFFF, screen.pixel(p) & 0xFFFFFF);
        Drag({150, 100}, {50, 40});
        EXPECT_EQ(Rect(), (TrackerBounds{50, 40, 100, 60}));
        EXPECT_EQ(form_->SelectionInPixels(), QRect(100, 80, 200, 120));
        Key(Qt::Key_Return);
    });
    ExpectPayloadOf(QRect(100, 80, 200, 120));
}

TEST(OverlayScaling, ScaledInterfaceCropsThePixelsUnderTheRectangle) {
    XvfbServer server(1280, 1024);
    QString output;
    const int code =
        RunChildTest(QStringLiteral("OverlayTest.DISABLED_ScaledChild"),
                     {QStringLiteral("DISPLAY=") + QString::fromStdString(server.display()),
                      QStringLiteral("QT_SCALE_FACTOR=2"), QStringLiteral("QT_QPA_PLATFORM=xcb")},
                     &output);
    EXPECT_EQ(code, 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}
