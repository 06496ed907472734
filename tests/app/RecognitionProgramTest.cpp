// The recognition road through the program itself, as a user meets it: the program runs
// on a private X server with a window manager and talks to a provider on loopback over
// TLS; a window of this test shows a known picture, and xdotool plays the mouse and keys.
#include "AppTestSupport.h"
#include "WindowProviderSupport.h"
#include "support/PayloadPicture.h"
#include "support/Polling.h"
#include "support/RootBackground.h"
#include "support/TestFiles.h"
#include "support/TestPattern.h"
#include "support/XDesktop.h"

#include <QCoreApplication>
#include <QPainter>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;

const std::string kMainTitle = "百度OCR文字识别 by kestrel0417";
const std::string kPictureTitle = "ocrsnap test picture";
constexpr int kPictureWidth = 400;
constexpr int kPictureHeight = 260;
constexpr int kPictureVariant = 5;
const std::string kToken = "24.6c5e1f0a9b.2592000.1700000000.282335-12345";

// The picture the user wants read: a window of known pixels.
class PictureWindow : public QWidget {
public:
    PictureWindow() : picture_(PatternImage(kPictureWidth, kPictureHeight, kPictureVariant)) {
        setWindowTitle(QString::fromStdString(kPictureTitle));
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        setGeometry(10, 10, kPictureWidth, kPictureHeight);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).drawImage(0, 0, picture_); }

private:
    QImage picture_;
};

// Run in a child process of this test program on the private display.
TEST(RecognitionPicture, DISABLED_Show) {
    PictureWindow window;
    window.show();
    // Exposed late at times on a busy machine.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 20000));
    QTest::qWait(120000); // until the test stops it
}

