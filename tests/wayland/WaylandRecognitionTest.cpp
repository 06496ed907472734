// The recognition road through the program on a real Wayland compositor, as a user meets
// it: the program runs natively on Wayland or through XWayland, its capture goes through
// the desktop portal, the desktop shows the bed's known picture, and the bed's real input
// (VNC on sway, Mutter's remote desktop on GNOME) clicks "识别", drags the rectangle and
// presses Enter; a provider on loopback gets the request over TLS. While the overlay is up,
// the portal's own picture of the screen shows that the overlay holds the frozen desktop.
#include "TestBed.h"
#include "app/AppTestSupport.h"
#include "app/WindowProviderSupport.h"
#include "capture/PortalPictureFile.h"
#include "capture/PortalScreenshot.h"
#include "support/PayloadPicture.h"
#include "support/Polling.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

const std::string kMainTitle = "百度OCR文字识别 by kestrel0417";
const std::string kToken = "24.6c5e1f0a9b.2592000.1700000000.282335-12345";
// Client points of the main window: "识别" (grpToken at 568,160, the button at 88,83,
// 57 x 25) and a point inside the text box.
const QPoint kRecogniseButton(684, 255);
const QPoint kTextBox(280, 170);
// GNOME's top bar lies over the top of the desktop picture; the main window opens in the
// middle of the screen, right of this.
constexpr int kTopBarRows = 64;
constexpr int kClearWidth = 500;

class WaylandRecognition : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override { ASSERT_FALSE(bed.Name().empty()) << "not on a test-bed"; }

    void TearDown() override {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(5000);
        }
    }

    void StartProgram() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QString::fromLatin1(GetParam()));
        // The window's client area is then the compositor's window rectangle.
        env.insert(QStringLiteral("QT_WAYLAND_DISABLE_WINDOWDECORATION"), QStringLiteral("1"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(config.ConfigHome()));
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(QStringLiteral(OCRSNAP_PROGRAM), {});
        ASSERT_TRUE(program.waitForStarted(10000));
    }

    std::string ProgramOutput() {
        program.waitForReadyRead(100);
        return program.readAll().toStdString();
    }

    // A point of the main window's client area in the input's coordinates.
    QPoint OnWindow(const QRect& window, QPoint client) const {
        return (window.topLeft() + client - bed.InputMonitor().topLeft()) * bed.InputScale();
    }

    const TestBed& bed = TestBed::Current();
    TempConfigHome config;
    TestProvider provider;
    QProcess program;
};

