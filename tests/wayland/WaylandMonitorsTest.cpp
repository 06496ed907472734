// The program on a Wayland desktop of monitors of different scales (testbed-sway
// --mixed-scales): HEADLESS-1 at scale 1, HEADLESS-2 at scale 1.5 right of it and lower,
// HEADLESS-3 at scale 1 left of it at a negative position. The program runs natively and
// through XWayland; sway's virtual pointer reaches every output. An overlay covers each
// monitor with the frozen desktop; a rectangle inside HEADLESS-2 is cut at the portal
// picture's pixels (that output's own), one across HEADLESS-1 and HEADLESS-2 from the
// picture at its one scale; the text comes back to the clipboard, and --last-region reads
// the same rectangle again. Natively a rectangle on HEADLESS-3 too: through XWayland the
// pointer cannot go there, as X's root window starts at 0, 0.
#include "MutterInput.h"
#include "TestBed.h"
#include "app/AppTestSupport.h"
#include "app/WindowProviderSupport.h"
#include "capture/PortalPictureFile.h"
#include "capture/PortalScreenshot.h"
#include "support/PayloadPicture.h"
#include "support/Polling.h"

#include <QDBusConnection>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

const std::string kMainTitle = "百度OCR文字识别 by kestrel0417";
const std::string kToken = "24.6c5e1f0a9b.2592000.1700000000.282335-12345";
const QPoint kRecogniseButton(684, 255); // a client point of the main window
#ifdef OCRSNAP_POINTER_PROGRAM
const char* const kPointerProgram = OCRSNAP_POINTER_PROGRAM;
#else
const char* const kPointerProgram = "";
#endif

// The road through the program on a bed, natively or through XWayland (the parameter).
class MonitorsRoad : public testing::TestWithParam<const char*> {
protected:
    void TearDown() override {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(5000);
        }
    }

    QProcessEnvironment Environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QString::fromLatin1(GetParam()));
        env.insert(QStringLiteral("QT_WAYLAND_DISABLE_WINDOWDECORATION"), QStringLiteral("1"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(config.ConfigHome()));
        return env;
    }

    void StartProgram() {
        program.setProcessEnvironment(Environment());
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(QStringLiteral(OCRSNAP_PROGRAM), {});
        ASSERT_TRUE(program.waitForStarted(10000));
    }

    // A later start with `arguments`, handed to the running copy; its exit code.
    int StartAgain(const QStringList& arguments) {
        QProcess later;
        later.setProcessEnvironment(Environment());
        later.start(QStringLiteral(OCRSNAP_PROGRAM), arguments);
        if (!later.waitForFinished(20000)) {
            later.kill();
            later.waitForFinished(5000);
            return -1;
        }
        return later.exitCode();
    }

    std::string ProgramOutput() {
        program.waitForReadyRead(100);
        return program.readAll().toStdString();
    }

    // A picture of the whole desktop through the portal.
    static QImage DesktopShot() {
        const PortalAnswer answer = RequestPortalScreenshot(QDBusConnection::sessionBus(), 20s);
        EXPECT_EQ(answer.status, PortalAnswer::Status::Ok) << answer.reason;
        if (answer.status != PortalAnswer::Status::Ok)
            return {};
        return QImage::fromData(TakePortalPictureFile(answer.uri))
            .convertToFormat(QImage::Format_RGB32);
    }

    // Waits until the overlay is up. Natively it covers each output with a full-screen
    // window of its own; through XWayland the windows of the other outputs are not sway's to
    // manage, and only the primary one is full screen.
    bool WaitForOverlays() const {
        const bool native = std::string(GetParam()) == "wayland";
        const bool shown = WaitUntil(20s, [&] {
            std::vector<std::string> full = bed.FullScreenOutputs();
            std::sort(full.begin(), full.end());
            if (!native)
                return full == std::vector<std::string>{"HEADLESS-1"};
            return full == std::vector<std::string>{"HEADLESS-1", "HEADLESS-2", "HEADLESS-3"};
        });
        std::this_thread::sleep_for(700ms); // the windows' first frames
        return shown;
    }

    // Clicks "识别" of the main window, wherever sway has put it.
    void ClickRecognise(InputInjector& input) {
        const std::optional<QRect> window = bed.WaitForWindow(kMainTitle, 20s);
        ASSERT_TRUE(window) << ProgramOutput();
        std::this_thread::sleep_for(300ms);
        input.Click(window->topLeft() + kRecogniseButton);
        ASSERT_TRUE(WaitUntil(10s, [&] { return !bed.WindowRect(kMainTitle); }))
            << "the main window was not hidden\n"
            << ProgramOutput() << bed.DescribeWindows();
    }

    // Where a rectangle of the layout lies in the portal's picture (scale 1.5).
    QRect InPicture(const QRect& rect) const {
        return QRect((rect.topLeft() - bounds.topLeft()) * 3 / 2, rect.size() * 3 / 2);
    }

    // Drags over the rectangle, confirms with Enter, and waits for the request `number`.
    void DragAndConfirm(InputInjector& input, const QRect& rect, LoopbackServer& server,
                        size_t number) {
        // The pointer comes to the start as a hand brings it, before the button goes down:
        // XWayland takes a moment to follow the pointer onto another output's window.
        input.MoveTo(rect.topLeft() - QPoint(20, 20));
        std::this_thread::sleep_for(100ms);
        input.MoveTo(rect.topLeft());
        std::this_thread::sleep_for(300ms);
        input.Drag(rect.topLeft(), rect.topLeft() + QPoint(rect.width(), rect.height()));
        std::this_thread::sleep_for(300ms);
        input.Key(InputInjector::kReturn);
        ASSERT_TRUE(WaitUntil(30s, [&] { return server.Requests().size() == number; }))
            << ProgramOutput() << bed.DescribeWindows();
    }

    // The payload of a request, decoded.
    static QImage Payload(const std::string& request) {
        std::string error;
        const QImage decoded =
            DecodePayload(FormDecode(FormField(RequestBody(request), "image")), &error);
        EXPECT_FALSE(decoded.isNull()) << error;
        return decoded;
    }

    // The payload shows `picture` from `at` on, one to one, and not one pixel off.
    static void ExpectPixelsOf(const QImage& payload, QSize size, const QImage& picture,
                               QPoint at) {
        ASSERT_EQ(payload.size(), size);
        const double exact = MeanDifference(payload, picture, at.x(), at.y());
        EXPECT_LT(exact, 4.0) << "the payload does not show the picture under the rectangle";
        EXPECT_GT(MeanDifference(payload, picture, at.x() + 1, at.y()), 3 * exact + 4);
        EXPECT_GT(MeanDifference(payload, picture, at.x(), at.y() + 1), 3 * exact + 4);
    }

    const TestBed& bed = TestBed::Current();
    std::vector<TestBed::Output> outputs;
    QRect bounds;
    TempConfigHome config;
    TestProvider provider;
    QProcess program;
};

