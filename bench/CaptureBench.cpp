// Full-screen capture on private Xvfb servers of 1920 x 1080 and 3840 x 2160 showing a
// made-up desktop, against its references measured in the same run: a plain XShmGetImage
// of the same screen into a kept segment, that grab followed by the 32-to-24-bit
// conversion of what it brought (the floor of a capture), the primary monitor lookup, and
// the conversion alone on pixels already in the cache. The overlay's capture of the whole
// desktop (CaptureDesktop: the monitors' layout, one grab of the root) on a 7680 x 2160
// screen split into two 4K monitors, against the floor of that size. Times are wall-clock:
// the X server's part of a grab runs in its own process.
#include "DesktopPicture.h"

#include "capture/BDBitmapData.h"
#include "capture/DesktopLayout.h"
#include "capture/PixelConversion.h"
#include "capture/ScreenGrabber.h"
#include "capture/X11ScreenGrabber.h"
#include "support/XvfbServer.h"

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <utility>

namespace {

void PaintDesktop(const std::string& displayName, int width, int height) {
    Display* display = XOpenDisplay(displayName.c_str());
    if (!display)
        throw std::runtime_error("cannot open " + displayName);
    const int screen = DefaultScreen(display);
    const std::vector<uint32_t> rgb = MakeDesktopPicture(width, height);
    // XDestroyImage frees the data with free().
    auto* data = static_cast<char*>(std::malloc(rgb.size() * 4));
    std::memcpy(data, rgb.data(), rgb.size() * 4);
    XImage* image = XCreateImage(display, DefaultVisual(display, screen),
                                 unsigned(DefaultDepth(display, screen)), ZPixmap, 0, data,
                                 unsigned(width), unsigned(height), 32, width * 4);
    image->byte_order = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
    GC gc = XCreateGC(display, DefaultRootWindow(display), 0, nullptr);
    XPutImage(display, DefaultRootWindow(display), gc, image, 0, 0, 0, 0, unsigned(width),
              unsigned(height));
    XSync(display, False);
    XFreeGC(display, gc);
    XDestroyImage(image);
    XCloseDisplay(display);
}

// One painted server per size for the whole run.
const std::string& ScreenOfSize(int width, int height) {
    static std::map<std::pair<int, int>, std::unique_ptr<XvfbServer>> servers;
    auto& server = servers[{width, height}];
    if (!server) {
        server = std::make_unique<XvfbServer>(width, height);
        PaintDesktop(server->display(), width, height);
    }
    return server->display();
}

void CountPixels(benchmark::State& state, int64_t pixels, int64_t bytesPerPixel) {
    state.counters["pixels/s"] =
        benchmark::Counter(double(pixels), benchmark::Counter::kIsIterationInvariantRate);
    state.SetBytesProcessed(state.iterations() * pixels * bytesPerPixel);
}

// A plain XShmGetImage of the whole screen into a segment kept across grabs: the least a
// shared-memory grab can cost.
class ReferenceGrab {
public:
    ReferenceGrab(int width, int height)
        : display_(XOpenDisplay(ScreenOfSize(width, height).c_str())) {
        const int screen = DefaultScreen(display_);
        image_ = XShmCreateImage(display_, DefaultVisual(display_, screen),
                                 unsigned(DefaultDepth(display_, screen)), ZPixmap, nullptr, &info_,
                                 unsigned(width), unsigned(height));
        info_.shmid =
            shmget(IPC_PRIVATE, size_t(image_->bytes_per_line) * height, IPC_CREAT | 0600);
        info_.shmaddr = image_->data = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
        info_.readOnly = False;
        XShmAttach(display_, &info_);
        XSync(display_, False);
        shmctl(info_.shmid, IPC_RMID, nullptr);
    }
    ~ReferenceGrab() {
        XShmDetach(display_, &info_);
        XSync(display_, False);
        image_->data = nullptr;
        XDestroyImage(image_);
        shmdt(info_.shmaddr);
        XCloseDisplay(display_);
    }
    ReferenceGrab(const ReferenceGrab&) = delete;
    ReferenceGrab& operator=(const ReferenceGrab&) = delete;