class RecognitionProgram : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty());
        ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty());
        desktop = std::make_unique<XDesktop>(desktopSize.width(), desktopSize.height());
        // The channel of the running copy lives in a runtime folder of this test's own.
        ASSERT_EQ(::mkdir(RuntimeFolder().c_str(), 0700), 0);
    }

    void TearDown() override {
        for (QProcess* process : {&program, &picture}) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    QProcessEnvironment Environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", QString::fromStdString(desktop->display()));
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("XDG_CONFIG_HOME", QString::fromStdString(config.ConfigHome()));
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString(RuntimeFolder()));
        for (const auto& [name, value] : extraEnvironment)
            env.insert(name, value);
        return env;
    }

    std::string RuntimeFolder() const { return (config.Path() / "runtime").string(); }

    void Spawn(QProcess& process, const QString& path, const QStringList& arguments) {
        process.setProcessEnvironment(Environment());
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(path, arguments);
        ASSERT_TRUE(process.waitForStarted(10000)) << path.toStdString();
    }

    void StartPicture() {
        Spawn(picture, QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_also_run_disabled_tests"),
               QStringLiteral("--gtest_filter=RecognitionPicture.DISABLED_Show")});
    }

    // Shows the picture; gives its window and the top-left corner of its client area on
    // the screen.
    void ShowPicture(QPoint* clientOrigin, std::string* window = nullptr) {
        StartPicture();
        const std::string shown = WaitForWindow(kPictureTitle);
        if (shown.empty()) {
            picture.waitForFinished(1000); // its output, if it has ended
            FAIL() << "the picture did not appear\n" << picture.readAll().toStdString();
        }
        std::this_thread::sleep_for(500ms); // painted
        *clientOrigin = ClientOrigin(shown);
        ASSERT_GE(clientOrigin->x(), 0);
        if (window)
            *window = shown;
    }

    void StartProgram(const QStringList& arguments = {}) {
        Spawn(program, QStringLiteral(OCRSNAP_PROGRAM), arguments);
    }

    // A later start of the program: its exit code once it has ended (-1 when it has not
    // within 20 s) and its output.
    int StartAgain(const QStringList& arguments, std::string* output = nullptr) {
        QProcess later;
        Spawn(later, QStringLiteral(OCRSNAP_PROGRAM), arguments);
        const bool ended = later.waitForFinished(20000);
        if (output)
            *output = later.readAll().toStdString();
        if (!ended) {
            later.kill();
            later.waitForFinished(5000);
            return -1;
        }
        return later.exitStatus() == QProcess::NormalExit ? later.exitCode() : -1;
    }

    std::string ProgramOutput() { return program.readAll().toStdString(); }

    std::string X(const std::string& command) const { return desktop->Run(command); }

    std::string VisibleWindow(const std::string& title) const {
        const std::vector<std::string> found = desktop->VisibleWindows("^" + title + "$");
        return found.empty() ? std::string() : found.front();
    }

    std::string WaitForWindow(const std::string& title) const {
        return desktop->WaitForWindow(title);
    }

    // Top-left corner of a window's client area on the screen.
    QPoint ClientOrigin(const std::string& window) const {
        const std::string shell = X("xdotool getwindowgeometry --shell " + window);
        int x = -1, y = -1;
        const auto at = shell.find("X=");
        if (at != std::string::npos)
            std::sscanf(shell.c_str() + at, "X=%d\nY=%d", &x, &y);
        return {x, y};
    }

    // Clicks "识别" (grpToken at 568,160, the button at 88,83, 57 x 25).
    void ClickRecognise(const std::string& window) const {
        X("xdotool windowactivate --sync " + window + " mousemove --window " + window +
          " 684 255 click 1");
    }

    // Waits until the main window is hidden, then for the overlay after the 500 ms timer.
    bool WaitForOverlay() const {
        if (!WaitUntil(10s, [&] { return VisibleWindow(kMainTitle).empty(); }))
            return false;
        std::this_thread::sleep_for(1500ms);
        return true;
    }

    // Draws the rectangle from `from` to `to` on the overlay, and confirms it with Enter.
    void DragAndPressEnter(QPoint from, QPoint to) const {
        auto at = [](QPoint p) {
            return std::to_string(p.x()) + " " + std::to_string(p.y());
        };
        X("xdotool mousemove " + at(from) + " mousedown 1 mousemove " + at((from + to) / 2) +
          " mousemove " + at(to) + " mouseup 1");
        std::this_thread::sleep_for(300ms);
        X("xdotool key Return");
    }

    // The payload of a recognition request shows the picture from `offset` on, with the
    // size given.
    static void ExpectPicturePayload(const std::string& request, QPoint offset, QSize size) {
        EXPECT_EQ(RequestLine(request), "POST /rest/2.0/ocr/v1/accurate_basic HTTP/1.0");
        std::string error;
        const QImage decoded =
            DecodePayload(FormDecode(FormField(RequestBody(request), "image")), &error);
        ASSERT_FALSE(decoded.isNull()) << error;
        EXPECT_EQ(decoded.size(), size);
        const QImage shown = PatternImage(kPictureWidth, kPictureHeight, kPictureVariant);
        EXPECT_LT(MeanDifference(decoded, shown, offset.x(), offset.y()), 4.0)
            << "the payload does not show the picture";
    }

    std::string Clipboard() const { return X("xclip -selection clipboard -o 2>/dev/null"); }
    // Puts a text of the user's on the clipboard (xclip keeps serving it in the background).
    void SetClipboard(const std::string& text) const {
        const std::string file = (config.Path() / "clip.txt").string();
        WriteWholeFile(file, text);
        X("xclip -selection clipboard -i " + file + " >/dev/null 2>&1");
    }

    // The text box's text by select-all, read from the primary selection: the clipboard
    // stays as it is.
    std::string TextBoxSelection(const std::string& window) const {
        X("xdotool windowactivate --sync " + window + " mousemove --window " + window +
          " 280 170 click 1 key ctrl+a");
        std::this_thread::sleep_for(300ms);
        return X("xclip -selection primary -o");
    }

    // The text box's text, by select-all and copy, read from the clipboard.
    std::string TextBoxText(const std::string& window) const {
        X("xdotool windowactivate --sync " + window + " mousemove --window " + window +
          " 280 170 click 1 key ctrl+a ctrl+c");
        std::this_thread::sleep_for(300ms);
        return X("xclip -selection clipboard -o");
    }

    TempConfigHome config;
    TestProvider provider;
    // The size of the X screen, and what the programs started get besides.
    QSize desktopSize{1280, 1024};
    std::vector<std::pair<QString, QString>> extraEnvironment;
    std::unique_ptr<XDesktop> desktop;
    QProcess picture, program;
};

