// A capture on a Wayland session that the desktop portal does not answer with a picture:
// the bed has no portal at all, or the desktop refuses the screenshot. Either way the
// capture buffer reports the capture failure and the cause goes to stderr, natively and
// through XWayland.
#include "TestBed.h"
#include "capture/BDBitmapData.h"
#include "support/ChildTest.h"

#include <QString>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Run in a child process of this test program on the bed's display: one capture of the
// primary screen, as the overlay makes it.
TEST(CaptureProbe, DISABLED_CaptureOnce) {
    InitScreenMetrics();
    TBDBitmapData data("");
    const bool captured = data.CaptureScreen(-1, -1, -1, -1);
    std::printf("screen %d x %d, capture %s: %s\n", ScreenWidth, ScreenHeight,
                captured ? "done" : "failed", data.LastError.c_str());
    std::fflush(stdout);
}

// The child's standard output and error.
std::string CaptureOnce(const char* platform) {
    QString output;
    const int exitCode =
        RunChildTest(QStringLiteral("CaptureProbe.DISABLED_CaptureOnce"),
                     {QStringLiteral("QT_QPA_PLATFORM=") + QString::fromLatin1(platform)}, &output);
    if (exitCode != 0)
        output += QStringLiteral("\n(the child ended with %1)").arg(exitCode);
    return output.toStdString();
}

class WaylandCaptureFailure : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        ASSERT_FALSE(TestBed::Current().Name().empty()) << "not on a test-bed";
    }
};

// On `testbed-sway --no-portal`.
TEST_P(WaylandCaptureFailure, NoPortalEndsAsTheCaptureFailure) {
    const std::string output = CaptureOnce(GetParam());
    EXPECT_NE(output.find("screen 1920 x 1080, capture failed: 截图失败！"), std::string::npos)
        << output;
    EXPECT_NE(output.find("ocrsnap: screen capture failed: the desktop portal's Screenshot call "
                          "failed: org.freedesktop.DBus.Error.ServiceUnknown"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("needs xdg-desktop-portal"), std::string::npos) << output;
}

// On `testbed-gnome --deny-screenshots`.
TEST_P(WaylandCaptureFailure, RefusalEndsAsTheCaptureFailure) {
    const std::string output = CaptureOnce(GetParam());
    EXPECT_NE(output.find("screen 1920 x 1080, capture failed: 截图失败！"), std::string::npos)
        << output;
    EXPECT_NE(output.find("ocrsnap: screen capture failed: the desktop portal refused the "
                          "screenshot (response 2)"),
              std::string::npos)
        << output;
}

INSTANTIATE_TEST_SUITE_P(NativeAndXWayland, WaylandCaptureFailure,
                         testing::Values("wayland", "xcb"));

} // namespace
