// The local provider:
// - Recognition: requests per second and latency for a 400 x 100 picture with a line of
//   Chinese and a line of English, posted as the program posts it (JPEG Base64 with line
//   breaks, percent-encoded, a new TLS connection per request), by one client and by two
//   clients at once, on a provider in this process with two Tesseract engines.
// - TokenBesideSlowClients/N: the latency of a token request (a new TLS connection each)
//   while N clients hold connections without finishing anything, half of them before
//   their TLS handshake and half in the middle of a request head, on a provider with one
//   engine (as --threads 1). N = 0 is the reference.
// - BodiesAtOnce/N: the peak memory of the provider program (VmHWM, over what it holds
//   once started) when N clients post a body of 15.7 MB at once. N = 1 is the reference;
//   "refused" counts the bodies refused for want of room.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QGuiApplication>
#include <benchmark/benchmark.h>
#include <httplib.h>

#include "provider/ProviderTestSupport.h"
#include "recognition/OpenMpLimit.h"
#include "support/ChildProcess.h"
#include "support/Polling.h"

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

void BM_TokenBesideSlowClients(benchmark::State& state) {
    static TempFolder folder{"ocrsnap-provider"};
    static const RunningProvider provider(folder.Path(), 1);
    const std::string caFile = provider.Credentials().CaCertificatePath();
    // Opened anew for each run, well within the provider's deadlines of a few seconds. The
    // handshakes run on threads of their own, since a provider that does not take up a
    // connection would keep them waiting.
    std::vector<std::unique_ptr<StepwiseTlsClient>> slow;
    std::vector<std::thread> starting;
    for (int i = 0; i < state.range(0); ++i) {
        slow.push_back(std::make_unique<StepwiseTlsClient>(provider.Port(), caFile));
        if (i % 2 == 1)
            starting.emplace_back([client = slow.back().get()] {
                try {
                    client->Handshake();
                    client->Send("POST /oauth/2.0/token HTTP/1.1\r\nHost: 127.0.0.1\r\n");
                } catch (const std::exception&) {
                    // Closed by the provider before the handshake: no longer slow.
                }
            });
    }
    std::vector<double> latenciesMs;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const std::string token = provider.FetchToken();
        latenciesMs.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        benchmark::DoNotOptimize(token);
    }
    state.counters["median_ms"] = Median(latenciesMs);
    state.counters["max_ms"] = *std::max_element(latenciesMs.begin(), latenciesMs.end());
    for (std::thread& thread : starting)
        thread.join();
}
BENCHMARK(BM_TokenBesideSlowClients)
    ->Arg(0)
    ->Arg(10)
    ->Arg(30)
    ->UseRealTime()
    ->MinTime(1.0)
    ->Unit(benchmark::kMillisecond);

// A field of /proc/<pid>/status, in kB; 0 when it cannot be read.
long StatusKb(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field + ":"))
            return std::stol(line.substr(field.size() + 1));
    return 0;
}

// The provider program, started with its data in a folder of its own.
struct ProviderProgram {
    TempFolder folder{"ocrsnap-provider"};
    std::unique_ptr<ChildProcess> process;
    int port = 0;
    std::string caFile;
    std::string token;

    ProviderProgram() {
        const std::string ready = folder.Path() + "/ready";
        process = std::make_unique<ChildProcess>(
            std::vector<std::string>{OCRSNAP_PROVIDER_PROGRAM, "--port", "0", "--threads", "1",
                                     "--data-dir", folder.Path() + "/data", "--ready-file", ready},
            EnvironmentWith({}, {}), folder.Path() + "/output");
        if (!WaitUntil(std::chrono::seconds(60), [&] { return std::filesystem::exists(ready); }))
            throw std::runtime_error("the provider program did not start");
        std::map<std::string, std::string> settings = ReadReadyFile(ready);
        const std::string& host = settings["OCRSNAP_PROVIDER_HOST"];
        port = std::stoi(host.substr(host.rfind(':') + 1));
        caFile = settings["OCRSNAP_CA_FILE"];
        const std::string form =
            TokenBody(settings["OCRSNAP_DEFAULT_API_KEY"], settings["OCRSNAP_DEFAULT_SECRET_KEY"]);
        const std::string reply =
            RawTlsExchange(port, caFile,
                           "POST /oauth/2.0/token HTTP/1.0\r\nContent-Type: "
                           "application/x-www-form-urlencoded\r\nContent-Length: " +
                               std::to_string(form.size()) + "\r\n\r\n" + form);
        const std::string body = RawReplyBody(reply);
        const std::size_t start = body.find("\"access_token\":\"") + 16;
        token = body.substr(start, body.find('"', start) - start);
    }
};

void BM_BodiesAtOnce(benchmark::State& state) {
    // A form of 15.7 MB whose picture is refused for its size once the form is read.
    const std::size_t clients = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        ProviderProgram program;
        const std::string body = "access_token=" + program.token + "&image=" +
                                 std::string(15'700'000 - 20 - program.token.size(), 'A');
        const std::string request =
            "POST /rest/2.0/ocr/v1/accurate_basic HTTP/1.0\r\nContent-Type: "
            "application/x-www-form-urlencoded\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body;
        const long startedKb = StatusKb(program.process->Pid(), "VmHWM");
        std::vector<std::string> replies(clients);
        state.ResumeTiming();
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < clients; ++i)
            threads.emplace_back(
                [&, i] { replies[i] = RawTlsExchange(program.port, program.caFile, request); });
        for (std::thread& thread : threads)
            thread.join();
        state.PauseTiming();
        state.counters["peak_MB_over_start"] =
            static_cast<double>(StatusKb(program.process->Pid(), "VmHWM") - startedKb) / 1024;
        state.counters["refused"] = static_cast<double>(
            std::count_if(replies.begin(), replies.end(),
                          [](const std::string& reply) { return RawReplyStatus(reply) == 503; }));
        state.counters["answered"] = static_cast<double>(
            std::count_if(replies.begin(), replies.end(), [](const std::string& reply) {
                return reply.find("\"error_code\":216202") != std::string::npos;
            }));
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BodiesAtOnce)
    ->Arg(1)
    ->Arg(6)
    ->Iterations(1)
    ->UseRealTime()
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
