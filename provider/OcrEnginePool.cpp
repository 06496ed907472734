#include "provider/OcrEnginePool.h"

#include <stdexcept>

OcrEnginePool::OcrEnginePool(std::size_t capacity, std::string languages)
    : capacity_(capacity), languages_(std::move(languages)) {
    if (capacity_ == 0)
        throw std::invalid_argument("an engine pool needs room for one engine at least");
    idle_.push_back(std::make_unique<OcrEngine>(languages_));
    made_ = 1;
}

OcrEnginePool::Lease OcrEnginePool::Acquire() {
    std::unique_lock lock(mutex_);
    engineFree_.wait(lock, [this] { return !idle_.empty() || made_ < capacity_; });
    if (!idle_.empty()) {
        std::unique_ptr<OcrEngine> engine = std::move(idle_.back());
        idle_.pop_back();
        return Lease(*this, std::move(engine));
    }
    // Loading the language data takes a while: it is done without holding the lock, with
    // the engine already counted so that no other thread goes over the bound.
    ++made_;
    lock.unlock();
    try {
        return Lease(*this, std::make_unique<OcrEngine>(languages_));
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
