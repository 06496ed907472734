#include "capture/ScreenGrabber.h"

#include "capture/X11ScreenGrabber.h"

namespace {

std::unique_ptr<ScreenGrabber>& CurrentSlot() {
    static std::unique_ptr<ScreenGrabber> current;
    return current;
}

} // namespace

ScreenGrabber& ScreenGrabber::Current() {
    auto& current = CurrentSlot();
    if (!current)
        current = std::make_unique<X11ScreenGrabber>();
    return *current;
}

std::unique_ptr<ScreenGrabber> ScreenGrabber::SetCurrent(std::unique_ptr<ScreenGrabber> grabber) {
    auto previous = std::move(CurrentSlot());
    CurrentSlot() = std::move(grabber);
    return previous;
}
