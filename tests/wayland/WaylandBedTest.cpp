// The test-beds themselves: the portal of the bed's compositor gives a picture of the
// desktop with the known pixels, and injected input reaches a Qt window, natively on
// Wayland and through XWayland.
#include "TestBed.h"
#include "capture/PortalPictureFile.h"
#include "capture/PortalScreenshot.h"
#include "support/PayloadPicture.h"
#include "support/Polling.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <QUrl>
#include <QWidget>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace {

using namespace std::chrono_literals;

// GNOME's top bar lies over the top of the desktop picture.
constexpr int kTopBarRows = 64;

// The portal's screenshot must match the bed's first desktop picture everywhere below the top bar.
TEST(Bed, PortalScreenshotShowsTheDesktopPicture) {
    const TestBed& bed = TestBed::Current();
    ASSERT_FALSE(bed.Name().empty()) << "run through tests/wayland/testbed-sway or -gnome";
    ASSERT_FALSE(bed.Pictures().empty());
    const QImage& picture = bed.Pictures().front();

    const PortalAnswer answer = RequestPortalScreenshot(QDBusConnection::sessionBus(), 10s);
    ASSERT_EQ(answer.status, PortalAnswer::Status::Ok) << answer.reason;
    // The local path is kept so the test can check afterwards that the file no longer exists.
    const std::string path = QUrl(QString::fromStdString(answer.uri)).toLocalFile().toStdString();
    const QImage shot =
        QImage::fromData(TakePortalPictureFile(answer.uri)).convertToFormat(QImage::Format_RGB32);
    EXPECT_FALSE(std::filesystem::exists(path)) << "the portal's file was left: " << path;
    ASSERT_EQ(shot.size(), picture.size());
    // For a 1920 x 1080 picture this is the rectangle at (0, 64) of 1920 x 1016.
    const QRect desktop(0, kTopBarRows, picture.width(), picture.height() - kTopBarRows);
    EXPECT_LT(MeanDifference(shot.copy(desktop), picture, desktop.x(), desktop.y()), 1.0);
    // The texture of the picture tells a shifted picture apart.
    const QRect shifted = desktop.adjusted(0, 0, -1, 0);
    // One column narrower and compared from x = 1, so each shot pixel is set against its right
    // neighbour in the picture; a large difference shows the first check would catch a one-pixel
    // shift.
    EXPECT_GT(MeanDifference(shot.copy(shifted), picture, 1, desktop.y()), 5.0);
}

// A full-screen window that reports the pointer and keys it gets on stdout.
class InputProbe : public QWidget {
protected:
    void mousePressEvent(QMouseEvent* event) override { Report("press", event); }
    void mouseReleaseEvent(QMouseEvent* event) override { Report("release", event); }
    void mouseMoveEvent(QMouseEvent* event) override {
        // Moves are reported only with the left button held, so a drag leaves its end point as
        // "drag X Y" without flooding the output.
        if (event->buttons() & Qt::LeftButton)
            Report("drag", event);
    }
    void keyPressEvent(QKeyEvent* event) override {
        std::printf("key %d\n", event->key());
        std::fflush(stdout);
        update();
    }

private:
    void Report(const char* what, QMouseEvent* event) {
        // Window-local coordinates, which the parent compares with the points it injected.
        const QPoint p = event->position().toPoint();
        std::printf("%s %d %d\n", what, p.x(), p.y());
        // Flushed so the parent reading the pipe sees each line at once.
        std::fflush(stdout);
        update();
    }
};

// Run in a child process of this test program on the bed's display.
TEST(BedInputProbe, DISABLED_Show) {
    InputProbe probe;
    probe.setWindowTitle(QStringLiteral("ocrsnap input probe"));
    probe.showFullScreen();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&probe));
    QTest::qWait(300);
    // Tells the parent that the window is exposed and can take input.
    std::printf("ready %d %d\n", probe.width(), probe.height());
    std::fflush(stdout);
    // The parent kills the probe; the wait only bounds how long it stays.
    QTest::qWait(60000); // until the test stops it
}

class BedInput : public testing::TestWithParam<const char*> {};

TEST_P(BedInput, ReachesAQtWindow) {
    const TestBed& bed = TestBed::Current();
    ASSERT_FALSE(bed.Name().empty());
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The parameter chooses native Wayland or X11 through XWayland.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QString::fromLatin1(GetParam()));
    env.insert(QStringLiteral("QT_WAYLAND_DISABLE_WINDOWDECORATION"), QStringLiteral("1"));
    probe.setProcessEnvironment(env);
    // The same test binary reruns with only the disabled probe test selected.
    probe.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_also_run_disabled_tests"),
                 QStringLiteral("--gtest_filter=BedInputProbe.DISABLED_Show")});
    ASSERT_TRUE(probe.waitForStarted(10000));
    QString output;
    // Each call waits up to 100 ms for more output, appends it and returns everything seen so far.
    auto lines = [&] {
        probe.waitForReadyRead(100);
        output += QString::fromLocal8Bit(probe.readAllStandardOutput());
        return output;
    };
    ASSERT_TRUE(WaitUntil(20s, [&] { return lines().contains(QStringLiteral("ready")); }))
        << lines().toStdString() << probe.readAllStandardError().toStdString();
    std::this_thread::sleep_for(500ms);

    const std::unique_ptr<InputInjector> input = bed.MakeInput();
    // Expected to appear as a press at the start, a drag and a release at the end; the keys show
    // as Qt key codes.
    input->Drag(QPoint(300, 200), QPoint(700, 500));
    input->Key(InputInjector::kReturn);
    input->Key(InputInjector::kEscape);
    const bool all = WaitUntil(10s, [&] {
        const QString seen = lines();
        return seen.contains(QStringLiteral("press 300 200")) &&
               seen.contains(QStringLiteral("drag 700 500")) &&
               seen.contains(QStringLiteral("release 700 500")) &&
               seen.contains(QStringLiteral("key %1").arg(Qt::Key_Return)) &&
               seen.contains(QStringLiteral("key %1").arg(Qt::Key_Escape));
    });
    EXPECT_TRUE(all) << "the probe saw:\n" << lines().toStdString();
    // Killed here, as the probe would otherwise wait out its 60 s.
    probe.kill();
    probe.waitForFinished(5000);
}

// Each test runs once with Qt's wayland platform and once with xcb.
INSTANTIATE_TEST_SUITE_P(NativeAndXWayland, BedInput, testing::Values("wayland", "xcb"));

} // namespace
