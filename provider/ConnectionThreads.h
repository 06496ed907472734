#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <httplib.h>

// The threads that serve the provider's connections, one connection each, made as they
// are needed up to a bound. When every thread is busy, the accepting thread waits here,
// so that further clients wait in the listening socket's queue rather than as open
// sockets. The threads are many and cheap because a connection spends most of its time
// waiting for its client; the expensive work, recognition, is bounded elsewhere.
class ConnectionThreads : public httplib::TaskQueue {
public:
    explicit ConnectionThreads(std::size_t maxThreads);
    ~ConnectionThreads() override;
    ConnectionThreads(const ConnectionThreads&) = delete;
    ConnectionThreads& operator=(const ConnectionThreads&) = delete;

    // Runs `connection` on a free thread, after waiting for one when all are busy.
    void enqueue(std::function<void()> connection) override;

    // Runs what is queued, then ends and joins every thread.
    void shutdown() override;

private:
    void Work();

    const std::size_t maxThreads_;
    std::mutex mutex_;
    std::condition_variable jobReady_;
    std::condition_variable roomFree_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    std::size_t busy_ = 0; // jobs queued or running
    bool stopping_ = false;
};
