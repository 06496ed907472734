#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

// Decides when a recognition runs: `running` at a time, the next ones waiting in the
// order they came, at most `waiting` of them. A recognition that finds the queue full is
// refused at once instead of holding its connection (and its decoded picture) for the
// time of all the ones before it. The queue is separate from connection handling: the
// threads of the connections stay free for token requests and new connections.
class RecognitionQueue {
public:
    RecognitionQueue(std::size_t running, std::size_t waiting);
    RecognitionQueue(const RecognitionQueue&) = delete;
    RecognitionQueue& operator=(const RecognitionQueue&) = delete;

    // The right to run one recognition, until it ends.
    class Turn {
    public:
        Turn(Turn&& other) noexcept : queue_(other.queue_) { other.queue_ = nullptr; }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        Turn& operator=(Turn&&) = delete;
        ~Turn();

    private:
        friend class RecognitionQueue;
        explicit Turn(RecognitionQueue& queue) : queue_(&queue) {}

        RecognitionQueue* queue_;
    };

    // Waits for a turn. Nothing when the queue is full, once it is closed, or once
    // `cancelled` is true: whoever sets it calls Nudge() then, so that the wait sees it.
    std::optional<Turn> Join(const std::atomic<bool>* cancelled = nullptr);

    // Lets the waits look again at whether they are cancelled.
    void Nudge();

    // Ends every wait with nothing, and refuses later ones: the server is stopping.
    void Close();

    std::size_t Running() const;
    std::size_t Waiting() const;

private:
    void Leave();

    const std::size_t maxRunning_;
    const std::size_t maxWaiting_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::uint64_t> waiting_; // tickets, first come first
    std::uint64_t nextTicket_ = 0;
    std::size_t running_ = 0;
    bool closed_ = false;
};
