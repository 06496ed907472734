// The program itself, started on a private X server with a window manager, the way a user
// meets it: the window the desktop sees, closing it, and what it leaves in the hive.
#include "support/ChildProcess.h"
#include "support/XDesktop.h"

#include "AppTestSupport.h"

#include <gtest/gtest.h>

#include "support/Polling.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

const std::string kMainTitle = "百度OCR文字识别 by kestrel0417";

class Program : public testing::Test {
protected:
    void SetUp() override { desktop = std::make_unique<XDesktop>(1024, 768); }

    // This process's environment with the private display, the test's settings home and
    // a runtime folder of the test's own for the channel of the running copy.
    std::vector<std::string> Environment() const {
        return EnvironmentWith({"DISPLAY=", "XDG_CONFIG_HOME=", "XDG_RUNTIME_DIR="},
                               {"DISPLAY=" + desktop->display(),
                                "XDG_CONFIG_HOME=" + config.ConfigHome(),
                                "XDG_RUNTIME_DIR=" + RuntimeFolder()});
    }

    std::string RuntimeFolder() const { return (config.Path() / "runtime").string(); }
    std::string ChannelLock() const {
        return RuntimeFolder() + "/ocrsnap/x11-" + desktop->display() + ".lock";
    }

    std::string X(const std::string& command) const { return desktop->Run(command); }

    std::string WaitForWindow(const std::string& title) const {
        return desktop->WaitForWindow(title);
    }

    void PressKeysIn(const std::string& window, const std::string& keys) const {
        X("xdotool windowactivate --sync " + window + " key " + keys);
    }

    // A start of the program; `log` names its output file (program.log beside the hive).
    std::unique_ptr<ChildProcess> Start(const std::string& log = "program") const {
        std::filesystem::create_directories(RuntimeFolder());
        return std::make_unique<ChildProcess>(std::vector<std::string>{OCRSNAP_PROGRAM},
                                              Environment(), ProgramOutput(log));
    }

    std::string ProgramOutput(const std::string& log = "program") const {
        return (config.Path() / (log + ".log")).string();
    }

    // What helps to see why a window did not come.
    std::string Diagnosis(const std::string& log = "program") const {
        std::ifstream file(ProgramOutput(log));
        const std::string output((std::istreambuf_iterator<char>(file)),
                                 std::istreambuf_iterator<char>());
        return "program output:\n" + output + "windows:\n" + X("xwininfo -root -tree");
    }

    TempConfigHome config;
    std::unique_ptr<XDesktop> desktop;
};

