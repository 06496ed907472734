#include "recognition/OcrEnginePool.h"

#include <cstdio>
#include <stdexcept>

OcrEnginePool::OcrEnginePool(std::size_t capacity, std::string hanLineModels)
    : capacity_(capacity), hanLineModels_(std::move(hanLineModels)) {
    if (capacity_ == 0)
        throw std::invalid_argument("an engine pool needs room for one engine at least");
    idle_.push_back(NewEngine());
    made_ = 1;
}

std::unique_ptr<OcrEngine> OcrEnginePool::NewEngine() {
    std::string models;
    {
        const std::lock_guard lock(mutex_);
        models = hanLineModels_;
    }
    auto engine = std::make_unique<OcrEngine>(models);
    if (!engine->HanLineProblem().empty()) {
        const std::lock_guard lock(mutex_);
        if (!hanLineModels_.empty())
            std::fprintf(stderr,
                         "ocrsnap-provider: %s; lines of Chinese are read with Tesseract alone\n",
                         engine->HanLineProblem().c_str());
        hanLineModels_.clear();
    }
    return engine;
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
            engine = NewEngine();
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
        return Lease(*this, NewEngine());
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
