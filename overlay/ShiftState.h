#pragma once

// The state of the modifier keys and mouse buttons that comes with a mouse event, and the
// button of a press, as the overlay's handlers read them.

#include <cstdint>

enum class ShiftFlag : uint8_t { ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble };

enum class MouseButton : uint8_t { mbLeft, mbRight, mbMiddle };

class ShiftState {
public:
    constexpr ShiftState() = default;
    constexpr ShiftState(ShiftFlag flag) : bits_(bit(flag)) {}

    constexpr bool Contains(ShiftFlag flag) const { return (bits_ & bit(flag)) != 0; }
    constexpr bool Empty() const { return bits_ == 0; }

    constexpr ShiftState& operator|=(ShiftState other) {
        bits_ |= other.bits_;
        return *this;
    }
    friend constexpr ShiftState operator|(ShiftState a, ShiftState b) { return a |= b; }
    friend constexpr bool operator==(ShiftState, ShiftState) = default;

private:
    static constexpr uint8_t bit(ShiftFlag flag) {
        return static_cast<uint8_t>(1u << static_cast<unsigned>(flag));
    }
    uint8_t bits_ = 0;
};

constexpr ShiftState operator|(ShiftFlag a, ShiftFlag b) {
    return ShiftState(a) | ShiftState(b);
}
