/*
 * A bounded thread pool for cpp-httplib. enqueue blocks the accepting thread until fewer than
 * maxThreads_ jobs are queued or running, then queues the job and starts a thread whenever threads
 * are fewer than busy_. Each Work thread takes jobs under the mutex, runs them unlocked, and on
 * finishing frees a slot through roomFree_.
 */
#include "provider/ConnectionThreads.h"

#include <stdexcept>

ConnectionThreads::ConnectionThreads(std::size_t maxThreads) : maxThreads_(maxThreads) {
    if (maxThreads_ == 0)
        throw std::invalid_argument("connections need one thread at least");
}

ConnectionThreads::~ConnectionThreads() {
    shutdown();
}

void ConnectionThreads::enqueue(std::function<void()> connection) {
    std::unique_lock lock(mutex_);
    // busy_ counts jobs not yet finished, so with 128 threads the 129th connection waits here
    // until one ends.
    roomFree_.wait(lock, [this] { return busy_ < maxThreads_; });
    jobs_.push_back(std::move(connection));
    ++busy_;
    // Every queued or running job has a thread of its own.
    if (threads_.size() < busy_)
        threads_.emplace_back([this] { Work(); });
    jobReady_.notify_one();
}

void ConnectionThreads::shutdown() {
    std::vector<std::thread> threads;
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        threads.swap(threads_);
    }
    jobReady_.notify_all();
    for (std::thread& thread : threads)
        thread.join();
}

void ConnectionThreads::Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        jobReady_.wait(lock, [this] { return !jobs_.empty() || stopping_; });
        if (jobs_.empty())
            return;
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        job = nullptr;
        lock.lock();
        --busy_;
        roomFree_.notify_one();
    }
}
