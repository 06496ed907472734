#include "provider/ClientWatch.h"

#include <cerrno>
#include <cstdint>
#include <stdexcept>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

ClientWatch::ClientWatch(int socket, std::function<void()> onGone)
    : onGone_(std::move(onGone)), stop_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!stop_.IsOpen())
        throw std::runtime_error("cannot make an event for watching a client");
    thread_ = std::thread([this, socket] { Watch(socket); });
}

ClientWatch::~ClientWatch() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(stop_.Get(), &one, sizeof one);
    thread_.join();
}

void ClientWatch::Watch(int socket) {
    // Only the end of the client's side is asked for, not data: a kept-alive client may
    // already have sent its next request.
    pollfd waits[2] = {{socket, POLLRDHUP, 0}, {stop_.Get(), POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(waits, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || waits[1].revents != 0)
            return;
        if ((waits[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
            gone_ = true;
            onGone_();
            return;
        }
    }
}
