// The whole road as a user meets it. On a private X server with a window manager,
// scripts/run starts the local OCR provider and the program wired to it; a window shows a
// Chinese and an English line; the mouse clicks "识别", drags a rectangle around the text
// and double-clicks it; the recognised lines land in the program's text box, which is read
// back through the clipboard as a user would copy it.
#include "ServiceCluster.h"
#include "support/ChildProcess.h"
#include "support/Polling.h"
#include "support/TempFolder.h"
#include "support/XDesktop.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;
const std::string kMainTitle = "百度OCR文字识别 by kestrel0417";
const std::string kTextWindowTitle = "ocrsnap end-to-end text";
const std::vector<std::string> kShownLines = {"识别文字测试", "Hello OCR 2026"};
// The text window sits below the main window, which opens centred, so that both can be
// seen at once; the overlay captures the desktop after the main window has hidden.
constexpr int kTextLeft = 60;
constexpr int kTextTop = 610;
// Controls of the main window, in its client coordinates: the middle of "识别"
// (grpToken at 568,160, the button at 88,83, 57 x 25) and a point inside the text box.
constexpr int kSnapShotX = 568 + 88 + 28;
constexpr int kSnapShotY = 160 + 83 + 12;
constexpr int kTextBoxX = 200;
constexpr int kTextBoxY = 150;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The processes whose parent is `parent`, by the name of the program file they run.
std::map<std::string, pid_t> ChildrenOf(pid_t parent) {
    std::map<std::string, pid_t> children;
    const std::string task = "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent);
    std::istringstream pids(ReadFile(task + "/children"));
    pid_t child = 0;
    while (pids >> child) {
        const std::string commandLine = ReadFile("/proc/" + std::to_string(child) + "/cmdline");
        const std::string program = commandLine.substr(0, commandLine.find('\0'));
        children[fs::path(program).filename().string()] = child;
    }
    return children;
}

// The environment a process was started with, variable by variable.
std::map<std::string, std::string> EnvironmentOf(pid_t pid) {
    std::map<std::string, std::string> variables;
    const std::string block = ReadFile("/proc/" + std::to_string(pid) + "/environ");
    std::size_t at = 0;
    while (at < block.size()) {
        const std::size_t end = std::min(block.find('\0', at), block.size());
        const std::string entry = block.substr(at, end - at);
        if (const std::size_t equals = entry.find('='); equals != std::string::npos)
            variables[entry.substr(0, equals)] = entry.substr(equals + 1);
        at = end + 1;
    }
    return variables;
}

bool ProcessExists(pid_t pid) {
    return kill(pid, 0) == 0 || errno != ESRCH;
}

class EndToEnd : public testing::Test {
protected:
    void SetUp() override {
        for (const char* sub : {"home", "config", "data", "cache", "runtime"})
            fs::create_directory(folder / sub);
        chmod((folder / "runtime").c_str(), 0700);

        desktop = std::make_unique<XDesktop>(kScreenWidth, kScreenHeight,
                                             (folder / "openbox.log").string());
    }

    void TearDown() override {
        // Programs first, then the window manager and the display they run on.
        textWindow.reset();
        run.reset();
        program.reset();
        desktop.reset();
    }

    // This process's environment with the private display, and a home, settings, data
    // and runtime folders of the test's own: the provider makes its CA and keys in the
    // data folder, the program keeps its settings in the config folder. No session bus,
    // so the user's keyring is never asked.
    std::vector<std::string> Environment(const std::vector<std::string>& extra = {}) const {
        static const std::vector<std::string> replaced = {"DISPLAY=",
                                                          "HOME=",
                                                          "XDG_CONFIG_HOME=",
                                                          "XDG_DATA_HOME=",
                                                          "XDG_CACHE_HOME=",
                                                          "XDG_RUNTIME_DIR=",
                                                          "DBUS_SESSION_BUS_ADDRESS=",
                                                          "OCRSNAP_"};
        std::vector<std::string> env = EnvironmentWith(replaced, {"DISPLAY=" + desktop->display()});
        env.push_back("HOME=" + (folder / "home").string());
        env.push_back("XDG_CONFIG_HOME=" + (folder / "config").string());
        env.push_back("XDG_DATA_HOME=" + (folder / "data").string());
        env.push_back("XDG_CACHE_HOME=" + (folder / "cache").string());
        env.push_back("XDG_RUNTIME_DIR=" + (folder / "runtime").string());
        env.push_back("OCRSNAP_BUILD_DIR=" + fs::path(OCRSNAP_PROGRAM).parent_path().string());
        env.insert(env.end(), extra.begin(), extra.end());
        return env;
    }

