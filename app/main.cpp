// The program entry: the command line, the one running copy, start-up, the message loop,
// and the end.
#include "app/CommandLine.h"
#include "app/MainForm.h"
#include "app/ProgramPictures.h"
#include "capture/BDBitmapData.h"
#include "platform/ErrorDisplay.h"
#include "platform/InstanceChannel.h"
#include "platform/WorkerThread.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

void HandleRequest(TmainForm& form, InstanceRequest request) {
    RunHandler([&] {
        switch (request) {
        case InstanceRequest::Activate:
            form.ActivateOnRequest();
            break;
        case InstanceRequest::Recognise:
            form.RecogniseOnRequest(false);
            break;
        case InstanceRequest::RecogniseLastRegion:
            form.RecogniseOnRequest(true);
            break;
        }
    });
}

} // namespace

int main(int argc, char** argv) {
    const CommandLine commandLine =
        ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    switch (commandLine.kind) {
    case CommandLine::Kind::Help:
        std::fputs(CommandLineHelp().c_str(), stdout);
        return 0;
    case CommandLine::Kind::Error:
        std::fprintf(stderr, "ocrsnap: %s\nTry 'ocrsnap --help' for the options.\n",
                     commandLine.error.c_str());
        return 2;
    case CommandLine::Kind::Run:
        break;
    }

    // A copy that runs on this desktop takes the request, and this start ends. Without a
    // usable channel the program still runs, as a copy of its own.
    std::unique_ptr<InstanceChannel> channel;
    try {
        channel = InstanceChannel::ForThisDesktop();
        switch (channel->Claim(commandLine.request)) {
        case InstanceChannel::ClaimOutcome::HandedOver:
            return 0;
        case InstanceChannel::ClaimOutcome::NotTaken:
            std::fputs("ocrsnap: the running copy did not take the request\n", stderr);
            return 1;
        case InstanceChannel::ClaimOutcome::Claimed:
            break;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ocrsnap: cannot reach a running copy (%s); starting anyway\n",
                     error.what());
        channel.reset();
    }

    int qtArgc = 1; // Qt reads no arguments: only the program's name
    QApplication app(qtArgc, argv);
    QApplication::setWindowIcon(ProgramIcon());
    InitScreenMetrics();

    // The channel is served before the window is made: an error box of the start (a
    // setting that cannot be read) runs a modal loop, in which later starts are still
    // answered. Their requests wait until the window is there.
    std::unique_ptr<TmainForm> form;
    std::vector<InstanceRequest> earlyRequests;
    if (channel)
        channel->Serve([&form, &earlyRequests](InstanceRequest request) {
            if (form)
                HandleRequest(*form, request);
            else
                earlyRequests.push_back(request);
        });
    auto made = std::make_unique<TmainForm>();
    mainForm = made.get();
    made->show();
    form = std::move(made);
    // A recognition asked for at start waits for the start-up token action to end.
    if (commandLine.request != InstanceRequest::Activate)
        HandleRequest(*form, commandLine.request);
    for (const InstanceRequest request : std::exchange(earlyRequests, {}))
        HandleRequest(*form, request);
    const int rc = QApplication::exec();
    // Later starts wait while the window is destroyed: FormDestroy saves the credentials
    // when changed, and only then may another copy begin and read them.
    if (channel)
        channel->StopServing();
    form.reset();
    mainForm = nullptr;
    // Later starts find no copy from here on and start one of their own.
    channel.reset();

    // Workers still running are not waited for: their completion would need the event
    // loop and the application object, so the process ends here without tearing either
    // down.
    if (WorkerThread::AliveCount() > 0) {
        std::fflush(nullptr);
        std::_Exit(rc);
    }
    return rc;
}