TEST_F(RecognitionProgram, DraggedRegionGoesToTheProviderAndTheLinesComeBack) {
    LoopbackServer& server = provider.Serve(
        ProviderReply(kToken, "[{\"words\":\"第一行\"},{\"words\":\"second line\"}]"));
    QPoint pictureAt;
    ASSERT_NO_FATAL_FAILURE(ShowPicture(&pictureAt));

    StartProgram();
    const std::string window = WaitForWindow(kMainTitle);
    ASSERT_FALSE(window.empty()) << ProgramOutput();
    // The token is fetched at start.
    ASSERT_TRUE(WaitUntil(20s, [&] { return server.Requests().size() == 1; }));
    EXPECT_EQ(RequestLine(server.Requests()[0]), "POST /oauth/2.0/token HTTP/1.0");
    std::this_thread::sleep_for(300ms); // its completion has run

    ClickRecognise(window);
    ASSERT_TRUE(WaitForOverlay()) << "the main window was not hidden\n" << ProgramOutput();
    const QPoint from = pictureAt + QPoint(50, 40);
    const QPoint to = from + QPoint(200, 150);
    const QPoint centre = from + QPoint(100, 75);
    auto at = [](QPoint p) {
        return std::to_string(p.x()) + " " + std::to_string(p.y());
    };
    X("xdotool mousemove " + at(from) + " mousedown 1 mousemove " + at((from + to) / 2) +
      " mousemove " + at(to) + " mouseup 1");
    std::this_thread::sleep_for(300ms);
    X("xdotool mousemove " + at(centre) + " click --repeat 2 --delay 80 1");

    ASSERT_TRUE(WaitUntil(20s, [&] { return server.Requests().size() == 2; })) << ProgramOutput();
    const std::string request = server.Requests()[1];
    EXPECT_EQ(RequestLine(request), "POST /rest/2.0/ocr/v1/accurate_basic HTTP/1.0");
    const std::string body = RequestBody(request);
    EXPECT_EQ(body.rfind("access_token=", 0), 0u);
    EXPECT_EQ(FormDecode(FormField(body, "access_token")), kToken);
    EXPECT_NE(body.find("&image="), std::string::npos);
    EXPECT_TRUE(body.ends_with("&detect_direction=true&"));
    const std::string image = FormField(body, "image");
    EXPECT_NE(image.find("%0D%0A"), std::string::npos) << "line breaks of the payload";
    std::string error;
    const QImage decoded = DecodePayload(FormDecode(image), &error);
    ASSERT_FALSE(decoded.isNull()) << error;
    EXPECT_EQ(decoded.size(), QSize(200, 150));
    const QImage shown = PatternImage(kPictureWidth, kPictureHeight, kPictureVariant);
    const double exact = MeanDifference(decoded, shown, 50, 40);
    EXPECT_LT(exact, 4.0) << "the payload does not show the picture";
    EXPECT_GT(MeanDifference(decoded, shown, 51, 40), 3 * exact + 4);

    // The window is back with the lines in its text box.
    ASSERT_FALSE(WaitForWindow(kMainTitle).empty());
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(TextBoxText(window), "第一行\nsecond line");

    // "识别" is enabled again: a click hides the window; Esc brings it back.
    ClickRecognise(window);
    ASSERT_TRUE(WaitForOverlay()) << "识别 was not enabled again";
    X("xdotool key Escape");
    ASSERT_FALSE(WaitForWindow(kMainTitle).empty()) << "the window did not come back";
    EXPECT_EQ(server.Requests().size(), 2u);

    X("xdotool windowactivate --sync " + window + " key alt+F4");
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << ProgramOutput();
}

TEST_F(RecognitionProgram, ClosingWhileTheTokenIsFetchedEndsAtOnce) {
    // The provider accepts and never answers: the start-up worker waits.
    provider.Serve(ServerScript{ServerScript::Action::Silent, {}});
    StartProgram();
    const std::string window = WaitForWindow(kMainTitle);
    ASSERT_FALSE(window.empty()) << ProgramOutput();
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(program.state(), QProcess::Running);

    X("xdotool windowactivate --sync " + window + " key alt+F4");
    ASSERT_TRUE(program.waitForFinished(10000)) << "the program waited for its worker";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    const std::string output = ProgramOutput();
    EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
    EXPECT_EQ(output.find("runtime error"), std::string::npos) << output;
}

