#include "recognition/OcrEnginePool.h"

#include <cstdio>
#include <stdexcept>

OcrEnginePool::OcrEnginePool(std::size_t capacity, std::string hanLineModels)
    : capacity_(capacity), hanLineModels_(std::move(hanLineModels)) {
    if (capacity_ == 0)
        throw std::invalid_argument("an engine pool needs room for one engine at least");
    idle_.push_back(NewEngine(DefaultLanguageModels()));
    made_ = 1;
}

std::unique_ptr<OcrEngine> OcrEnginePool::NewEngine(const LanguageModels& language) {
    std::string models;
    {
        const std::lock_guard lock(mutex_);
        models = hanLineModels_;
    }
    auto engine = std::make_unique<OcrEngine>(language, models);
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

std::unique_ptr<OcrEngine> OcrEnginePool::TakeIdle(const LanguageModels& language) {
    for (auto engine = idle_.rbegin(); engine != idle_.rend(); ++engine) {
        if (&(*engine)->Language() == &language) {
            std::unique_ptr<OcrEngine> taken = std::move(*engine);
            idle_.erase(std::next(engine).base());
            return taken;
        }
    }
    return nullptr;
}

bool OcrEnginePool::RoomForAnother(std::unique_ptr<OcrEngine>& dropped) {
    if (made_ < capacity_)
        return true;
    if (idle_.empty())
        return false;
    // The idle engines are all of other languages (an engine of the wanted one would have
    // been taken): the one unused longest goes.
    dropped = std::move(idle_.front());
    idle_.erase(idle_.begin());
    --made_;
    return true;
}

OcrEnginePool::Lease OcrEnginePool::Acquire(const LanguageModels& language) {
    std::unique_ptr<OcrEngine> dropped;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (std::unique_ptr<OcrEngine> engine = TakeIdle(language))
            return Lease(*this, std::move(engine));
        if (RoomForAnother(dropped))
            break;
        engineFree_.wait(lock);
    }
    return MakeEngine(lock, language, std::move(dropped));
}

std::optional<OcrEnginePool::Lease> OcrEnginePool::TryAcquire(const LanguageModels& language) {
    std::unique_lock lock(mutex_);
    if (std::unique_ptr<OcrEngine> engine = TakeIdle(language))
        return Lease(*this, std::move(engine));
    if (made_ < capacity_)
        MakeSpareInBackground(lock, language);
    return std::nullopt;
}

void OcrEnginePool::MakeSpareInBackground(std::unique_lock<std::mutex>& /*lock*/,
                                          const LanguageModels& language) {
    // One spare at a time; a maker that has finished has given up the lock for good, so
    // it can be joined while the lock is held.
    if (makingSpare_)
        return;
    if (spareMaker_.joinable())
        spareMaker_.join();
    ++made_;
    makingSpare_ = true;
    spareMaker_ = std::thread([this, &language] {
        std::unique_ptr<OcrEngine> engine;
        try {
            engine = NewEngine(language);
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
        engineFree_.notify_all();
    });
}

OcrEnginePool::Lease OcrEnginePool::MakeEngine(std::unique_lock<std::mutex>& lock,
                                               const LanguageModels& language,
                                               std::unique_ptr<OcrEngine> dropped) {
    // Loading the language data takes a while: it is done without holding the lock, with
    // the engine already counted so that no other thread goes over the bound. An engine
    // dropped to make room goes first, so that no more than the bound are ever loaded.
    ++made_;
    lock.unlock();
    dropped.reset();
    try {
        return Lease(*this, NewEngine(language));
    } catch (...) {
        lock.lock();
        --made_;
        engineFree_.notify_all();
        throw;
    }
}

void OcrEnginePool::GiveBack(std::unique_ptr<OcrEngine> engine) {
    {
        const std::lock_guard lock(mutex_);
        idle_.push_back(std::move(engine));
    }
    // Waiters may want engines of different languages: each looks again.
    engineFree_.notify_all();
}
