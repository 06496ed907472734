// The way in, as a person who presses a shortcut meets it, on a private Xvfb without a
// window manager:
//   - BM_StartToMainWindow: from the start of `ocrsnap` until its main window is mapped,
//     against BM_StartToBareWindowReference, a bare Qt 6 window of the same size (the least
//     a Qt program of this kind takes), and BM_StartToTextWindowReference, that window with
//     one line of the main window's Chinese text laid out in its font (what the fonts add
//     to the start of any window that shows text);
//   - BM_RecogniseToOverlay: with a copy running (its token fetched from a provider on
//     loopback), from the start of `ocrsnap --recognise` until the overlay is mapped; the
//     recognition action's 500 ms timer is part of it. Esc closes the overlay between runs.
// Wall-clock times, measured by the X server's map notifications. Each start is one
// repetition, so that the median is that of single starts; on a busy machine
// --benchmark_enable_random_interleaving=true spreads the load over the three alike. The
// counter cpu_ms is the CPU time (user and system, all threads) the started program had used
// when its window was mapped, which the machine's load changes far less than the wall clock.
// It is read as soon as the map is seen: on a busy machine it also takes in some of what
// the program does right after showing its window (reading the keyring, starting the token
// exchange), so it errs on the high side.
#include "support/ChildProcess.h"
#include "support/LoopbackServer.h"
#include "support/TempFolder.h"
#include "support/TestPki.h"
#include "support/XvfbServer.h"

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

#include <chrono>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const XvfbServer& Screen() {
    static XvfbServer server(1920, 1080);
    return server;
}

// A connection that hears every top-level window of the screen being mapped or unmapped.
class MapWatch {
public:
    MapWatch() : display_(XOpenDisplay(Screen().display().c_str())) {
        if (!display_)
            throw std::runtime_error("cannot open " + Screen().display());
        XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
        XSync(display_, False);
    }
    ~MapWatch() { XCloseDisplay(display_); }
    MapWatch(const MapWatch&) = delete;
    MapWatch& operator=(const MapWatch&) = delete;

    // Forgets what happened so far.
    void Drain() {
        XSync(display_, False);
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
        }
    }

    // Waits for the next map of a top-level window; false after `timeout`.
    bool WaitForMap(std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == MapNotify && !event.xmap.override_redirect)
                    return true;
            }
            pollfd fd{ConnectionNumber(display_), POLLIN, 0};
            poll(&fd, 1, 5);
        }
        return false;
    }

private:
    Display* display_;
};

// What every start of the program gets: this screen, settings and a runtime folder of the
// run's own, no keyring and a provider that refuses at once, unless `provider` names one
// (OCRSNAP_PROVIDER_HOST and SSL_CERT_FILE).
std::vector<std::string> ProgramEnvironment(const TempFolder& folder,
                                            const std::vector<std::string>& provider = {}) {
    std::vector<std::string> added = {
        "DISPLAY=" + Screen().display(), "QT_QPA_PLATFORM=xcb",
        "XDG_CONFIG_HOME=" + folder.Path() + "/config",
        "XDG_RUNTIME_DIR=" + folder.Path() + "/runtime",
        "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/ocrsnap-no-bus"};
    if (provider.empty())
        added.push_back("OCRSNAP_PROVIDER_HOST=127.0.0.1:1");
    added.insert(added.end(), provider.begin(), provider.end());
    return EnvironmentWith({"DISPLAY=", "WAYLAND_DISPLAY=", "XDG_SESSION_TYPE=", "XDG_CONFIG_HOME=",
                            "XDG_RUNTIME_DIR=", "DBUS_SESSION_BUS_ADDRESS=",
                            "OCRSNAP_PROVIDER_HOST=", "SSL_CERT_FILE=", "QT_QPA_PLATFORM="},
                           added);
}

TempFolder& RunFolder() {
    static TempFolder folder("start-bench");
    static const bool made = [] {
        mkdir((folder.Path() + "/runtime").c_str(), 0700);
        return true;
    }();
    (void)made;
    return folder;
}