TEST_F(RecognitionProgram, LaterStartsHandTheirRequestsToTheRunningCopy) {
    LoopbackServer& server = provider.Serve(
        ProviderReply(kToken, "[{\"words\":\"第一行\"},{\"words\":\"second line\"}]"));
    QPoint pictureAt;
    std::string pictureWindow;
    ASSERT_NO_FATAL_FAILURE(ShowPicture(&pictureAt, &pictureWindow));
    StartProgram();
    const std::string window = WaitForWindow(kMainTitle);
    ASSERT_FALSE(window.empty()) << ProgramOutput();
    ASSERT_TRUE(WaitUntil(20s, [&] { return server.Requests().size() == 1; }));
    std::this_thread::sleep_for(300ms); // the token's completion has run

    // A plain start raises the running copy's window and ends.
    X("xdotool windowactivate --sync " + pictureWindow);
    std::string output;
    EXPECT_EQ(StartAgain({}, &output), 0) << output;
    EXPECT_EQ(desktop->VisibleWindows("^" + kMainTitle + "$").size(), 1u);
    EXPECT_TRUE(WaitUntil(5s, [&] { return X("xdotool getactivewindow") == window + "\n"; }))
        << "the window was not activated";

    // --recognise: the running copy shows the overlay; the text goes to the clipboard too.
    EXPECT_EQ(StartAgain({"--recognise"}, &output), 0) << output;
    ASSERT_TRUE(WaitForOverlay()) << "the main window was not hidden\n" << ProgramOutput();
    const QPoint from = pictureAt + QPoint(50, 40);
    DragAndPressEnter(from, from + QPoint(200, 150));
    ASSERT_TRUE(WaitUntil(20s, [&] { return server.Requests().size() == 2; })) << ProgramOutput();
    ExpectPicturePayload(server.Requests()[1], {50, 40}, {200, 150});
    EXPECT_TRUE(WaitUntil(10s, [&] { return Clipboard() == "第一行\nsecond line"; }))
        << Clipboard();

    // --recognise --last-region: the same rectangle again, with no overlay to confirm.
    SetClipboard("the user's own");
    EXPECT_EQ(StartAgain({"--recognise", "--last-region"}, &output), 0) << output;
    ASSERT_TRUE(WaitUntil(20s, [&] { return server.Requests().size() == 3; }))
        << "nothing was sent without the overlay\n"
        << ProgramOutput();
    ExpectPicturePayload(server.Requests()[2], {50, 40}, {200, 150});
    EXPECT_TRUE(WaitUntil(10s, [&] { return Clipboard() == "第一行\nsecond line"; }))
        << Clipboard();
    EXPECT_EQ(desktop->VisibleWindows("^" + kMainTitle + "$").size(), 1u);

    X("xdotool windowactivate --sync " + window + " key alt+F4");
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitCode(), 0) << ProgramOutput();
}

TEST_F(RecognitionProgram, RecogniseStartsTheProgramOverAKilledCopyAndTheSettingKeepsTheClipboard) {
    config.WriteHive(kHiveStart + "\"CopyToClipboard\"=dword:00000000\r\n");
    LoopbackServer& server = provider.Serve(ProviderReply(kToken, "[{\"words\":\"recognised\"}]"));
    // A copy killed on this desktop leaves its socket behind.
    StartProgram();
    ASSERT_FALSE(WaitForWindow(kMainTitle).empty()) << ProgramOutput();
    program.kill();
    ASSERT_TRUE(program.waitForFinished(10000));
    const std::string socket = RuntimeFolder() + "/ocrsnap/x11-" + desktop->display() + ".socket";
    ASSERT_TRUE(std::filesystem::is_socket(socket)) << socket;
    ASSERT_TRUE(WaitUntil(10s, [&] { return VisibleWindow(kMainTitle).empty(); }));
    const size_t tokensBefore = server.Requests().size();

    // --recognise with no copy running: the program starts, fetches the token, and then
    // shows the overlay.
    SetClipboard("the user's own");
    StartProgram({"--recognise"});
    // The window may be hidden again by the time it is looked for: the token comes fast.
    std::string window;
    ASSERT_TRUE(WaitUntil(20s, [&] {
        window = X("xdotool search --name '^" + kMainTitle + "$' | head -n 1");
        return !window.empty();
    })) << ProgramOutput();
    window.pop_back(); // the line break
    ASSERT_TRUE(WaitForOverlay()) << "no recognition after the start\n" << ProgramOutput();
    ASSERT_EQ(server.Requests().size(), tokensBefore + 1) << "the overlay came before the token";
    EXPECT_EQ(RequestLine(server.Requests().back()), "POST /oauth/2.0/token HTTP/1.0");
    DragAndPressEnter({300, 300}, {420, 380});
    ASSERT_TRUE(WaitUntil(20s, [&] { return server.Requests().size() == tokensBefore + 2; }))
        << ProgramOutput();
    ASSERT_FALSE(WaitForWindow(kMainTitle).empty());
    EXPECT_TRUE(WaitUntil(10s, [&] { return TextBoxSelection(window) == "recognised"; }));
    EXPECT_EQ(Clipboard(), "the user's own") << "the setting is off";

    X("xdotool windowactivate --sync " + window + " key alt+F4");
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitCode(), 0) << ProgramOutput();
    EXPECT_FALSE(std::filesystem::exists(socket)) << "the channel was not closed at the end";
}