    std::unique_ptr<ChildProcess> Spawn(const std::vector<std::string>& argv,
                                        const std::string& logName,
                                        const std::vector<std::string>& extraEnvironment = {}) {
        return std::make_unique<ChildProcess>(argv, Environment(extraEnvironment),
                                              (folder / logName).string());
    }

    // scripts/run of this source tree, on the programs of this build folder.
    std::unique_ptr<ChildProcess> StartRun(const std::vector<std::string>& options,
                                           const std::vector<std::string>& extraEnvironment = {}) {
        const char* source = std::getenv("OCRSNAP_SOURCE_DIR");
        std::vector<std::string> argv = {(fs::path(source ? source : "") / "scripts/run").string(),
                                         "--no-build"};
        argv.insert(argv.end(), options.begin(), options.end());
        return Spawn(argv, "run.log", extraEnvironment);
    }

    std::string X(const std::string& command) const { return desktop->Run(command); }

    std::string WaitForWindow(const std::string& title, std::chrono::milliseconds timeout) const {
        return desktop->WaitForWindow(title, timeout);
    }

    struct Geometry {
        int x = 0, y = 0, width = 0, height = 0;
    };
    // Where a window's client area is on the screen.
    Geometry GeometryOf(const std::string& window) const {
        Geometry geometry;
        std::istringstream lines(X("xdotool getwindowgeometry --shell " + window));
        for (std::string line; std::getline(lines, line);) {
            const std::size_t equals = line.find('=');
            if (equals == std::string::npos)
                continue;
            const std::string name = line.substr(0, equals);
            const int value = std::atoi(line.c_str() + equals + 1);
            if (name == "X")
                geometry.x = value;
            else if (name == "Y")
                geometry.y = value;
            else if (name == "WIDTH")
                geometry.width = value;
            else if (name == "HEIGHT")
                geometry.height = value;
        }
        return geometry;
    }

    // True once a visible window of the program covers the whole screen: the overlay.
    bool OverlayShown() const {
        std::istringstream ids(X("xdotool search --onlyvisible --class ocrsnap"));
        for (std::string id; ids >> id;) {
            const Geometry g = GeometryOf(id);
            if (g.x == 0 && g.y == 0 && g.width == kScreenWidth && g.height == kScreenHeight)
                return true;
        }
        return false;
    }

    void ClickIn(const std::string& window, int x, int y) const {
        X("xdotool windowactivate --sync " + window + " mousemove --sync --window " + window + " " +
          std::to_string(x) + " " + std::to_string(y) + " click 1");
    }

    // The whole text of the program's text box, copied the way a user copies it: a click
    // in it, Ctrl+A, Ctrl+C, and the clipboard read with xclip.
    std::string CopyTextBox(const std::string& window) const {
        ClickIn(window, kTextBoxX, kTextBoxY);
        X("xdotool windowactivate --sync " + window + " key ctrl+a ctrl+c");
        std::this_thread::sleep_for(200ms);
        return X("xclip -o -selection clipboard");
    }

    std::string Diagnosis() const {
        return "scripts/run output:\n" + ReadFile(folder / "run.log") + "program output:\n" +
               ReadFile(folder / "program.log") + "text window output:\n" +
               ReadFile(folder / "text.log") + "windows:\n" + X("xwininfo -root -tree");
    }

    // Shows the known lines in a window of their own; its geometry.
    Geometry ShowText() {
        std::vector<std::string> textArgv = {OCRSNAP_TEXT_WINDOW, std::to_string(kTextLeft),
                                             std::to_string(kTextTop)};
        textArgv.insert(textArgv.end(), kShownLines.begin(), kShownLines.end());
        textWindow = Spawn(textArgv, "text.log");
        EXPECT_TRUE(textWindow->Started());
        const std::string shown = WaitForWindow(kTextWindowTitle, 20s);
        EXPECT_FALSE(shown.empty()) << "the text window did not appear\n" << Diagnosis();
        return shown.empty() ? Geometry{} : GeometryOf(shown);
    }