// The CPU time of every thread of process `pid` so far, in milliseconds (the scheduler's
// nanoseconds, not the clock ticks of /proc/<pid>/stat).
double CpuMillisecondsOf(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* folder = opendir(tasks.c_str());
    if (!folder)
        return 0;
    double total = 0;
    while (const dirent* entry = readdir(folder)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream stat(tasks + "/" + entry->d_name + "/schedstat");
        double onCpuNs = 0;
        if (stat >> onCpuNs)
            total += onCpuNs / 1e6;
    }
    closedir(folder);
    return total;
}

// Starts `argv` and times it until its first window is mapped.
void TimeUntilMapped(benchmark::State& state, const std::vector<std::string>& argv) {
    MapWatch watch;
    double cpu = 0;
    for (auto _ : state) {
        watch.Drain();
        const auto start = Clock::now();
        ChildProcess child(argv, ProgramEnvironment(RunFolder()));
        if (!watch.WaitForMap(std::chrono::seconds(20))) {
            state.SkipWithError("no window appeared");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        cpu += CpuMillisecondsOf(child.Pid());
        // The destructor ends it; the next start finds no running copy.
    }
    state.counters["cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}

void BM_StartToBareWindowReference(benchmark::State& state) {
    TimeUntilMapped(state, {OCRSNAP_BARE_WINDOW});
}

void BM_StartToTextWindowReference(benchmark::State& state) {
    TimeUntilMapped(state, {OCRSNAP_BARE_WINDOW, "--text"});
}

void BM_StartToMainWindow(benchmark::State& state) {
    TimeUntilMapped(state, {OCRSNAP_PROGRAM});
}

void BM_RecogniseToOverlay(benchmark::State& state) {
    // A provider that hands out a token, so that the running copy can recognise.
    const std::string json = "{\"access_token\":\"24.bench.2592000.1700000000.282335-1\"}";
    LoopbackServer provider(
        LoopbackServer::Options{"127.0.0.1", 0, &LoopbackIdentity()},
        ServerScript{ServerScript::Action::Reply,
                     "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                         std::to_string(json.size()) + "\r\n\r\n" + json});
    const std::vector<std::string> providerEnv = {"OCRSNAP_PROVIDER_HOST=localhost:" +
                                                      std::to_string(provider.Port()),
                                                  "SSL_CERT_FILE=" + SharedTestPki().CaFile()};
    MapWatch watch;
    watch.Drain();
    ChildProcess running({OCRSNAP_PROGRAM}, ProgramEnvironment(RunFolder(), providerEnv));
    if (!watch.WaitForMap(std::chrono::seconds(20))) {
        state.SkipWithError("the running copy showed no window");
        return;
    }
    // Its token: the request at start.
    const auto tokenDeadline = Clock::now() + std::chrono::seconds(20);
    while (provider.Requests().empty() && Clock::now() < tokenDeadline)
        poll(nullptr, 0, 20);
    poll(nullptr, 0, 300);
    for (auto _ : state) {
        watch.Drain();
        const auto start = Clock::now();
        ChildProcess later({OCRSNAP_PROGRAM, "--recognise"},
                           ProgramEnvironment(RunFolder(), providerEnv));
        // The main window is unmapped, then the overlay is mapped.
        if (!watch.WaitForMap(std::chrono::seconds(20))) {
            state.SkipWithError("no overlay appeared");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        later.WaitForExit(std::chrono::seconds(10));
        poll(nullptr, 0, 200); // painted and focused
        CommandOutput("DISPLAY=" + Screen().display() + " xdotool key Escape");
        // The main window comes back.
        if (!watch.WaitForMap(std::chrono::seconds(10))) {
            state.SkipWithError("the overlay did not close");
            break;
        }
        poll(nullptr, 0, 200);
    }
}

// One start per repetition: the aggregates are over single starts.
void Starts(benchmark::internal::Benchmark* b) {
    b->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(15)
        ->ReportAggregatesOnly(true);
}

BENCHMARK(BM_StartToBareWindowReference)->Apply(Starts);
BENCHMARK(BM_StartToTextWindowReference)->Apply(Starts);
BENCHMARK(BM_StartToMainWindow)->Apply(Starts);
BENCHMARK(BM_RecogniseToOverlay)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

} // namespace

BENCHMARK_MAIN();
