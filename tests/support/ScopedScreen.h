#pragma once

#include "capture/ScreenGrabber.h"

#include <cstdint>
#include <memory>

// Makes `grabber` the process's screen grabber and reads the screen size from it, as the
// program does at start; puts back the previous grabber and size when it ends.
class ScopedScreen {
public:
    explicit ScopedScreen(std::unique_ptr<ScreenGrabber> grabber);
    ~ScopedScreen();
    ScopedScreen(const ScopedScreen&) = delete;
    ScopedScreen& operator=(const ScopedScreen&) = delete;

private:
    std::unique_ptr<ScreenGrabber> previous_;
    int32_t previousWidth_, previousHeight_;
};
