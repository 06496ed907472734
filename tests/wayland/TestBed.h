#pragma once

#include "InputInjector.h"

#include <QImage>
#include <QRect>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The Wayland test-bed that this test program runs on (testbed-sway or testbed-gnome set
// the variables): what it shows, how to drive its input, and what its compositor says of
// the windows. Every test of this program runs inside a bed; outside one, Name() is empty.
class TestBed {
public:
    static const TestBed& Current();

    // "sway" or "gnome".
    const std::string& Name() const { return name_; }
    bool IsSway() const { return name_ == "sway"; }
    bool IsGnome() const { return name_ == "gnome"; }

    // The pictures shown as the desktop, one per output in the order of the outputs.
    const std::vector<QImage>& Pictures() const { return pictures_; }
    // sway: every output shows its picture again, or (false) a black desktop.
    void SetSwayDesktops(bool pictures) const;

    // The seat's pointer and keyboard, in the pixels of the monitor that the input is
    // attached to (sway: the output wayvnc serves; GNOME: the primary monitor).
    std::unique_ptr<InputInjector> MakeInput() const;

    // The rectangle of the visible window with this title, in the layout's coordinates, as
    // the compositor has it; for a window without decorations this is its client area.
    std::optional<QRect> WindowRect(const std::string& title) const;
    // Waits for such a window; nothing when none is visible within `timeout`.
    std::optional<QRect> WaitForWindow(const std::string& title,
                                       std::chrono::milliseconds timeout) const;
    // True while a window is shown full screen (the overlay, once it is up).
    bool HasFullScreenWindow() const;

    // sway's outputs: name, rectangle in the layout, scale; in sway's order.
    struct Output {
        std::string name;
        QRect rect;
        double scale = 1;
    };
    std::vector<Output> Outputs() const;
    // The bounding box of the outputs in the layout.
    QRect LayoutBounds() const;
    // A pointer over the whole layout (points in its units) with wayvnc's keyboard: sway's
    // virtual pointer, through `pointerProgram` (testbed_pointer).
    std::unique_ptr<InputInjector> MakeLayoutInput(const std::string& pointerProgram) const;
    // GNOME: where the shell has the pointer, in the layout's coordinates.
    std::optional<QPoint> GnomePointer() const;
    // The outputs on which a window is full screen now, one entry per such window.
    std::vector<std::string> FullScreenOutputs() const;

    // The layout rectangle of the monitor the input is attached to, and the picture it
    // shows.
    QRect InputMonitor() const;
    // Input pixels per layout unit on that monitor (its output scale on sway).
    double InputScale() const;
    const QImage& InputMonitorPicture() const;

    // The windows as the compositor has them (title, rectangle, full screen, output), for
    // the message of a failed test.
    std::string DescribeWindows() const;

    // The text of the clipboard.
    std::string Clipboard() const;

    // Runs a shell command and gives its standard output.
    static std::string Run(const std::string& command);

private:
    TestBed();

    std::string name_;
    std::vector<QImage> pictures_;
    std::vector<std::string> picturePaths_;
    std::string vncSocket_;
};
