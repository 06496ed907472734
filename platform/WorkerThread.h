#pragma once

#include <functional>
#include <memory>

// A thread object in the manner of a desktop toolkit's thread class: it is created
// suspended, holds copies of its inputs and its results as fields, runs its body in a
// new thread once started, and then has its completion handler run in the GUI thread.
//
// Ownership: `Start` takes the object. After the completion handler has returned, the
// object is released in the GUI thread; nothing may refer to it after that.
//
// Needs a running Qt event loop in the GUI thread to deliver the completion.
class WorkerThread {
public:
    using CompletionHandler = std::function<void(WorkerThread& sender)>;

    virtual ~WorkerThread() = default;
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // The handler runs in the GUI thread after the body has returned, also when the
    // body ended with an exception (which is recorded and not reported).
    void SetOnTerminate(CompletionHandler handler) { onTerminate_ = std::move(handler); }

    // Starts the body in a new thread. On failure the object is released and
    // std::runtime_error("Thread creation error: " + the system's message) is thrown.
    static void Start(std::unique_ptr<WorkerThread> worker);

    // Workers started whose completion handler has not run yet. Read in the GUI thread.
    static int AliveCount();

protected:
    WorkerThread() = default;

    // The thread body. Runs in the worker thread; must not touch any widget.
    virtual void Execute() = 0;

private:
    void Finish();

    CompletionHandler onTerminate_;
};
