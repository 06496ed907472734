#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "recognition/OcrEngine.h"

// A bounded set of Tesseract engines shared by the server's worker threads. A thread
// leases an engine for one recognition and has it to itself until the lease ends; when
// all engines are leased, the next thread waits. Engines are made when first needed.
class OcrEnginePool {
public:
    // Makes the first engine at once, so that missing language data shows at start-up.
    // Each engine loads the PP-OCR model from `hanLineModels` unless it is empty; when the
    // model cannot be loaded, that is said once on stderr and the engines read with
    // Tesseract alone. Throws std::runtime_error as OcrEngine does.
    explicit OcrEnginePool(std::size_t capacity, std::string hanLineModels = {});
    ~OcrEnginePool();
    OcrEnginePool(const OcrEnginePool&) = delete;
    OcrEnginePool& operator=(const OcrEnginePool&) = delete;

    class Lease {
    public:
        Lease(OcrEnginePool& pool, std::unique_ptr<OcrEngine> engine)
            : pool_(pool), engine_(std::move(engine)) {}
        ~Lease() {
            if (engine_)
                pool_.GiveBack(std::move(engine_));
        }
        Lease(Lease&& other) noexcept : pool_(other.pool_), engine_(std::move(other.engine_)) {}
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        OcrEngine& Engine() { return *engine_; }

    private:
        OcrEnginePool& pool_;
        std::unique_ptr<OcrEngine> engine_;
    };

    // Blocks until an engine is free or may be made.
    Lease Acquire();

    // An engine when one is free, without waiting; nullopt otherwise. A recognition that
    // already holds an engine takes more this way, so that it never waits while holding
    // one. When none is free but the bound allows another, one is made in the background
    // for later calls (loading the language data takes longer than many recognitions).
    std::optional<Lease> TryAcquire();

    std::size_t Capacity() const { return capacity_; }

private:
    Lease MakeEngine(std::unique_lock<std::mutex>& lock);
    // A new engine; the first problem with the PP-OCR model is reported, and later
    // engines do without it.
    std::unique_ptr<OcrEngine> NewEngine();
    void MakeSpareInBackground(std::unique_lock<std::mutex>& lock);
    void GiveBack(std::unique_ptr<OcrEngine> engine);

    const std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable engineFree_;
    std::vector<std::unique_ptr<OcrEngine>> idle_;
    std::size_t made_ = 0;
    bool makingSpare_ = false;
    std::thread spareMaker_;
    std::string hanLineModels_; // guarded by mutex_; emptied once the model failed
};
