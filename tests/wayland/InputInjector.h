#pragma once

#include <QPoint>
#include <cstdint>
#include <string>

// Real input for a test on a Wayland test-bed: the pointer and keyboard of the compositor's
// seat, driven from outside the way a user would. Points are in the pixels of one monitor
// (the one the injector was set up for), with its top-left corner at (0, 0). Each call
// throws std::runtime_error when the compositor cannot be reached.
class InputInjector {
public:
    // X keysyms of the keys the tests press.
    static constexpr uint32_t kReturn = 0xff0d;
    static constexpr uint32_t kEscape = 0xff1b;
    static constexpr uint32_t kTab = 0xff09;
    static constexpr uint32_t kSpace = 0x0020;
    static constexpr uint32_t kControl = 0xffe3;

    virtual ~InputInjector() = default;

    virtual void MoveTo(QPoint point) = 0;
    // The left button.
    virtual void Press() = 0;
    virtual void Release() = 0;
    virtual void KeyDown(uint32_t keysym) = 0;
    virtual void KeyUp(uint32_t keysym) = 0;

    // A press and release of one key.
    void Key(uint32_t keysym);
    // A click at a point.
    void Click(QPoint point);
    // A drag with the left button in `steps` moves, each a short pause apart, so that the
    // program sees the moves of a hand.
    void Drag(QPoint from, QPoint to, int steps = 8);
    // Printable 7-bit ASCII, one key at a time (keysym = the character).
    void Type(const std::string& text);
};
