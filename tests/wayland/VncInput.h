#pragma once

#include "InputInjector.h"

#include <string>

// Input through an RFB 3.8 server without a password (wayvnc on the sway test-bed, on a
// Unix socket): the client speaks the handshake (version, security type None,
// ClientInit), then sends PointerEvent and KeyEvent messages, which wayvnc turns into the
// compositor's virtual pointer and keyboard. Points are pixels of the output wayvnc serves.
class VncInput : public InputInjector {
public:
    // Connects and completes the handshake within a few seconds, or throws.
    explicit VncInput(const std::string& socketPath);
    ~VncInput() override;
    VncInput(const VncInput&) = delete;
    VncInput& operator=(const VncInput&) = delete;

    // The size of the served output, from the server's ServerInit.
    int Width() const { return width_; }
    int Height() const { return height_; }

    void MoveTo(QPoint point) override;
    void Press() override;
    void Release() override;
    void KeyDown(uint32_t keysym) override;
    void KeyUp(uint32_t keysym) override;

private:
    void SendPointer();
    void SendKey(bool down, uint32_t keysym);
    void Send(const void* data, size_t size);
    void Receive(void* data, size_t size);

    int socket_ = -1;
    int width_ = 0;
    int height_ = 0;
    QPoint at_;
    uint8_t buttons_ = 0;
};
