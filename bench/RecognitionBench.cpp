// From the confirmation of a full-screen region to the recognition request's last byte at
// the provider: the selection encoder on a made-up desktop of 1920 x 1080 and 3840 x 2160
// (served by a fake screen grabber to the overlay's capture), then the recognition worker
// posting the payload over TLS to a provider on loopback. Beside it, the encoder's own time
// on the same capture, so the share of the exchange shows. Wall-clock times: the provider
// thread and the worker run beside the benchmark's own thread.
#include "DesktopPicture.h"

#include "capture/BDBitmapData.h"
#include "overlay/FrmCutPic.h"
#include "capture/ScreenGrabber.h"
#include "ocr/BaiduOCRThread.h"
#include "ocr/TestPki.h"

#include <QApplication>
#include <QCoreApplication>

#include <benchmark/benchmark.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Serves the made-up desktop as the primary screen.
class DesktopGrabber : public ScreenGrabber {
public:
    // Builds the desktop picture once, so each grab only copies from it; the picture is kept row
    // by row, width pixels to a row, each pixel in 32 bits.
    DesktopGrabber(int width, int height)
        : width_(width), height_(height), rgb_(MakeDesktopPicture(width, height)) {}
    ScreenSize PrimaryScreenSize() override { return {width_, height_}; }
    // Copies the region whose top-left corner is (x, y) into the target, three bytes a pixel.
    // Example: a full-screen grab of 1920 x 1080 at (0, 0) passes the bounds check, while one at x
    // = 1 fails, since 1 + 1920 > 1920.
    GrabStatus Grab(int32_t x, int32_t y, const BgrTarget& target) override {
        if (x < 0 || y < 0 || x + target.width > width_ || y + target.height > height_)
            return GrabStatus::GrabFailed;
        for (int32_t row = 0; row < target.height; ++row) {
            // Rows are written bottom-up: desktop row y lands on the target's last row, height -
            // 1, and so on upward. Offsets use the target's stride, which may be wider than three
            // bytes a pixel, and the product is taken in ptrdiff_t rather than int.
            uint8_t* out = target.pixels + ptrdiff_t{target.height - 1 - row} * target.stride;
            const uint32_t* in = rgb_.data() + size_t(y + row) * width_ + x;
            for (int32_t col = 0; col < target.width; ++col) {
                // The pixel's low byte goes first, then bits 8 to 15, then bits 16 to 23; the top
                // byte is dropped.
                out[3 * col] = uint8_t(in[col]);
                out[3 * col + 1] = uint8_t(in[col] >> 8);
                out[3 * col + 2] = uint8_t(in[col] >> 16);
            }
        }
        return GrabStatus::Ok;
    }

private:
    int width_, height_;
    std::vector<uint32_t> rgb_;
};

// A provider on loopback over TLS that notes when the last byte of each request's body
// has arrived, then answers with an empty result.
class TimingProvider {
public:
    explicit TimingProvider(const ServerIdentity& identity) {
        context_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(context_, identity.cert.get());
        SSL_CTX_use_PrivateKey(context_, identity.key.get());
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 4);
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    // stop_ is set before shutdown wakes the blocked accept, so Run sees it and ends. The thread
    // is joined before the socket is closed and the context freed, so it never uses either after
    // they are gone.
    ~TimingProvider() {
        stop_ = true;
        shutdown(listener_, SHUT_RDWR);
        thread_.join();
        close(listener_);
        SSL_CTX_free(context_);
    }

    int Port() const { return port_; }
    int Served() const { return served_.load(); }
    Clock::time_point LastByteAt() const { return lastByte_.load(); }

private:
    // Serves one connection at a time, so clients are answered in turn. A failed accept is simply
    // tried again.
    void Run() {
        while (!stop_) {
            const int fd = accept(listener_, nullptr, nullptr);
            if (fd < 0)
                continue;
            Serve(fd);
            close(fd);
        }
    }