// The error box of the start runs a modal loop before the window is there: a later start
// is taken meanwhile (it does not wait its 10 s and fail), and its recognition runs once
// the box is closed.
TEST_F(RecognitionProgram, LaterStartWhileTheStartUpErrorBoxIsOpenIsTakenAndRunsAfterIt) {
    config.WriteHive(kHiveStart + "\"CopyToClipboard\"=\"0\"\r\n");
    LoopbackServer& server = provider.Serve(ProviderReply(kToken, "[{\"words\":\"recognised\"}]"));
    StartProgram();
    const std::string box = WaitForWindow("ocrsnap");
    ASSERT_FALSE(box.empty()) << "no error box at start\n" << ProgramOutput();

    std::string output;
    EXPECT_EQ(StartAgain({"--recognise"}, &output), 0) << output;
    ASSERT_EQ(program.state(), QProcess::Running);
    EXPECT_TRUE(VisibleWindow(kMainTitle).empty()) << "the window came before the box closed";

    X("xdotool windowactivate --sync " + box + " key Return");
    ASSERT_TRUE(WaitUntil(20s, [&] { return server.Requests().size() == 1; })) << ProgramOutput();
    ASSERT_TRUE(WaitForOverlay()) << ProgramOutput();
    DragAndPressEnter({300, 300}, {420, 380});
    ASSERT_TRUE(WaitUntil(20s, [&] { return server.Requests().size() == 2; }))
        << "the request of the later start did not run\n"
        << ProgramOutput();
    EXPECT_EQ(RequestLine(server.Requests()[1]), "POST /rest/2.0/ocr/v1/accurate_basic HTTP/1.0");

    const std::string window = WaitForWindow(kMainTitle);
    ASSERT_FALSE(window.empty());
    X("xdotool windowactivate --sync " + window + " key alt+F4");
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitCode(), 0) << ProgramOutput();
}

// One X screen of 6400 x 2160 split into two monitors: L, 2560 x 1440, primary, and R,
// 3840 x 2160 right of it, which the program's Qt scales by 2. The desktop is a known
// picture on the root window; xdotool moves in the root's pixels.
class MultiMonitorProgram : public RecognitionProgram {
protected:
    void SetUp() override {
        ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("xrandr")).isEmpty())
            << "xrandr is needed (scripts/packages.txt)";
        desktopSize = QSize(6400, 2160);
        extraEnvironment = {{"QT_SCREEN_SCALE_FACTORS", "L=1;R=2"}};
        ASSERT_NO_FATAL_FAILURE(RecognitionProgram::SetUp());
        // One monitor must own the output, else the server adds one of its own.
        X("xrandr --setmonitor '*L' 2560/597x1440/336+0+0 screen");
        X("xrandr --setmonitor R 3840/597x2160/336+2560+0 none");
        ASSERT_NE(X("xrandr --listmonitors").find("R 3840/597x2160/336+2560+0"), std::string::npos)
            << X("xrandr --listmonitors");
        ShowDesktop(true);
    }

    // The known picture as the desktop, or (false) a black one.
    void ShowDesktop(bool known) const {
        SetRootBackground(desktop->display(), known ? DesktopPicture() : QImage());
    }

    static const QImage& DesktopPicture() {
        static const QImage picture = PatternImage(6400, 2160, 3);
        return picture;
    }

    // An overlay covers each monitor with the frozen desktop: the live one turns black, the
    // screen still shows the picture on both monitors. The overlay's windows come up a while
    // after the main window went, on a busy machine.
    void ExpectFrozenOnBothMonitors() const {
        ShowDesktop(false);
        for (const QRect shown : {QRect(300, 300, 400, 300), QRect(2400, 1100, 150, 300),
                                  QRect(2600, 100, 600, 400), QRect(5800, 1700, 590, 450)}) {
            double difference = 255;
            EXPECT_TRUE(WaitUntil(10s,
                                  [&] {
                                      difference =
                                          MeanDifference(ReadRoot(desktop->display(), shown),
                                                         DesktopPicture(), shown.x(), shown.y());
                                      return difference < 1.0;
                                  }))
                << "the desktop is not frozen at " << shown.x() << "," << shown.y() << ": "
                << difference;
        }
        ShowDesktop(true);
    }

    // The payload of a request, decoded.
    static QImage Payload(const std::string& request) {
        std::string error;
        const QImage decoded =
            DecodePayload(FormDecode(FormField(RequestBody(request), "image")), &error);
        EXPECT_FALSE(decoded.isNull()) << error;
        return decoded;
    }

    // The payload shows the desktop's pixels from `at` on, one to one.
    static void ExpectDesktopPixels(const QImage& payload, QSize size, QPoint at) {
        ASSERT_EQ(payload.size(), size);
        const double exact = MeanDifference(payload, DesktopPicture(), at.x(), at.y());
        EXPECT_LT(exact, 4.0) << "the payload does not show the desktop under the rectangle";
        EXPECT_GT(MeanDifference(payload, DesktopPicture(), at.x() + 1, at.y()), 3 * exact + 4);
    }
};

