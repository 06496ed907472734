#pragma once

#include "InputInjector.h"
#include "VncInput.h"

#include <QProcess>
#include <QRect>
#include <memory>
#include <string>

// Input on the sway bed with several outputs: the pointer through a client of the wlroots
// virtual-pointer protocol (testbed_pointer), which reaches every output, and the keyboard
// through wayvnc. Points are in the layout's logical units (sway's output rectangles).
class VirtualPointerInput : public InputInjector {
public:
    // `layout`: the bounding box of the outputs; `program`: testbed_pointer. Throws when the
    // client cannot start or the compositor refuses it.
    VirtualPointerInput(const std::string& program, QRect layout, const std::string& vncSocket);
    ~VirtualPointerInput() override;
    VirtualPointerInput(const VirtualPointerInput&) = delete;
    VirtualPointerInput& operator=(const VirtualPointerInput&) = delete;

    void MoveTo(QPoint point) override;
    void Press() override;
    void Release() override;
    void KeyDown(uint32_t keysym) override;
    void KeyUp(uint32_t keysym) override;

private:
    // Sends one command and waits for the client's "ok".
    void Command(const std::string& line);

    QRect layout_;
    QProcess client_;
    std::unique_ptr<VncInput> keys_;
};
