#pragma once

#include <string>
#include <sys/types.h>

// A private X server for one test: Xvfb with a screen of the given size, started on a
// free display number and stopped by the destructor.
class XvfbServer {
public:
    XvfbServer(int width, int height, int depth = 24);
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // The display name, for example ":42".
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};
