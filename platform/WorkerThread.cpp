#include "platform/WorkerThread.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace {
std::atomic<int> aliveWorkers{0};
}

void WorkerThread::Start(std::unique_ptr<WorkerThread> worker) {
    WorkerThread* raw = worker.get();
    try {
        std::thread([raw] {
            try {
                raw->Execute();
            } catch (...) {
                // Like the toolkit's thread class: an exception that leaves the body is
                // recorded by ending the body; the completion handler still runs.
            }
            // The handler and the release happen in the GUI thread. The worker thread
            // ends right after posting and touches the object no more. The posted call
            // owns the worker, so a call that is never delivered (the event loop is gone at
            // exit) still releases it.
            std::shared_ptr<WorkerThread> owner(raw);
            if (auto* app = QCoreApplication::instance())
                QMetaObject::invokeMethod(
                    app, [owner = std::move(owner)] { owner->Finish(); }, Qt::QueuedConnection);
        }).detach();
    } catch (const std::system_error& e) {
        throw std::runtime_error(std::string("Thread creation error: ") + e.code().message());
    }
    ++aliveWorkers;
    worker.release(); // owned by the running thread until Finish
}

int WorkerThread::AliveCount() {
    return aliveWorkers.load();
}

void WorkerThread::Finish() {
    --aliveWorkers;
    if (onTerminate_)
        onTerminate_(*this);
}
