// The provider as a shared service, on this machine (two replicas share its cores):
// - Recognitions/0: recognitions per second of one replica (one engine, as --threads 1),
//   four clients posting straight to it. The reference.
// - Recognitions/1: the same four clients through HAProxy in front of two such replicas,
//   with the configuration shipped in packaging/haproxy.
//   Both post a 400 x 100 picture with a line of Chinese and a line of English as the
//   program posts it, a new TLS connection per request.
// - Token/0 and Token/1: the latency of a token request (a new TLS connection each)
//   straight to a replica (the reference) and through HAProxy; the difference of the
//   medians is what HAProxy adds to a request.
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <QGuiApplication>
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "ServiceCluster.h"
#include "provider/ProviderTestSupport.h"
#include "recognition/OpenMpLimit.h"

namespace {

struct Service {
    TempFolder folder{"ocrsnap-service"};
    ServiceCluster cluster{folder.Path(), 2, 1};
    std::string body;
};

Service* running = nullptr;

double Median(std::vector<double> values) {
    if (values.empty())
        return 0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// A client of one replica (0) or of HAProxy (1), one request per connection.
std::unique_ptr<httplib::SSLClient> ClientOf(int throughHaproxy) {
    const int port = throughHaproxy ? running->cluster.Port() : running->cluster.ReplicaPort(0);
    auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", port);
    client->set_ca_cert_path(running->cluster.CaFile().c_str());
    client->enable_server_certificate_verification(true);
    client->set_read_timeout(120, 0);
    client->set_keep_alive(false);
    return client;
}

void BM_Recognitions(benchmark::State& state) {
    const std::unique_ptr<httplib::SSLClient> client = ClientOf(static_cast<int>(state.range(0)));
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const httplib::Result reply = client->Post(ProviderServer::kRecognitionPath, running->body,
                                                   "application/x-www-form-urlencoded");
        if (!reply || reply->status != 200 ||
            reply->body.find("\"words_result_num\":2") == std::string::npos) {
            state.SkipWithError("a recognition did not read both lines");
            break;
        }
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    // Each client's rate; the counter adds up the four.
    state.counters["recognitions_per_s"] =
        static_cast<double>(state.iterations()) / std::max(elapsed.count(), 1e-9);
    state.SetLabel(state.range(0) ? "two replicas behind HAProxy" : "one replica");
}
BENCHMARK(BM_Recognitions)
    ->Arg(0)
    ->Arg(1)
    ->Threads(4)
    ->UseRealTime()
    ->MinTime(5.0)
    ->Unit(benchmark::kMillisecond);

void BM_Token(benchmark::State& state) {
    const std::unique_ptr<httplib::SSLClient> client = ClientOf(static_cast<int>(state.range(0)));
    const std::string body = TokenBody(running->cluster.ApiKey(), running->cluster.SecretKey());
    std::vector<double> latenciesMs;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const httplib::Result reply =
            client->Post(ProviderServer::kTokenPath, body, "application/x-www-form-urlencoded");
        latenciesMs.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        if (!reply || reply->status != 200) {
            state.SkipWithError("a token request failed");
            break;
        }
    }
    state.counters["median_ms"] = Median(latenciesMs);
    state.SetLabel(state.range(0) ? "through HAProxy" : "straight to a replica");
}
BENCHMARK(BM_Token)->Arg(0)->Arg(1)->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);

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

    Service service;
    const httplib::Result token = [&] {
        running = &service;
        return ClientOf(0)->Post(ProviderServer::kTokenPath,
                                 TokenBody(service.cluster.ApiKey(), service.cluster.SecretKey()),
                                 "application/x-www-form-urlencoded");
    }();
    if (!token || token->status != 200)
        return 1;
    service.body =
        RecognitionBody(nlohmann::json::parse(token->body).at("access_token").get<std::string>(),
                        TextPicture({QString::fromUtf8("识别成功，请先获取授权"),
                                     QStringLiteral("Hello World 2024")},
                                    "JPG", 400, 100));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    running = nullptr;
    return 0;
}
