#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "base/FileDescriptor.h"

// Watches a client's connection while its recognition waits for its turn and runs. A
// client that waits for its answer keeps its side of the connection open; once it has
// closed it (or the connection broke), nobody will read the answer: Gone() turns true
// and `onGone` is called, on the watch's own thread, so that the recognition can be
// given up.
class ClientWatch {
public:
    // Watches `socket`, which must stay open while the watch lasts. Throws
    // std::runtime_error when the watch cannot be set up.
    ClientWatch(int socket, std::function<void()> onGone);
    ~ClientWatch();
    ClientWatch(const ClientWatch&) = delete;
    ClientWatch& operator=(const ClientWatch&) = delete;

    const std::atomic<bool>& Gone() const { return gone_; }

private:
    void Watch(int socket);

    const std::function<void()> onGone_;
    FileDescriptor stop_;
    std::atomic<bool> gone_{false};
    std::thread thread_;
};
