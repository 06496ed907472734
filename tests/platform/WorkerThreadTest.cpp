#include "platform/WorkerThread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace {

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

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "platform_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

bool processEventsUntil(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

} // namespace

TEST(WorkerThread, RunsBodyInOtherThreadAndHandlerInGuiThreadThenReleases) {
    app();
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
    ASSERT_TRUE(processEventsUntil([&] { return destroyed; }));
    EXPECT_TRUE(handled);
    EXPECT_EQ(WorkerThread::AliveCount(), 0);
}

TEST(WorkerThread, HandlerRunsAfterBodyThrows) {
    app();
    bool destroyed = false;
    bool handled = false;
    auto worker = std::make_unique<ProbeWorker>(true, &destroyed);
    worker->SetOnTerminate([&](WorkerThread& sender) {
        EXPECT_EQ(static_cast<ProbeWorker&>(sender).result, "");
        handled = true;
    });
    WorkerThread::Start(std::move(worker));
    ASSERT_TRUE(processEventsUntil([&] { return destroyed; }));
    EXPECT_TRUE(handled);
}
