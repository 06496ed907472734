// The program itself, started on a private X server with a window manager, the way a user
// meets it: the window the desktop sees, closing it, and what it leaves in the hive.
#include "support/XvfbServer.h"

#include "AppTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;

const std::string MainTitle = "百度OCR文字识别 by kestrel0417";

// A child process started by a test, stopped by the destructor unless it has ended.
class ChildProcess {
public:
    // The child's output goes to `outputFile` when one is named.
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                 const std::string& outputFile = {}) {
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        std::vector<char*> env;
        for (const std::string& entry : environment)
            env.push_back(const_cast<char*>(entry.c_str()));
        env.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!outputFile.empty()) {
            posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
            posix_spawn_file_actions_adddup2(&actions, 1, 2);
        }
        if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), env.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ChildProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return pid_ > 0; }

    // The exit status once the process has ended within `timeout`, else nothing.
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return status;
            }
            std::this_thread::sleep_for(50ms);
        }
        return std::nullopt;
    }

private:
    pid_t pid_ = -1;
};

class Program : public testing::Test {
protected:
    void SetUp() override {
        display = std::make_unique<XvfbServer>(1024, 768);
        windowManager = std::make_unique<ChildProcess>(
            std::vector<std::string>{"openbox", "--sm-disable"}, Environment());
        ASSERT_TRUE(windowManager->Started());
        // A window mapped while the window manager is still starting may never be managed.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (X("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") == std::string::npos) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "openbox did not start";
            std::this_thread::sleep_for(50ms);
        }
    }

    // This process's environment with the private display and the test's settings home.
    std::vector<std::string> Environment() const {
        std::vector<std::string> env;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            if (text.rfind("DISPLAY=", 0) != 0 && text.rfind("XDG_CONFIG_HOME=", 0) != 0)
                env.push_back(text);
        }
        env.push_back("DISPLAY=" + display->display());
        env.push_back("XDG_CONFIG_HOME=" + config.ConfigHome());
        return env;
    }

    // Runs an X tool on the private display and gives its output.
    std::string X(const std::string& command) const {
        const std::string line = "DISPLAY=" + display->display() + " " + command + " 2>/dev/null";
        std::string output;
        if (FILE* pipe = popen(line.c_str(), "r")) {
            char buffer[512];
            while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
                output.append(buffer, n);
            pclose(pipe);
        }
        return output;
    }

    // The id of the visible window with exactly this title, once it appears.
    std::string WaitForWindow(const std::string& title) const {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            std::string id = X("xdotool search --onlyvisible --name '^" + title + "$'");
            if (!id.empty())
                return id.substr(0, id.find('\n'));
            std::this_thread::sleep_for(100ms);
        }
        return {};
    }

    void PressKeysIn(const std::string& window, const std::string& keys) const {
        X("xdotool windowactivate --sync " + window + " key " + keys);
    }

    std::unique_ptr<ChildProcess> Start() const {
        return std::make_unique<ChildProcess>(std::vector<std::string>{OCRSNAP_PROGRAM},
                                              Environment(), ProgramOutput());
    }

    std::string ProgramOutput() const { return (config.Folder() / "program.log").string(); }

    // What helps to see why a window did not come.
    std::string Diagnosis() const {
        std::ifstream log(ProgramOutput());
        const std::string output((std::istreambuf_iterator<char>(log)),
                                 std::istreambuf_iterator<char>());
        return "program output:\n" + output + "windows:\n" + X("xwininfo -root -tree");
    }

    TempConfigHome config;
    std::unique_ptr<XvfbServer> display;
    std::unique_ptr<ChildProcess> windowManager;
};

TEST_F(Program, WindowIsFixedAndTopmostAndClosingSavesTheStoredValues) {
    config.WriteHive(HiveStart + "\"ID\"=\"stored id\"\r\n");
    auto program = Start();
    ASSERT_TRUE(program->Started());
    const std::string window = WaitForWindow(MainTitle);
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
    constexpr unsigned FunctionMove = 4, FunctionMinimise = 8, FunctionMaximise = 16,
                       FunctionClose = 32;
    constexpr unsigned DecorationTitle = 8, DecorationMenu = 16, DecorationMinimise = 32,
                       DecorationMaximise = 64;
    EXPECT_EQ(functions & (FunctionMove | FunctionClose), FunctionMove | FunctionClose) << motif;
    EXPECT_EQ(functions & (FunctionMinimise | FunctionMaximise), 0u) << motif;
    EXPECT_EQ(decorations & (DecorationTitle | DecorationMenu), DecorationTitle | DecorationMenu)
        << motif;
    EXPECT_EQ(decorations & (DecorationMinimise | DecorationMaximise), 0u) << motif;

    PressKeysIn(window, "alt+F4");
    const auto status = program->WaitForExit(20s);
    ASSERT_TRUE(status.has_value()) << "the program did not end when its window was closed";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    // A non-empty stored value was loaded, so both edits were written back at exit.
    EXPECT_EQ(config.ReadHive(), HiveStart + "\"ID\"=\"stored id\"\r\n\"KEY\"=\"\"\r\n");
}

TEST_F(Program, StoredValueOfAnotherTypeIsShownInABoxTitledWithTheProgramsName) {
    const std::string hive = HiveStart + "\"ID\"=dword:00000001\r\n";
    config.WriteHive(hive);
    auto program = Start();
    ASSERT_TRUE(program->Started());
    const std::string box = WaitForWindow("ocrsnap");
    ASSERT_FALSE(box.empty()) << "no error box titled ocrsnap\n" << Diagnosis();
    PressKeysIn(box, "Return");
    // The window opens after the box all the same.
    const std::string window = WaitForWindow(MainTitle);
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
    const std::string window = WaitForWindow(MainTitle);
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

} // namespace
