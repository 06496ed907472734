#pragma once

#include "support/ChildProcess.h"
#include "support/XvfbServer.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

// A private desktop for one test: an X server of the given size with a window manager
// (openbox) that is ready to manage windows, and the X tools (xdotool, xprop, xclip) run on
// it. Throws when the window manager does not start.
class XDesktop {
public:
    // The window manager's output goes to `windowManagerLog` when one is named.
    XDesktop(int width, int height, const std::string& windowManagerLog = {});
    ~XDesktop();
    XDesktop(const XDesktop&) = delete;
    XDesktop& operator=(const XDesktop&) = delete;

    // The display name, for example ":42".
    const std::string& display() const { return server_.display(); }

    // Runs a shell command with this desktop as its display and gives its standard output.
    std::string Run(const std::string& command) const;

    // The ids of the visible windows whose title matches the regular expression `pattern`.
    std::vector<std::string> VisibleWindows(const std::string& pattern) const;

    // The id of the first visible window with exactly this title, once it appears; empty
    // when none has appeared within `timeout`.
    std::string WaitForWindow(const std::string& title,
                              std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

private:
    XvfbServer server_;
    std::unique_ptr<ChildProcess> windowManager_;
};
