/*
 * Swaps in a new grabber and keeps the old one, saves the global ScreenWidth and ScreenHeight,
 * then calls InitScreenMetrics. The destructor puts all three back.
 */
#include "support/ScopedScreen.h"

#include "capture/BDBitmapData.h"

ScopedScreen::ScopedScreen(std::unique_ptr<ScreenGrabber> grabber)
    : previous_(ScreenGrabber::SetCurrent(std::move(grabber))), previousWidth_(ScreenWidth),
      previousHeight_(ScreenHeight) {
    InitScreenMetrics();
}

ScopedScreen::~ScopedScreen() {
    ScreenGrabber::SetCurrent(std::move(previous_));
    ScreenWidth = previousWidth_;
    ScreenHeight = previousHeight_;
}