    // As a user: "识别" (again, until the token of the start has come and the window
    // hides), a rectangle dragged around the text and double-clicked, then the text box
    // copied once it has filled. Empty when the road broke somewhere (a failure says
    // where).
    std::string RecogniseShownText(const std::string& window, const Geometry& text) {
        // "识别" is refused ("请先获取授权") until the token of the start-up exchange has
        // come in; a user would click again, and so does the test, until the window hides.
        const bool hidden = WaitUntil(60s, [&] {
            ClickIn(window, kSnapShotX, kSnapShotY);
            return WaitUntil(
                2s, [&] { return desktop->VisibleWindows("^" + kMainTitle + "$").empty(); });
        });
        if (!hidden) {
            ADD_FAILURE() << "the main window never hid after a click on 识别\n" << Diagnosis();
            return {};
        }
        if (!WaitUntil(20s, [&] { return OverlayShown(); })) {
            ADD_FAILURE() << "the overlay did not appear\n" << Diagnosis();
            return {};
        }
        std::this_thread::sleep_for(300ms);

        // Drag around the text, inside the white margin, then double-click the rectangle.
        const int left = text.x + 8, top = text.y + 8;
        const int right = text.x + text.width - 8, bottom = text.y + text.height - 8;
        const auto at = [](int x, int y) {
            return std::to_string(x) + " " + std::to_string(y);
        };
        X("xdotool mousemove " + at(left, top) + " mousedown 1 mousemove " +
          at((left + right) / 2, (top + bottom) / 2) + " mousemove " + at(right - 1, bottom - 1) +
          " mousemove " + at(right, bottom) + " mouseup 1");
        std::this_thread::sleep_for(300ms);
        X("xdotool mousemove " + at((left + right) / 2, (top + bottom) / 2) +
          " click --repeat 2 --delay 80 1");

        if (WaitForWindow(kMainTitle, 20s).empty()) {
            ADD_FAILURE() << "the main window did not come back after the overlay\n" << Diagnosis();
            return {};
        }
        // The text box stays empty while "识别中"; it fills when the reply is in. Only a
        // successful recognition ("识别成功" in panel 1) puts lines there: a failed one
        // ("识别失败") leaves it empty.
        std::string copied;
        WaitUntil(120s, [&] {
            copied = CopyTextBox(window);
            return !copied.empty();
        });
        return copied;
    }

    TempFolder scratch{"endtoend"}; // removed after TearDown has stopped every program
    const fs::path folder = scratch.Path();
    std::unique_ptr<XDesktop> desktop;
    std::unique_ptr<ChildProcess> textWindow;
    std::unique_ptr<ChildProcess> run;
    std::unique_ptr<ChildProcess> program; // the program started without scripts/run
};

TEST_F(EndToEnd, TextOnTheScreenIsRecognisedThroughTheLocalProvider) {
    for (const char* tool : {"xdotool", "xclip", "openbox"})
        ASSERT_EQ(std::system((std::string("command -v ") + tool + " >/dev/null").c_str()), 0)
            << tool << " is needed (scripts/packages.txt)";

    const Geometry text = ShowText();
    ASSERT_FALSE(HasFailure());

    run = StartRun({});
    ASSERT_TRUE(run->Started());
    const std::string window = WaitForWindow(kMainTitle, 90s);
    ASSERT_FALSE(window.empty()) << "the main window did not appear\n" << Diagnosis();

    // scripts/run wired the program to the provider it started: its address, its CA and
    // its key pair as the built-in defaults.
    const auto children = ChildrenOf(run->Pid());
    ASSERT_TRUE(children.count("ocrsnap") && children.count("ocrsnap-provider")) << Diagnosis();
    const fs::path providerData = folder / "data" / "ocrsnap" / "provider";
    const std::string keys = ReadFile(providerData / "keys.env");
    const auto environment = EnvironmentOf(children.at("ocrsnap"));
    const auto variable = [&](const std::string& name) {
        const auto found = environment.find(name);
        return found == environment.end() ? "(unset)" : found->second;
    };
    EXPECT_TRUE(variable("OCRSNAP_PROVIDER_HOST").starts_with("127.0.0.1:"))
        << variable("OCRSNAP_PROVIDER_HOST");
    EXPECT_EQ(variable("OCRSNAP_CA_FILE"), (providerData / "ca.crt").string());
    EXPECT_NE(keys.find("\nAPI_KEY=" + variable("OCRSNAP_DEFAULT_API_KEY") + "\n"),
              std::string::npos)
        << keys;
    EXPECT_NE(keys.find("\nSECRET_KEY=" + variable("OCRSNAP_DEFAULT_SECRET_KEY") + "\n"),
              std::string::npos)
        << keys;

    const std::string copied = RecogniseShownText(window, text);
    EXPECT_EQ(copied, kShownLines[0] + "\n" + kShownLines[1]) << Diagnosis();

    // Closing the window ends the program; scripts/run then stops the provider and ends
    // with the program's status.
    X("xdotool windowactivate --sync " + window + " key alt+F4");
    const auto status = run->WaitForExit(30s);
    ASSERT_TRUE(status.has_value()) << "scripts/run did not end with the program\n" << Diagnosis();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n" << Diagnosis();
    EXPECT_FALSE(ProcessExists(children.at("ocrsnap-provider")))
        << "the provider still runs after the program ended";
}