TEST_P(WaylandRecognition, DraggedRegionGoesToTheProviderAndTheLinesComeBack) {
    LoopbackServer& server = provider.Serve(
        ProviderReply(kToken, "[{\"words\":\"第一行\"},{\"words\":\"second line\"}]"));
    StartProgram();
    const std::optional<QRect> window = bed.WaitForWindow(kMainTitle, 20s);
    ASSERT_TRUE(window) << ProgramOutput();
    ASSERT_TRUE(WaitUntil(20s, [&] { return server.Requests().size() == 1; })) << ProgramOutput();
    std::this_thread::sleep_for(500ms); // the token's completion has run

    const std::unique_ptr<InputInjector> input = bed.MakeInput();
    // Where the window is now: the compositor may have placed it again once it had its size.
    const std::optional<QRect> placed = bed.WindowRect(kMainTitle);
    ASSERT_TRUE(placed);
    input->Click(OnWindow(*placed, kRecogniseButton));
    ASSERT_TRUE(WaitUntil(10s, [&] { return !bed.WindowRect(kMainTitle); }))
        << "the main window was not hidden\n"
        << ProgramOutput() << "clicked at " << OnWindow(*placed, kRecogniseButton).x() << ","
        << OnWindow(*placed, kRecogniseButton).y() << "\n"
        << bed.DescribeWindows();
    // The 500 ms timer and the portal's round trip, then the overlay's first frame.
    ASSERT_TRUE(WaitUntil(20s, [&] { return bed.HasFullScreenWindow(); }))
        << "no overlay\n"
        << ProgramOutput() << bed.DescribeWindows();
    std::this_thread::sleep_for(500ms);
    const QImage& shown = bed.InputMonitorPicture();
    // The overlay shows the frozen desktop: a picture of the screen now is the desktop's,
    // over the whole monitor (GNOME's top bar too is under the full-screen overlay), even
    // when the live desktop has changed since (sway: its background turns black).
    if (bed.IsSway())
        bed.SetSwayDesktops(false);
    const PortalAnswer overlayShot = RequestPortalScreenshot(QDBusConnection::sessionBus(), 20s);
    ASSERT_EQ(overlayShot.status, PortalAnswer::Status::Ok) << overlayShot.reason;
    const QImage overlay = QImage::fromData(TakePortalPictureFile(overlayShot.uri))
                               .convertToFormat(QImage::Format_RGB32);
    if (bed.IsSway())
        bed.SetSwayDesktops(true);
    // One monitor (the two-monitor picture is scaled), below GNOME's top bar, which the
    // frozen picture shows as it was, and left of the main window: a busy compositor may
    // not have taken the hidden window off the screen within the 500 ms.
    const QRect clear(0, kTopBarRows, kClearWidth, shown.height() - kTopBarRows);
    if (overlay.size() == shown.size())
        EXPECT_LT(MeanDifference(overlay.copy(clear), shown, 0, kTopBarRows), 1.0)
            << "the overlay does not show the frozen desktop";

    // The overlay covers the primary monitor: its points are the monitor's.
    const QPoint from(150, 300);
    const QPoint to = from + QPoint(200, 150);
    const std::string windows = bed.DescribeWindows();
    input->Drag(from, to);
    std::this_thread::sleep_for(300ms);
    input->Key(InputInjector::kReturn);

    ASSERT_TRUE(WaitUntil(20s, [&] { return server.Requests().size() == 2; }))
        << ProgramOutput() << "during the drag " << windows;
    const std::string programOutput = ProgramOutput();
    EXPECT_EQ(programOutput.find("capture failed"), std::string::npos) << programOutput;
    const std::string request = server.Requests()[1];
    EXPECT_EQ(RequestLine(request), "POST /rest/2.0/ocr/v1/accurate_basic HTTP/1.0");
    const std::string body = RequestBody(request);
    EXPECT_EQ(FormDecode(FormField(body, "access_token")), kToken);
    std::string error;
    const QImage decoded = DecodePayload(FormDecode(FormField(body, "image")), &error);
    ASSERT_FALSE(decoded.isNull()) << error;
    EXPECT_EQ(decoded.size(), QSize(200, 150));
    const double exact = MeanDifference(decoded, shown, from.x(), from.y());
    EXPECT_LT(exact, 4.0) << "the payload does not show the picture under the rectangle";
    EXPECT_GT(MeanDifference(decoded, shown, from.x() + 1, from.y()), 3 * exact + 4);

    // The window is back with the lines in its text box.
    const std::optional<QRect> back = bed.WaitForWindow(kMainTitle, 20s);
    ASSERT_TRUE(back) << ProgramOutput();
    std::this_thread::sleep_for(500ms);
    input->Click(OnWindow(*back, kTextBox));
    input->KeyDown(InputInjector::kControl);
    input->Key('a');
    input->Key('c');
    input->KeyUp(InputInjector::kControl);
    std::string text;
    EXPECT_TRUE(WaitUntil(5s, [&] { return (text = bed.Clipboard()) == "第一行\nsecond line"; }))
        << "the clipboard holds \"" << text << "\"\n"
        << ProgramOutput();
}

INSTANTIATE_TEST_SUITE_P(NativeAndXWayland, WaylandRecognition, testing::Values("wayland", "xcb"));

} // namespace
