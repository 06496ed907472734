#pragma once

// The state of the modifier keys and mouse buttons that comes with a mouse event, and the
// button of a press, as the overlay's handlers read them.

#include <cstdint>

enum class TShiftFlag : uint8_t { ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble };

enum class TMouseButton : uint8_t { mbLeft, mbRight, mbMiddle };

class TShiftState {
public:
    constexpr TShiftState() = default;
    constexpr TShiftState(TShiftFlag flag) : bits_(bit(flag)) {}

    constexpr bool Contains(TShiftFlag flag) const { return (bits_ & bit(flag)) != 0; }
    constexpr bool Empty() const { return bits_ == 0; }

    constexpr TShiftState& operator|=(TShiftState other) {
        bits_ |= other.bits_;
        return *this;
    }
    friend constexpr TShiftState operator|(TShiftState a, TShiftState b) { return a |= b; }
    friend constexpr bool operator==(TShiftState, TShiftState) = default;

private:
    static constexpr uint8_t bit(TShiftFlag flag) {
        return static_cast<uint8_t>(1u << static_cast<unsigned>(flag));
    }
    uint8_t bits_ = 0;
};

constexpr TShiftState operator|(TShiftFlag a, TShiftFlag b) {
    return TShiftState(a) | TShiftState(b);
}