TEST_F(MultiMonitorProgram, SelectionsOnTheSecondMonitorAndAcrossBothAreCutAtTheirPixels) {
    LoopbackServer& server =
        provider.Serve(ProviderReply(kToken, "[{\"words\":\"on the second monitor\"}]"));
    StartProgram();
    const std::string window = WaitForWindow(kMainTitle);
    ASSERT_FALSE(window.empty()) << ProgramOutput();
    ASSERT_TRUE(WaitUntil(20s, [&] { return server.Requests().size() == 1; })) << ProgramOutput();
    std::this_thread::sleep_for(300ms); // the token's completion has run

    ClickRecognise(window);
    ASSERT_TRUE(WaitForOverlay()) << "the main window was not hidden\n" << ProgramOutput();
    ExpectFrozenOnBothMonitors();

    // A rectangle inside R: 200 x 150 of R's units are 400 x 300 of its pixels.
    DragAndPressEnter({3000, 400}, {3400, 700});
    ASSERT_TRUE(WaitUntil(20s, [&] { return server.Requests().size() == 2; })) << ProgramOutput();
    ExpectDesktopPixels(Payload(server.Requests()[1]), {400, 300}, {3000, 400});
    // The text comes back and onto the clipboard.
    EXPECT_TRUE(WaitUntil(10s, [&] { return Clipboard() == "on the second monitor"; }))
        << Clipboard();

    // --last-region: the same rectangle of a fresh capture.
    SetClipboard("the user's own");
    std::string output;
    EXPECT_EQ(StartAgain({"--recognise", "--last-region"}, &output), 0) << output;
    ASSERT_TRUE(WaitUntil(20s, [&] { return server.Requests().size() == 3; }))
        << "nothing was sent without the overlay\n"
        << ProgramOutput();
    ExpectDesktopPixels(Payload(server.Requests()[2]), {400, 300}, {3000, 400});
    EXPECT_TRUE(WaitUntil(10s, [&] { return Clipboard() == "on the second monitor"; }))
        << Clipboard();

    // Across both: L's part at R's scale 2, without a seam or an offset where they meet.
    ASSERT_FALSE(WaitForWindow(kMainTitle).empty());
    EXPECT_EQ(StartAgain({"--recognise"}, &output), 0) << output;
    ASSERT_TRUE(WaitForOverlay()) << ProgramOutput();
    ExpectFrozenOnBothMonitors();
    // From L's (2300, 200) to R's pixel (2800, 800), which is (2680, 400) in units.
    DragAndPressEnter({2300, 200}, {2800, 800});
    ASSERT_TRUE(WaitUntil(20s, [&] { return server.Requests().size() == 4; })) << ProgramOutput();
    const QImage across = Payload(server.Requests()[3]);
    ASSERT_EQ(across.size(), QSize(760, 400));
    const QImage onL = DesktopPicture()
                           .copy(2300, 200, 260, 200)
                           .scaled(520, 400, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    EXPECT_LT(MeanDifference(across.copy(0, 0, 520, 400), onL, 0, 0), 4.0) << "L's part";
    const double exactR =
        MeanDifference(across.copy(520, 0, 240, 400), DesktopPicture(), 2560, 400);
    EXPECT_LT(exactR, 4.0) << "R's part";
    EXPECT_GT(MeanDifference(across.copy(520, 0, 240, 400), DesktopPicture(), 2561, 400),
              3 * exactR + 4);

    X("xdotool windowactivate --sync " + window + " key alt+F4");
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitCode(), 0) << ProgramOutput();
}

} // namespace
