/*
 * Speaks the client side of an RFB session over a Unix socket. The constructor connects and runs
 * the handshake through the blocking Send and Receive helpers, reading each server message in
 * full. After that, each pointer or key call builds one fixed-size message and writes it whole.
 * Position and button mask persist in at_ and buttons_ between calls, so Press and Release resend
 * the last position.
 */
#include "VncInput.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

// Bounds each single wait for data in Receive, not a whole message.
constexpr int kTimeoutMs = 5000;
constexpr uint8_t kSecurityNone = 1;
constexpr uint8_t kKeyEvent = 4;
constexpr uint8_t kPointerEvent = 5;

std::runtime_error VncError(const std::string& what) {
    return std::runtime_error("VNC: " + what);
}

uint32_t BigEndian32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void PutBigEndian16(uint8_t* p, int value) {
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value);
}

} // namespace

VncInput::VncInput(const std::string& socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must hold the path and its terminating NUL, hence the >= test.
    if (socketPath.size() >= sizeof(address.sun_path))
        throw VncError("socket path too long: " + socketPath);
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    socket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0 ||
        ::connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        // errno is read before close, which could overwrite it.
        const std::string cause = std::strerror(errno);
        if (socket_ >= 0)
            ::close(socket_);
        socket_ = -1;
        throw VncError("cannot connect to " + socketPath + ": " + cause);
    }
    try {
        std::array<char, 12> version{};
        // Only the first four bytes of the server's version are checked; the reply always asks for
        // version 3.8.
        Receive(version.data(), version.size());
        if (std::string(version.data(), 4) != "RFB ")
            throw VncError("not an RFB server");
        Send("RFB 003.008\n", 12);

        uint8_t count = 0;
        Receive(&count, 1);
        if (count == 0)
            throw VncError("the server offers no security type");
        std::vector<uint8_t> types(count);
        Receive(types.data(), types.size());
        if (std::find(types.begin(), types.end(), kSecurityNone) == types.end())
            throw VncError("the server wants a password");
        // The SecurityResult that follows is a 4-byte big-endian word, zero meaning success.
        Send(&kSecurityNone, 1);
        std::array<uint8_t, 4> result{};
        Receive(result.data(), result.size());
        if (BigEndian32(result.data()) != 0)
            throw VncError("the server refused the connection");

        // A nonzero ClientInit flag asks the server to keep its other clients connected.
        const uint8_t shared = 1;
        Send(&shared, 1);
        // ServerInit: width, height, pixel format (16 bytes), name length, name.
        std::array<uint8_t, 24> init{};
        Receive(init.data(), init.size());
        width_ = init[0] << 8 | init[1];
        height_ = init[2] << 8 | init[3];
        // The name's length sits in bytes 20 to 23; the name is read and dropped so no handshake
        // bytes stay unread. A zero length skips the read.
        std::vector<char> name(BigEndian32(init.data() + 20));
        if (!name.empty())
            Receive(name.data(), name.size());
    } catch (...) {
        ::close(socket_);
        socket_ = -1;
        throw;
    }
}

VncInput::~VncInput() {
    if (socket_ >= 0)
        ::close(socket_);
}

void VncInput::MoveTo(QPoint point) {
    at_ = point;
    SendPointer();
}

void VncInput::Press() {
    // Bit 0 of the mask is the left button; every PointerEvent carries the whole mask and the last
    // position.
    buttons_ |= 1;
    SendPointer();
}

void VncInput::Release() {
    buttons_ &= ~1;
    SendPointer();
}

void VncInput::KeyDown(uint32_t keysym) {
    SendKey(true, keysym);
}

void VncInput::KeyUp(uint32_t keysym) {
    SendKey(false, keysym);
}

void VncInput::SendPointer() {
    std::array<uint8_t, 6> message{kPointerEvent, buttons_};
    // RFB coordinates are unsigned 16-bit: -5 is sent as 0 and 70000 as 65535.
    PutBigEndian16(message.data() + 2, std::clamp(at_.x(), 0, 0xffff));
    PutBigEndian16(message.data() + 4, std::clamp(at_.y(), 0, 0xffff));
    Send(message.data(), message.size());
}

void VncInput::SendKey(bool down, uint32_t keysym) {
    // Type, down flag, two padding bytes, then the keysym big-endian.
    const std::array<uint8_t, 8> message{kKeyEvent,
                                         static_cast<uint8_t>(down ? 1 : 0),
                                         0,
                                         0,
                                         static_cast<uint8_t>(keysym >> 24),
                                         static_cast<uint8_t>(keysym >> 16),
                                         static_cast<uint8_t>(keysym >> 8),
                                         static_cast<uint8_t>(keysym)};
    Send(message.data(), message.size());
}

void VncInput::Send(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL turns a closed peer into an error here instead of a SIGPIPE that would end
        // the test process.
        const ssize_t sent = ::send(socket_, bytes, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        // A return of zero counts as failure, so the loop cannot spin without progress.
        if (sent <= 0)
            throw VncError(std::string("cannot send: ") + std::strerror(errno));
        // Partial sends advance the pointer and retry the rest.
        bytes += sent;
        size -= static_cast<size_t>(sent);
    }
}

void VncInput::Receive(void* data, size_t size) {
    auto* bytes = static_cast<uint8_t*>(data);
    while (size > 0) {
        pollfd ready{socket_, POLLIN, 0};
        const int polled = ::poll(&ready, 1, kTimeoutMs);
        // An interrupted poll retries, which starts the 5 s wait afresh.
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled == 0)
            throw VncError("the server did not answer within 5 s");
        const ssize_t got = ::recv(socket_, bytes, size, 0);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero from recv is the server's orderly close.
        if (got <= 0)
            throw VncError("the server closed the connection");
        bytes += got;
        size -= static_cast<size_t>(got);
    }
}
