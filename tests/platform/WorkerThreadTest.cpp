/*
 * Tests WorkerThread. Start takes ownership of a worker and runs its Execute on another thread.
 * The OnTerminate handler then runs on a thread other than the body's, while the worker still
 * exists, and afterwards the worker is destroyed. AliveCount drops back to zero once that happens.
 */
#include "platform/WorkerThread.h"

#include <QTest>
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace {

// Records which thread ran the body and what it produced, and sets *destroyed in its destructor so
// a test can see the worker being released.
struct ProbeWorker : WorkerThread {
    explicit ProbeWorker(bool fail, bool* destroyed) : fail(fail), destroyed(destroyed) {}
    ~ProbeWorker() override { *destroyed = true; }
    void Execute() override {
        bodyThread = std::this_thread::get_id();
        if (fail)
            throw std::runtime_error("body failed");
        result = "done";
    }
    bool fail;
    bool* destroyed;
    std::thread::id bodyThread;
    std::string result;
};

} // namespace

TEST(WorkerThread, RunsBodyInOtherThreadAndHandlerInGuiThreadThenReleases) {
    bool destroyed = false;
    bool handled = false;
    auto worker = std::make_unique<ProbeWorker>(false, &destroyed);
    worker->SetOnTerminate([&](WorkerThread& sender) {
        auto& probe = static_cast<ProbeWorker&>(sender);
        EXPECT_NE(probe.bodyThread, std::this_thread::get_id());
        EXPECT_EQ(probe.result, "done");
        EXPECT_FALSE(destroyed);
        handled = true;
    });
    WorkerThread::Start(std::move(worker));
    EXPECT_EQ(WorkerThread::AliveCount(), 1);
    // qWaitFor keeps processing Qt events while it waits, which gives the handler and the release
    // a chance to run.
    ASSERT_TRUE(QTest::qWaitFor([&] { return destroyed; }));
    EXPECT_TRUE(handled);
    EXPECT_EQ(WorkerThread::AliveCount(), 0);
}

TEST(WorkerThread, HandlerRunsAfterBodyThrows) {
    bool destroyed = false;
    bool handled = false;
    auto worker = std::make_unique<ProbeWorker>(true, &destroyed);
    worker->SetOnTerminate([&](WorkerThread& sender) {
        // When the body throws, result stays empty, yet the handler still runs and the worker is
        // still destroyed.
        EXPECT_EQ(static_cast<ProbeWorker&>(sender).result, "");
        handled = true;
    });
    WorkerThread::Start(std::move(worker));
    ASSERT_TRUE(QTest::qWaitFor([&] { return destroyed; }));
    EXPECT_TRUE(handled);
}