class WaylandMonitors : public MonitorsRoad {
protected:
    void SetUp() override {
        ASSERT_TRUE(bed.IsSway()) << "run through tests/wayland/testbed-sway --mixed-scales";
        if (std::string(kPointerProgram).empty())
            GTEST_SKIP() << "no virtual pointer client (the Wayland client library is missing)";
        outputs = bed.Outputs();
        ASSERT_EQ(outputs.size(), 3u);
        ASSERT_EQ(outputs[1].scale, 1.5);
        ASSERT_LT(outputs[2].rect.left(), 0);
        bounds = bed.LayoutBounds();
    }
};

TEST_P(WaylandMonitors, EachMonitorIsCoveredAndCutAtThePicturesPixels) {
    // The desktop as the portal pictures it: the layout's bounding box at scale 1.5.
    const QImage desktop = DesktopShot();
    ASSERT_EQ(desktop.size(), QSize(bounds.width() * 3 / 2, bounds.height() * 3 / 2));
    const QRect first = outputs[0].rect, second = outputs[1].rect, third = outputs[2].rect;

    LoopbackServer& server =
        provider.Serve(ProviderReply(kToken, "[{\"words\":\"on the second monitor\"}]"));
    // The main window opens on HEADLESS-1, where the pointer is.
    const std::unique_ptr<InputInjector> input = bed.MakeLayoutInput(kPointerProgram);
    input->MoveTo(first.center());
    TestBed::Run("swaymsg focus output HEADLESS-1 >/dev/null");
    StartProgram();
    ASSERT_TRUE(bed.WaitForWindow(kMainTitle, 20s)) << ProgramOutput();
    ASSERT_TRUE(WaitUntil(20s, [&] { return server.Requests().size() == 1; })) << ProgramOutput();
    std::this_thread::sleep_for(300ms); // the token's completion has run
    const QRect mainWindow = bed.WindowRect(kMainTitle).value_or(QRect());
    ASSERT_TRUE(first.contains(mainWindow)) << bed.DescribeWindows();

    ASSERT_NO_FATAL_FAILURE(ClickRecognise(*input));
    ASSERT_TRUE(WaitForOverlays()) << "no overlay on each output\n"
                                   << ProgramOutput() << bed.DescribeWindows();
    // Frozen on each: the live desktop turns black, the screen still shows the pictures. On
    // HEADLESS-1 left of where the main window was (it may still show in the picture taken
    // right after it was hidden). Each output's window shows the picture (at scale 1.5)
    // at its own scale, which the compositor scales back to 1.5 for the next picture (Qt 6.4
    // draws HEADLESS-2 at scale 2, XWayland at 1): that costs some sharpness, not the
    // picture, which a black desktop would be far from.
    bed.SetSwayDesktops(false);
    const std::vector<QRect> areas = {
        QRect(first.topLeft(), QSize(mainWindow.left(), first.height())), second, third};
    std::vector<double> differences(areas.size(), 255);
    // The windows' first frames may come a while after they were mapped, on a busy machine.
    WaitUntil(
        15s,
        [&] {
            const QImage frozen = DesktopShot();
            if (frozen.size() != desktop.size())
                return false;
            for (size_t i = 0; i < areas.size(); ++i) {
                const QRect inPicture = InPicture(areas[i]);
                differences[i] =
                    MeanDifference(frozen.copy(inPicture), desktop, inPicture.x(), inPicture.y());
            }
            return *std::max_element(differences.begin(), differences.end()) < 16.0;
        },
        500ms);
    bed.SetSwayDesktops(true);
    for (size_t i = 0; i < areas.size(); ++i)
        EXPECT_LT(differences[i], 16.0) << "the overlay does not show the frozen desktop at "
                                        << areas[i].x() << "," << areas[i].y() << "\n"
                                        << bed.DescribeWindows();

    // Inside HEADLESS-2: 200 x 150 units are 300 x 225 of its pixels, which the portal's
    // picture holds one to one.
    const QRect inSecond(second.topLeft() + QPoint(100, 100), QSize(200, 150));
    ASSERT_NO_FATAL_FAILURE(DragAndConfirm(*input, inSecond, server, 2));
    ExpectPixelsOf(Payload(server.Requests()[1]), {300, 225}, desktop,
                   InPicture(inSecond).topLeft());
    std::string text;
    EXPECT_TRUE(WaitUntil(10s, [&] { return (text = bed.Clipboard()) == "on the second monitor"; }))
        << "the clipboard holds \"" << text << "\"\n"
        << ProgramOutput();

    // --last-region: the same rectangle again from a fresh picture, without the overlay.
    ASSERT_TRUE(bed.WaitForWindow(kMainTitle, 20s));
    EXPECT_EQ(StartAgain({"--recognise", "--last-region"}), 0);
    ASSERT_TRUE(WaitUntil(30s, [&] { return server.Requests().size() == 3; }))
        << "nothing was sent without the overlay\n"
        << ProgramOutput();
    ExpectPixelsOf(Payload(server.Requests()[2]), {300, 225}, desktop,
                   InPicture(inSecond).topLeft());

    // Across HEADLESS-1 and HEADLESS-2: the picture's pixels at its one scale, HEADLESS-1's
    // part as the compositor scaled it up.
    ASSERT_TRUE(bed.WaitForWindow(kMainTitle, 20s));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(StartAgain({"--recognise"}), 0);
    ASSERT_TRUE(WaitForOverlays()) << ProgramOutput() << bed.DescribeWindows();
    const QRect across(second.left() - 150, second.top() + 100, 300, 100);
    ASSERT_NO_FATAL_FAILURE(DragAndConfirm(*input, across, server, 4));
    ExpectPixelsOf(Payload(server.Requests()[3]), {450, 150}, desktop, InPicture(across).topLeft());

    if (std::string(GetParam()) == "wayland") {
        // On HEADLESS-3, at negative coordinates of the layout.
        ASSERT_TRUE(bed.WaitForWindow(kMainTitle, 20s));
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(StartAgain({"--recognise"}), 0);
        ASSERT_TRUE(WaitForOverlays()) << ProgramOutput() << bed.DescribeWindows();
        const QRect inThird(third.topLeft() + QPoint(124, 100), QSize(200, 150));
        ASSERT_NO_FATAL_FAILURE(DragAndConfirm(*input, inThird, server, 5));
        ExpectPixelsOf(Payload(server.Requests()[4]), {300, 225}, desktop,
                       InPicture(inThird).topLeft());
    }
    const std::string output = ProgramOutput();
    EXPECT_EQ(output.find("capture failed"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(NativeAndXWayland, WaylandMonitors, testing::Values("wayland", "xcb"));

// GNOME (testbed-gnome --two-monitors): Meta-0 at scale 1 and Meta-1 at scale 2 right of
// it, in GNOME's physical layout, where Qt's layout and the portal's picture are in the
// monitors' pixels. The overlay comes through the portal, and a drag on Meta-1 is cut at
// its pixels.
class GnomeMonitors : public MonitorsRoad {
protected:
    void SetUp() override {
        ASSERT_TRUE(bed.IsGnome()) << "run through tests/wayland/testbed-gnome";
    }
};

TEST_P(GnomeMonitors, PortalRoadAndADragOnTheSecondMonitor) {
    // GNOME draws its background on Meta-1 a while after the start (a plain colour first):
    // the middle of Meta-1, where the desktop picture goes, shows its texture once it is
    // there, and differs from itself one pixel further on.
    QImage desktop;
    const QRect middleOfSecond(1920 + 1000, 500, 400, 300);
    const bool drawn = WaitUntil(
        60s,
        [&] {
            desktop = DesktopShot();
            return desktop.size() == QSize(1920 + 2560, 1440) &&
                   MeanDifference(desktop.copy(middleOfSecond), desktop, middleOfSecond.x() + 1,
                                  middleOfSecond.y()) > 20;
        },
        1s);
    ASSERT_EQ(desktop.size(), QSize(1920 + 2560, 1440)) << "the monitors' pixels side by side";
    ASSERT_TRUE(drawn) << "GNOME drew no background on Meta-1";

    LoopbackServer& server =
        provider.Serve(ProviderReply(kToken, "[{\"words\":\"on the second monitor\"}]"));
    StartProgram();
    ASSERT_TRUE(bed.WaitForWindow(kMainTitle, 30s)) << ProgramOutput();
    ASSERT_TRUE(WaitUntil(20s, [&] { return server.Requests().size() == 1; })) << ProgramOutput();
    std::this_thread::sleep_for(500ms);                           // the token's completion has run
    const std::unique_ptr<InputInjector> input = bed.MakeInput(); // Meta-0's pixels
    const std::optional<QRect> window = bed.WindowRect(kMainTitle);
    ASSERT_TRUE(window && QRect(0, 0, 1920, 1080).contains(*window)) << bed.DescribeWindows();
    input->Click(window->topLeft() + kRecogniseButton);
    ASSERT_TRUE(WaitUntil(10s, [&] { return !bed.WindowRect(kMainTitle); }))
        << "the main window was not hidden\n"
        << ProgramOutput() << bed.DescribeWindows();
    ASSERT_TRUE(WaitUntil(20s, [&] { return bed.HasFullScreenWindow(); }))
        << "no overlay\n"
        << ProgramOutput() << bed.DescribeWindows();
    std::this_thread::sleep_for(1s);
    // On Meta-1, in its pixels: 400 x 300 of them, one to one in the picture, where GNOME
    // draws the desktop picture (in the middle of the monitor).
    MutterInput onSecond(QStringLiteral("Meta-1"));
    const QPoint from(700, 400);
    // Mutter drops the moves of a new recording until it is set up: the pointer goes to the
    // start until the shell has it there.
    const bool there = WaitUntil(
        15s,
        [&] {
            onSecond.MoveTo(from);
            return bed.GnomePointer() == QPoint(1920, 0) + from;
        },
        250ms);
    ASSERT_TRUE(there) << "the pointer does not reach Meta-1";
    std::this_thread::sleep_for(300ms);
    onSecond.Drag(from, from + QPoint(400, 300));
    std::this_thread::sleep_for(300ms);
    input->Key(InputInjector::kReturn);
    ASSERT_TRUE(WaitUntil(30s, [&] { return server.Requests().size() == 2; }))
        << ProgramOutput() << bed.DescribeWindows();
    ExpectPixelsOf(Payload(server.Requests()[1]), {400, 300}, desktop, QPoint(1920, 0) + from);
    const std::string output = ProgramOutput();
    EXPECT_EQ(output.find("capture failed"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(NativeAndXWayland, GnomeMonitors, testing::Values("wayland", "xcb"));

} // namespace
