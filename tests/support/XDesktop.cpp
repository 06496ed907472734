/*
 * Starts the X server member first, then launches openbox as a child process on that display and
 * polls xprop until the root window carries a supporting-window-manager entry, so windows created
 * afterwards get managed. Run prefixes every command with this display and drops its standard
 * error; VisibleWindows parses xdotool's list of ids from Run, and WaitForWindow polls
 * VisibleWindows. The destructor ends the window manager before the server member is torn down.
 */
#include "support/XDesktop.h"

#include "support/Polling.h"

#include <sstream>
#include <stdexcept>

XDesktop::XDesktop(int width, int height, const std::string& windowManagerLog)
    : server_(width, height) {
    // openbox is given this desktop's display through DISPLAY, so it does not attach to whatever
    // display the test itself runs under.
    windowManager_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"openbox", "--sm-disable"},
        EnvironmentWith({"DISPLAY="}, {"DISPLAY=" + display()}), windowManagerLog);
    if (!windowManager_->Started())
        throw std::runtime_error("openbox could not be started");
    // A window mapped while the window manager is still starting may never be managed.
    const bool ready = WaitUntil(std::chrono::seconds(20), [&] {
        // xprop prints "window id" only once the root window has this property set, which a
        // running window manager does; before that the output holds no such text.
        return Run("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos;
    });
    if (!ready)
        throw std::runtime_error("openbox did not start");
}

// The window manager ends before the display it runs on.
XDesktop::~XDesktop() {
    // Releasing the ChildProcess here ends openbox while server_ is still alive; server_ is
    // destroyed afterwards by its own destructor.
    windowManager_.reset();
}

std::string XDesktop::Run(const std::string& command) const {
    // The command goes through a shell unquoted, so pipes and redirections work and callers must
    // do their own quoting; an empty string comes back when the command prints nothing.
    return CommandOutput("DISPLAY=" + display() + " " + command + " 2>/dev/null");
}

std::vector<std::string> XDesktop::VisibleWindows(const std::string& pattern) const {
    // xdotool prints one id per line; reading with >> splits on any whitespace, so empty output
    // gives an empty vector.
    std::istringstream ids(Run("xdotool search --onlyvisible --name '" + pattern + "'"));
    std::vector<std::string> found;
    for (std::string id; ids >> id;)
        found.push_back(id);
    return found;
}

std::string XDesktop::WaitForWindow(const std::string& title,
                                    std::chrono::milliseconds timeout) const {
    std::string id;
    WaitUntil(
        timeout,
        [&] {
            // The anchors make the regular expression cover the whole title instead of any
            // substring of it.
            const std::vector<std::string> found = VisibleWindows("^" + title + "$");
            if (!found.empty())
                id = found.front();
            return !id.empty();
        },
        std::chrono::milliseconds(100));
    // WaitUntil's result is not used: an empty id is how a timeout shows to the caller.
    return id;
}
