/*
 * Builds key presses, clicks, drags and typing from the virtual primitives, with short sleeps
 * between steps so each event reaches the client separately.
 */
#include "InputInjector.h"

#include <chrono>
#include <thread>

namespace {

void Pause(int milliseconds = 40) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

} // namespace

void InputInjector::Key(uint32_t keysym) {
    KeyDown(keysym);
    Pause();
    KeyUp(keysym);
    Pause();
}

void InputInjector::Click(QPoint point) {
    MoveTo(point);
    Pause();
    Press();
    Pause();
    Release();
    Pause();
}

void InputInjector::Drag(QPoint from, QPoint to, int steps) {
    MoveTo(from);
    Pause();
    Press();
    Pause();
    for (int i = 1; i <= steps; ++i) {
        // Each step is an even fraction of the way, rounded by QPoint: from (0,0) to (100,50) in 8
        // steps, step 3 gives (37.5,18.75) rounded to (38,19); the last step lands exactly on
        // `to`.
        MoveTo(from + (to - from) * i / steps);
        Pause(30);
    }
    Pause();
    Release();
    Pause();
}

void InputInjector::Type(const std::string& text) {
    for (const char c : text)
        Key(static_cast<unsigned char>(c));
}
