/*
 * Hands out turns to run recognitions under one mutex. Join admits at once when a slot is free and
 * no one waits. Otherwise it takes a ticket and waits on a single condition variable until its
 * ticket is first and a slot is free, the queue is closed, or the caller is cancelled. A Turn
 * returns its slot through Leave when it is destroyed. Each change of the count, the line or the
 * closed flag is followed by notify_all, so that the waits look again.
 */
#include "provider/RecognitionQueue.h"

#include <algorithm>
#include <stdexcept>

RecognitionQueue::RecognitionQueue(std::size_t running, std::size_t waiting)
    : maxRunning_(running), maxWaiting_(waiting) {
    if (maxRunning_ == 0)
        throw std::invalid_argument("a recognition queue needs room for one recognition");
}

RecognitionQueue::Turn::~Turn() {
    if (queue_ != nullptr)
        queue_->Leave();
}

std::optional<RecognitionQueue::Turn> RecognitionQueue::Join(const std::atomic<bool>* cancelled) {
    const auto isCancelled = [cancelled] {
        return cancelled != nullptr && cancelled->load();
    };
    std::unique_lock lock(mutex_);
    if (closed_ || isCancelled())
        return std::nullopt;
    // Newcomers do not overtake waiters: when one is waiting, a freed slot goes to it and not to a
    // new arrival.
    if (running_ < maxRunning_ && waiting_.empty()) {
        ++running_;
        return Turn(*this);
    }
    if (waiting_.size() >= maxWaiting_)
        return std::nullopt;
    const std::uint64_t ticket = nextTicket_++;
    waiting_.push_back(ticket);
    changed_.wait(lock, [&] {
        return closed_ || isCancelled() || (waiting_.front() == ticket && running_ < maxRunning_);
    });
    // The ticket leaves the line on every way out, close and cancel included, wherever it stands
    // in the line.
    waiting_.erase(std::find(waiting_.begin(), waiting_.end(), ticket));
    // The next in line may be free to run too, or has to see the queue closed.
    changed_.notify_all();
    if (closed_ || isCancelled())
        return std::nullopt;
    ++running_;
    return Turn(*this);
}

void RecognitionQueue::Nudge() {
    // Taking the lock orders the change of the flag before a wait's next look at it.
    { const std::lock_guard lock(mutex_); }
    changed_.notify_all();
}

void RecognitionQueue::Close() {
    {
        const std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

std::size_t RecognitionQueue::Running() const {
    const std::lock_guard lock(mutex_);
    return running_;
}

std::size_t RecognitionQueue::Waiting() const {
    const std::lock_guard lock(mutex_);
    return waiting_.size();
}

void RecognitionQueue::Leave() {
    {
        const std::lock_guard lock(mutex_);
        --running_;
    }
    changed_.notify_all();
}