    // Reads until the head and Content-Length bytes of body have arrived, or until a read fails.
    // Example: if the head ends at offset 200 and Content-Length is 3000000, reading stops once
    // 204 + 3000000 bytes are in. With no Content-Length inside the head, the length is 0 and
    // reading stops after the head.
    void Serve(int fd) {
        SSL* tls = SSL_new(context_);
        SSL_set_fd(tls, fd);
        if (SSL_accept(tls) == 1) {
            std::string request;
            char buffer[65536];
            size_t bodyStart = std::string::npos, length = 0;
            while (bodyStart == std::string::npos || request.size() < bodyStart + length) {
                const int n = SSL_read(tls, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                request.append(buffer, size_t(n));
                if (bodyStart == std::string::npos) {
                    const size_t end = request.find("\r\n\r\n");
                    if (end == std::string::npos)
                        continue;
                    bodyStart = end + 4;
                    const size_t at = request.find("Content-Length: ");
                    length = at < end ? std::stoul(request.substr(at + 16)) : 0;
                }
            }
            // Stamped when the loop ends, including when a read broke it off early. The count
            // grows once for each connection whose handshake succeeded.
            lastByte_ = Clock::now();
            ++served_;
            const std::string json = "{\"words_result\":[]}";
            const std::string reply =
                "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(json.size()) + "\r\n\r\n" +
                json;
            SSL_write(tls, reply.data(), int(reply.size()));
            SSL_shutdown(tls);
        }
        SSL_free(tls);
    }

    SSL_CTX* context_ = nullptr;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> served_{0};
    // Written by the serving thread and read by the benchmark's thread, hence atomic.
    std::atomic<Clock::time_point> lastByte_{};
    std::thread thread_;
};

// Built on first use and kept for the whole run, so every benchmark talks to the same port.
TimingProvider& Provider() {
    static TimingProvider provider(LoopbackIdentity());
    return provider;
}

// The overlay after a show: its capture holds the made-up desktop of this size.
TFrmCutPic& OverlayOfSize(int width, int height) {
    // The overlay is kept between benchmarks and rebuilt only when the size changes.
    static std::unique_ptr<TFrmCutPic> form;
    static std::pair<int, int> size;
    if (!form || size != std::pair{width, height}) {
        // The old overlay goes first, then the grabber and the screen metrics are replaced, so
        // that the new overlay's show captures the desktop of the new size.
        form.reset();
        ScreenGrabber::SetCurrent(std::make_unique<DesktopGrabber>(width, height));
        InitScreenMetrics();
        form = std::make_unique<TFrmCutPic>();
        form->FormShow(form.get());
        size = {width, height};
    }
    return *form;
}

// Times only the encoding of the full-screen selection. payload_bytes is the size of the last
// Base64 payload.
void BM_EncodeSelection(benchmark::State& state) {
    const int width = int(state.range(0)), height = int(state.range(1));
    TFrmCutPic& form = OverlayOfSize(width, height);
    for (auto _ : state) {
        form.EncodeSelection(0, 0, width, height);
        benchmark::DoNotOptimize(form.ImageBase64.data());
    }
    state.counters["payload_bytes"] = double(form.ImageBase64.size());
}

void BM_ConfirmToLastByteAtProvider(benchmark::State& state) {
    const int width = int(state.range(0)), height = int(state.range(1));
    TFrmCutPic& form = OverlayOfSize(width, height);
    TimingProvider& provider = Provider();
    // Points the provider host at this loopback server before any worker starts.
    setenv("OCRSNAP_PROVIDER_HOST", ("localhost:" + std::to_string(provider.Port())).c_str(), 1);
    for (auto _ : state) {
        const int served = provider.Served();
        const auto confirmed = Clock::now();
        form.EncodeSelection(0, 0, width, height);
        auto worker =
            std::make_unique<TBaiduOCRThread>(form.ImageBase64, "24.6c5e1f0a9b.2592000.1700000000");
        bool done = false;
        std::string status;
        worker->SetOnTerminate([&](WorkerThread& sender) {
            status = static_cast<TBaiduOCRThread&>(sender).StatusText;
            done = true;
        });
        WorkerThread::Start(std::move(worker));
        // Events are processed in slices of 5 ms while waiting, so the terminate callback can set
        // done.
        while (!done)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // An iteration counts only if exactly one more request reached the provider and the worker
        // reported the expected status text.
        if (provider.Served() != served + 1 || status != "识别成功") {
            state.SkipWithError("the provider did not receive the request");
            break;
        }
        // Both times come from the same steady clock, so the span covers the encoding, the
        // worker's start, the TLS handshake and the whole send.
        state.SetIterationTime(
            std::chrono::duration<double>(provider.LastByteAt() - confirmed).count());
    }
    state.counters["payload_bytes"] = double(form.ImageBase64.size());
}

void Sizes(benchmark::internal::Benchmark* b) {
    b->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_EncodeSelection)->Apply(Sizes)->UseRealTime();
BENCHMARK(BM_ConfirmToLastByteAtProvider)->Apply(Sizes)->UseManualTime();

} // namespace

// QApplication must exist before OverlayOfSize builds any widget.
int main(int argc, char** argv) {
    // The overlay is a widget, but nothing is shown: no display is needed.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Makes the shared test CA the certificate file this process trusts, and drops any
    // OCRSNAP_CA_FILE inherited from the caller.
    setenv("SSL_CERT_FILE", SharedTestPki().CaFile().c_str(), 1);
    unsetenv("OCRSNAP_CA_FILE");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