TEST_F(EndToEnd, CloudModeStartsTheProgramWithoutTheLocalProvidersSettings) {
    // Variables left over from a local run in the calling shell do not reach the program.
    run = StartRun({"--cloud"}, {"OCRSNAP_PROVIDER_HOST=127.0.0.1:1", "OCRSNAP_CA_FILE=/nowhere",
                                 "OCRSNAP_DEFAULT_API_KEY=a", "OCRSNAP_DEFAULT_SECRET_KEY=b"});
    ASSERT_TRUE(run->Started());
    const std::string window = WaitForWindow(kMainTitle, 60s);
    ASSERT_FALSE(window.empty()) << "the main window did not appear\n" << Diagnosis();
    // The script has become the program itself: no provider beside it.
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(run->Pid()) + "/exe"),
              fs::canonical(OCRSNAP_PROGRAM));
    EXPECT_TRUE(ChildrenOf(run->Pid()).empty());
    const auto program = EnvironmentOf(run->Pid());
    for (const char* name : {"OCRSNAP_PROVIDER_HOST", "OCRSNAP_CA_FILE", "OCRSNAP_DEFAULT_API_KEY",
                             "OCRSNAP_DEFAULT_SECRET_KEY"})
        EXPECT_EQ(program.count(name), 0u) << name;
    EXPECT_FALSE(fs::exists(folder / "data" / "ocrsnap" / "provider"));

    X("xdotool windowactivate --sync " + window + " key alt+F4");
    const auto status = run->WaitForExit(30s);
    ASSERT_TRUE(status.has_value()) << "the program did not end\n" << Diagnosis();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

// A team's shared service: two replicas of the provider behind HAProxy. The program needs
// no change to use it: pointed at HAProxy by its variables (the address, the replicas' CA
// and the service's key pair for empty edits), it gets its token and its text through it.
TEST_F(EndToEnd, TextIsRecognisedThroughHaproxyInFrontOfTwoReplicas) {
#ifdef OCRSNAP_SANITIZED
    GTEST_SKIP() << "replicas under the sanitizers are too slow; the normal build runs this";
#endif
    fs::create_directory(folder / "service");
    const ServiceCluster service((folder / "service").string(), 2);
    const Geometry text = ShowText();
    ASSERT_FALSE(HasFailure());
    program =
        Spawn({OCRSNAP_PROGRAM}, "program.log",
              {"OCRSNAP_PROVIDER_HOST=127.0.0.1:" + std::to_string(service.Port()),
               "OCRSNAP_CA_FILE=" + service.CaFile(), "OCRSNAP_DEFAULT_API_KEY=" + service.ApiKey(),
               "OCRSNAP_DEFAULT_SECRET_KEY=" + service.SecretKey()});
    ASSERT_TRUE(program->Started());
    const std::string window = WaitForWindow(kMainTitle, 90s);
    ASSERT_FALSE(window.empty()) << "the main window did not appear\n"
                                 << Diagnosis() << service.Logs();

    const std::string copied = RecogniseShownText(window, text);
    EXPECT_EQ(copied, kShownLines[0] + "\n" + kShownLines[1]) << Diagnosis() << service.Logs();

    X("xdotool windowactivate --sync " + window + " key alt+F4");
    const auto status = program->WaitForExit(30s);
    ASSERT_TRUE(status.has_value()) << "the program did not end\n" << Diagnosis();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

} // namespace
