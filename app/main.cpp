// The program entry: start-up, the message loop, and the end.
#include "app/MainForm.h"
#include "capture/BDBitmapData.h"
#include "platform/WorkerThread.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>
#include <cstdlib>
#include <memory>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QIcon icon;
    icon.addFile(QStringLiteral(":/ocrsnap/icon-48.png"));
    icon.addFile(QStringLiteral(":/ocrsnap/icon-128.png"));
    QApplication::setWindowIcon(icon);
    InitScreenMetrics();

    auto form = std::make_unique<TmainForm>();
    mainForm = form.get();
    form->show();
    const int rc = QApplication::exec();
    // Destroying the window runs FormDestroy, which saves the credentials when changed.
    form.reset();
    mainForm = nullptr;

    // Workers still running are not waited for: their completion would need the event
    // loop and the application object, so the process ends here without tearing either
    // down.
    if (WorkerThread::AliveCount() > 0) {
        std::fflush(nullptr);
        std::_Exit(rc);
    }
    return rc;
}
