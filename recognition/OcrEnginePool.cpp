#include "recognition/OcrEnginePool.h"

#include <stdexcept>

OcrEnginePool::OcrEnginePool(std::size_t capacity) : capacity_(capacity) {
    if (capacity_ == 0)
        throw std::invalid_argument("an engine pool needs room for one engine at least");
    idle_.push_back(std::make_unique<OcrEngine>());
    made_ = 1;
}

OcrEnginePool::~OcrEnginePool() {
    if (spareMaker_.joinable())
        spareMaker_.join();
}

OcrEnginePool::Lease OcrEnginePool::Acquire() {
    std::unique_lock lock(mutex_);
    engineFree_.wait(lock, [this] { return !idle_.empty() || made_ < capacity_; });
    if (!idle_.empty()) {
        std::unique_ptr<OcrEngine> engine = std::move(idle_.back());
        idle_.pop_back();
        return Lease(*this, std::move(engine));
    }
    return MakeEngine(lock);
}

std::optional<OcrEnginePool::Lease> OcrEnginePool::TryAcquire() {
    std::unique_lock lock(mutex_);
    if (!idle_.empty()) {
        std::unique_ptr<OcrEngine> engine = std::move(idle_.back());
        idle_.pop_back();
        return Lease(*this, std::move(engine));
    }
    if (made_ < capacity_)
        MakeSpareInBackground(lock);
    return std::nullopt;
}

void OcrEnginePool::MakeSpareInBackground(std::unique_lock<std::mutex>& /*lock*/) {
    // One spare at a time; a maker that has finished has given up the lock for good, so
    // it can be joined while the lock is held.
    if (makingSpare_)
        return;
    if (spareMaker_.joinable())
        spareMaker_.join();
    ++made_;
    makingSpare_ = true;
    spareMaker_ = std::thread([this] {
        std::unique_ptr<OcrEngine> engine;
        try {
            engine = std::make_unique<OcrEngine>();
        } catch (...) {
            // Counted no more: a later call may try again.
        }
        {
            const std::lock_guard lock(mutex_);
            if (engine)
                idle_.push_back(std::move(engine));
            else
                --made_;
            makingSpare_ = false;
        }
        engineFree_.notify_one();
    });
}

OcrEnginePool::Lease OcrEnginePool::MakeEngine(std::unique_lock<std::mutex>& lock) {
    // Loading the language data takes a while: it is done without holding the lock, with
    // the engine already counted so that no other thread goes over the bound.
    ++made_;
    lock.unlock();
    try {
        return Lease(*this, std::make_unique<OcrEngine>());
    } catch (...) {
        lock.lock();
        --made_;
        engineFree_.notify_one();
        throw;
    }
}

void OcrEnginePool::GiveBack(std::unique_ptr<OcrEngine> engine) {
    {
        const std::lock_guard lock(mutex_);
        idle_.push_back(std::move(engine));
    }
    engineFree_.notify_one();
}