    bool Grab() {
        return XShmGetImage(display_, DefaultRootWindow(display_), image_, 0, 0, AllPlanes) != 0;
    }
    const XImage& Image() const { return *image_; }

private:
    Display* display_;
    XShmSegmentInfo info_{};
    XImage* image_ = nullptr;
};

// The reference: what the X server's copy into shared memory costs by itself.
void BM_XShmGetImageReference(benchmark::State& state) {
    const int width = int(state.range(0)), height = int(state.range(1));
    ReferenceGrab grab(width, height);
    for (auto _ : state) {
        if (!grab.Grab())
            state.SkipWithError("XShmGetImage failed");
        benchmark::ClobberMemory();
    }
    CountPixels(state, int64_t(width) * height, 4);
}

// The floor of a capture: that grab, then the conversion of the pixels it has just
// brought, which are no longer in this core's cache as in the conversion alone below.
void BM_XShmGetImageThenConvertReference(benchmark::State& state) {
    const int width = int(state.range(0)), height = int(state.range(1));
    ReferenceGrab grab(width, height);
    TBDBitmapData data("");
    data.SetSize(width, height);
    const BgrTarget target{data.Pixels, data.Width, data.Height, data.RowStride};
    for (auto _ : state) {
        if (!grab.Grab())
            state.SkipWithError("XShmGetImage failed");
        ConvertScreenRowsToBgr(reinterpret_cast<const uint8_t*>(grab.Image().data),
                               grab.Image().bytes_per_line, PixelFormat{}, target);
        benchmark::ClobberMemory();
    }
    CountPixels(state, int64_t(width) * height, 4);
}

// The one other request of a grab: where the primary monitor lies now. A round trip to the
// server, looked up on every grab so that a moved monitor is followed.
void BM_PrimaryMonitorLookup(benchmark::State& state) {
    Display* display = XOpenDisplay(ScreenOfSize(int(state.range(0)), int(state.range(1))).c_str());
    for (auto _ : state) {
        int count = 0;
        XRRMonitorInfo* monitors =
            XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
        benchmark::DoNotOptimize(count);
        XRRFreeMonitors(monitors);
    }
    XCloseDisplay(display);
}

// The conversion alone: 32-bit rows of the screen into the bottom-up 24-bit block.
void BM_ConvertRowsToBgr(benchmark::State& state) {
    const int width = int(state.range(0)), height = int(state.range(1));
    const std::vector<uint32_t> screen = MakeDesktopPicture(width, height);
    TBDBitmapData data("");
    data.SetSize(width, height);
    const BgrTarget target{data.Pixels, data.Width, data.Height, data.RowStride};
    for (auto _ : state) {
        ConvertScreenRowsToBgr(reinterpret_cast<const uint8_t*>(screen.data()), width * 4,
                               PixelFormat{}, target);
        benchmark::ClobberMemory();
    }
    CountPixels(state, int64_t(width) * height, 4);
}

// A warm full-screen CaptureScreen(-1, -1, -1, -1), as the overlay makes it each time it is
// shown: primary monitor lookup, grab, conversion into the kept block.
void CaptureWholeScreen(benchmark::State& state, bool sharedMemory) {
    const int width = int(state.range(0)), height = int(state.range(1));
    auto previous = ScreenGrabber::SetCurrent(std::make_unique<X11ScreenGrabber>(
        ScreenOfSize(width, height), X11ScreenGrabber::Options{.useSharedMemory = sharedMemory}));
    InitScreenMetrics();
    TBDBitmapData data("");
    if (!data.CaptureScreen(-1, -1, -1, -1) || data.Width != width)
        state.SkipWithError("capture failed");
    for (auto _ : state) {
        if (!data.CaptureScreen(-1, -1, -1, -1))
            state.SkipWithError("capture failed");
        benchmark::ClobberMemory();
    }
    CountPixels(state, int64_t(width) * height, 4);
    ScreenGrabber::SetCurrent(std::move(previous));
}

// Splits the screen into monitors side by side, each `width` pixels wide, as RandR 1.5
// monitors. The first, primary, owns the server's one output, so that the server adds no
// monitor of its own for it.
void SplitIntoMonitors(const std::string& displayName, int width, int height, int count) {
    Display* display = XOpenDisplay(displayName.c_str());
    if (!display)
        throw std::runtime_error("cannot open " + displayName);
    XRRScreenResources* resources = XRRGetScreenResources(display, DefaultRootWindow(display));
    const RROutput output = resources && resources->noutput > 0 ? resources->outputs[0] : 0;
    if (resources)
        XRRFreeScreenResources(resources);
    for (int i = 0; i < count; ++i) {
        const bool owner = i == 0 && output != 0;
        XRRMonitorInfo* monitor = XRRAllocateMonitor(display, owner ? 1 : 0);
        if (owner)
            monitor->outputs[0] = output;
        const std::string name = "BENCH-" + std::to_string(i + 1);
        monitor->name = XInternAtom(display, name.c_str(), False);
        monitor->primary = i == 0;
        monitor->automatic = False;
        monitor->x = i * width;
        monitor->y = 0;
        monitor->width = width;
        monitor->height = height;
        monitor->mwidth = width / 4;
        monitor->mheight = height / 4;
        XRRSetMonitor(display, DefaultRootWindow(display), monitor);
        XRRFreeMonitors(monitor);
    }
    XSync(display, False);
    XCloseDisplay(display);
}

// The overlay's capture of a desktop of two 3840 x 2160 monitors side by side: the monitors
// and the root's size, then one grab of the 7680 x 2160 root, converted into the kept block.
void BM_CaptureDesktopOfTwo4KMonitors(benchmark::State& state) {
    const std::string& screen = ScreenOfSize(7680, 2160);
    static const bool split = (SplitIntoMonitors(screen, 3840, 2160, 2), true);
    (void)split;
    auto previous = ScreenGrabber::SetCurrent(std::make_unique<X11ScreenGrabber>(screen));
    TBDBitmapData data("");
    DesktopLayout layout;
    if (!data.CaptureDesktop(&layout) || data.Width != 7680 || layout.monitors.size() != 2)
        state.SkipWithError("capture of the two monitors failed");
    for (auto _ : state) {
        if (!data.CaptureDesktop(&layout))
            state.SkipWithError("capture failed");
        benchmark::ClobberMemory();
    }
    CountPixels(state, int64_t{7680} * 2160, 4);
    ScreenGrabber::SetCurrent(std::move(previous));
}

void BM_CaptureScreen(benchmark::State& state) {
    CaptureWholeScreen(state, true);
}
void BM_CaptureScreenWithoutSharedMemory(benchmark::State& state) {
    CaptureWholeScreen(state, false);
}

void Sizes(benchmark::internal::Benchmark* b) {
    b->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_XShmGetImageReference)->Apply(Sizes);
BENCHMARK(BM_XShmGetImageThenConvertReference)->Apply(Sizes);
BENCHMARK(BM_XShmGetImageThenConvertReference)
    ->Args({7680, 2160})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_CaptureDesktopOfTwo4KMonitors)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PrimaryMonitorLookup)->Apply(Sizes);
BENCHMARK(BM_ConvertRowsToBgr)->Apply(Sizes);
BENCHMARK(BM_CaptureScreen)->Apply(Sizes);
BENCHMARK(BM_CaptureScreenWithoutSharedMemory)->Apply(Sizes);

} // namespace

BENCHMARK_MAIN();
