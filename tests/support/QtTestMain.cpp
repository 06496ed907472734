// main() for test programs that need widgets: one QApplication for the whole run.
#include "platform/WorkerThread.h"
#include "support/EnvironmentReset.h"

#include <QApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

namespace {

// After each test, lets the workers it started (a window starts its token action) end and
// have their completion handlers run, so no test leaves a thread behind for the next one
// or a worker unreleased at exit.
class WorkerDrain : public testing::EmptyTestEventListener {
    void OnTestEnd(const testing::TestInfo&) override {
        QElapsedTimer timer;
        timer.start();
        while (WorkerThread::AliveCount() > 0 && timer.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
};

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    // Test end events reach the listeners in reverse order: the workers have ended before
    // the environment is put back.
    testing::UnitTest::GetInstance()->listeners().Append(new EnvironmentReset);
    testing::UnitTest::GetInstance()->listeners().Append(new WorkerDrain);
    return RUN_ALL_TESTS();
}
