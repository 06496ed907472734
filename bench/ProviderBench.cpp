// Recognition requests per second and latency of the local provider, for a 400 x 100
// picture with a line of Chinese and a line of English, posted as the program posts it
// (JPEG Base64 with line breaks, percent-encoded, a new TLS connection per request), by
// one client and by two clients at once. The provider runs in this process with two
// Tesseract engines.
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <QGuiApplication>
#include <benchmark/benchmark.h>
#include <httplib.h>

#include "provider/OpenMpLimit.h"
#include "provider/ProviderTestSupport.h"

namespace {

struct ProviderUnderTest {
    TempFolder folder{"ocrsnap-provider"};
    RunningProvider provider{folder.Path(), 2};
    std::string body;
};

ProviderUnderTest* running = nullptr;

double Median(std::vector<double> values) {
    if (values.empty())
        return 0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

bool IsRecognitionReply(const httplib::Result& reply) {
    return reply && reply->status == 200 &&
           reply->body.find("\"words_result_num\":2") != std::string::npos;
}

void BM_Recognition(benchmark::State& state) {
    const std::unique_ptr<httplib::SSLClient> client = running->provider.Client();
    std::vector<double> latenciesMs;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const httplib::Result reply = client->Post(ProviderServer::kRecognitionPath, running->body,
                                                   "application/x-www-form-urlencoded");
        const std::chrono::duration<double, std::milli> latency =
            std::chrono::steady_clock::now() - start;
        if (!IsRecognitionReply(reply)) {
            state.SkipWithError("the provider did not recognise both lines");
            break;
        }
        latenciesMs.push_back(latency.count());
    }
    // Items per second is the request rate; with two clients the counts add up.
    state.SetItemsProcessed(state.iterations());
    state.counters["median_ms"] =
        benchmark::Counter(Median(latenciesMs), benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_Recognition)
    ->Threads(1)
    ->Threads(2)
    ->UseRealTime()
    ->MinTime(3.0)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    RestartWithOneOpenMpThread(argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // The picture is drawn with Qt, which needs a platform; no screen is needed.
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);

    ProviderUnderTest provider;
    provider.body = RecognitionBody(provider.provider.FetchToken(),
                                    TextPicture({QString::fromUtf8("识别成功，请先获取授权"),
                                                 QStringLiteral("Hello World 2024")},
                                                "JPG", 400, 100));
    running = &provider;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    running = nullptr;
    return 0;
}