TEST_F(Program, WindowIsFixedAndTopmostAndClosingSavesTheStoredValues) {
    config.WriteHive(kHiveStart + "\"ID\"=\"stored id\"\r\n");
    auto program = Start();
    ASSERT_TRUE(program->Started());
    const std::string window = WaitForWindow(kMainTitle);
    ASSERT_FALSE(window.empty()) << "the main window did not appear\n" << Diagnosis();

    const std::string hints = X("xprop -id " + window + " WM_NORMAL_HINTS");
    EXPECT_NE(hints.find("minimum size: 737 by 367"), std::string::npos) << hints;
    EXPECT_NE(hints.find("maximum size: 737 by 367"), std::string::npos) << hints;
    const std::string state = X("xprop -id " + window + " _NET_WM_STATE");
    EXPECT_NE(state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state;
    // The functions and decorations asked of the window manager: move, close, the title
    // and its menu, but neither minimise nor maximise.
    const std::string motif = X("xprop -id " + window + " _MOTIF_WM_HINTS");
    unsigned flags = 0, functions = 0, decorations = 0;
    ASSERT_EQ(std::sscanf(motif.c_str(), "_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = %x, %x, %x", &flags,
                          &functions, &decorations),
              3)
        << motif;
    constexpr unsigned kFunctionMove = 4, kFunctionMinimise = 8, kFunctionMaximise = 16,
                       kFunctionClose = 32;
    constexpr unsigned kDecorationTitle = 8, kDecorationMenu = 16, kDecorationMinimise = 32,
                       kDecorationMaximise = 64;
    EXPECT_EQ(functions & (kFunctionMove | kFunctionClose), kFunctionMove | kFunctionClose)
        << motif;
    EXPECT_EQ(functions & (kFunctionMinimise | kFunctionMaximise), 0u) << motif;
    EXPECT_EQ(decorations & (kDecorationTitle | kDecorationMenu),
              kDecorationTitle | kDecorationMenu)
        << motif;
    EXPECT_EQ(decorations & (kDecorationMinimise | kDecorationMaximise), 0u) << motif;

    PressKeysIn(window, "alt+F4");
    const auto status = program->WaitForExit(20s);
    ASSERT_TRUE(status.has_value()) << "the program did not end when its window was closed";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    // A non-empty stored value was loaded, so both edits were written back at exit.
    EXPECT_EQ(config.ReadHive(), kHiveStart + "\"ID\"=\"stored id\"\r\n\"KEY\"=\"\"\r\n");
}

TEST_F(Program, StoredValueOfAnotherTypeIsShownInABoxTitledWithTheProgramsName) {
    const std::string hive = kHiveStart + "\"ID\"=dword:00000001\r\n";
    config.WriteHive(hive);
    auto program = Start();
    ASSERT_TRUE(program->Started());
    const std::string box = WaitForWindow("ocrsnap");
    ASSERT_FALSE(box.empty()) << "no error box titled ocrsnap\n" << Diagnosis();
    PressKeysIn(box, "Return");
    // The window opens after the box all the same.
    const std::string window = WaitForWindow(kMainTitle);
    ASSERT_FALSE(window.empty()) << "the main window did not appear after the error\n"
                                 << Diagnosis();
    PressKeysIn(window, "alt+F4");
    const auto status = program->WaitForExit(20s);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_EQ(config.ReadHive(), hive); // nothing loaded, nothing changed, nothing saved
}

TEST_F(Program, FailedSaveAtExitIsShownAndTheProgramStillEnds) {
    const std::string garbage = "not a registry file\r\n\"ID\"=\"kept\"\r\n";
    config.WriteHive(garbage);
    auto program = Start();
    ASSERT_TRUE(program->Started());
    // The start says that the file could not be read, and the window comes after it.
    const std::string startBox = WaitForWindow("ocrsnap");
    ASSERT_FALSE(startBox.empty()) << "no error box at start\n" << Diagnosis();
    PressKeysIn(startBox, "Return");
    ASSERT_TRUE(WaitUntil(10s, [&] { return desktop->VisibleWindows("^ocrsnap$").empty(); }));
    const std::string window = WaitForWindow(kMainTitle);
    ASSERT_FALSE(window.empty()) << "the main window did not appear\n" << Diagnosis();
    // Type into the API key's edit (grpToken at 568,160; the edit at 48,19 in it).
    X("xdotool windowactivate --sync " + window + " mousemove --window " + window +
      " 664 189 click 1 type abc");
    PressKeysIn(window, "alt+F4");
    const std::string box = WaitForWindow("ocrsnap");
    ASSERT_FALSE(box.empty()) << "no error box at exit\n" << Diagnosis();
    PressKeysIn(box, "Return");
    const auto status = program->WaitForExit(20s);
    ASSERT_TRUE(status.has_value()) << "the program did not end after the error box";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_EQ(config.ReadHive(), garbage);
}

// Twelve starts at the same moment, as a shortcut pressed again and again: one becomes the
// running copy, and every other one hands its request over and ends with 0.
TEST_F(Program, TwelveStartsAtOnceMakeOneRunningCopyAndEveryOtherEndsWell) {
    constexpr int kStarts = 12;
    std::vector<std::unique_ptr<ChildProcess>> starts;
    for (int i = 0; i < kStarts; ++i) {
        starts.push_back(Start("start-" + std::to_string(i)));
        ASSERT_TRUE(starts.back()->Started());
    }
    std::vector<std::optional<int>> ended(kStarts);
    const auto others = [&] {
        for (int i = 0; i < kStarts; ++i)
            if (!ended[i])
                ended[i] = starts[i]->WaitForExit(0s);
        return std::count_if(ended.begin(), ended.end(), [](auto& e) { return e.has_value(); });
    };
    ASSERT_TRUE(WaitUntil(60s, [&] { return others() == kStarts - 1; }))
        << others() << " of the starts have ended";
    int running = -1;
    for (int i = 0; i < kStarts; ++i) {
        if (!ended[i]) {
            running = i;
            continue;
        }
        EXPECT_TRUE(WIFEXITED(*ended[i]) && WEXITSTATUS(*ended[i]) == 0)
            << "start " << i << ": " << *ended[i] << "\n"
            << Diagnosis("start-" + std::to_string(i));
    }
    ASSERT_GE(running, 0);
    const std::string window = WaitForWindow(kMainTitle);
    ASSERT_FALSE(window.empty()) << Diagnosis("start-" + std::to_string(running));
    EXPECT_EQ(desktop->VisibleWindows("^" + kMainTitle + "$").size(), 1u);
    PressKeysIn(window, "alt+F4");
    const auto status = starts[running]->WaitForExit(20s);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

// Another process takes the channel's lock and never lets it go (a start that hangs
// halfway). Closing the window still writes the settings, and the program ends in time,
// leaving its socket for the next start to take over.
TEST_F(Program, ClosingWhileTheChannelLockIsHeldSavesTheSettingsAndEnds) {
    config.WriteHive(kHiveStart + "\"ID\"=\"stored id\"\r\n");
    auto program = Start();
    ASSERT_TRUE(program->Started());
    const std::string window = WaitForWindow(kMainTitle);
    ASSERT_FALSE(window.empty()) << "the main window did not appear\n" << Diagnosis();
    const int holder = ::open(ChannelLock().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0) << ChannelLock();
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    PressKeysIn(window, "alt+F4");
    const auto status = program->WaitForExit(20s);
    const std::string saved = config.ReadHive();
    ::close(holder); // lets a program that waits for ever go on, so the test can end
    ASSERT_TRUE(status.has_value()) << "the program waited for the lock";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_EQ(saved, kHiveStart + "\"ID\"=\"stored id\"\r\n\"KEY\"=\"\"\r\n")
        << "the settings were not written while the lock was held";
}

} // namespace
