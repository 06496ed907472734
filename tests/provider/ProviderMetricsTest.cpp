#include <chrono>
#include <future>
#include <map>
#include <string>
#include <vector>

#include <QString>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "ProviderTestSupport.h"
#include "support/Polling.h"

namespace {

using Json = nlohmann::json;
constexpr const char* kFormType = "application/x-www-form-urlencoded";

// The samples of a metrics text by name and labels, as "name{labels}" → value.
std::map<std::string, std::string> Samples(const std::string& text) {
    std::map<std::string, std::string> samples;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(begin, end - begin);
        begin = end + 1;
        if (line.empty() || line[0] == '#')
            continue;
        const std::size_t space = line.rfind(' ');
        samples[line.substr(0, space)] = line.substr(space + 1);
    }
    return samples;
}

std::string Requests(const char* endpoint, int status, const char* error) {
    return std::string("ocrsnap_provider_requests_total{endpoint=\"") + endpoint + "\",status=\"" +
           std::to_string(status) + "\",error=\"" + error + "\"}";
}

TEST(ProviderMetrics, HealthIsOkAndTheCountersMatchWhatWasSent) {
    TempFolder folder{"ocrsnap-provider"};
    const RunningProvider provider(folder.Path());
    const httplib::Result health = provider.Client()->Get(ProviderServer::kHealthPath);
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    EXPECT_EQ(health->body, "ok\n");

    const ProviderCredentials& keys = provider.Credentials();
    const std::string token = provider.FetchToken();
    const std::string line = "Hello World 2024";
    const auto post = [&](const char* path, const std::string& body) {
        const httplib::Result reply = provider.Client()->Post(path, body, kFormType);
        EXPECT_TRUE(reply);
        return reply ? reply->body : std::string();
    };
    post(ProviderServer::kTokenPath, TokenBody(keys.ApiKey(), keys.SecretKey() + "x"));
    post(ProviderServer::kTokenPath, TokenBody(keys.ApiKey(), keys.SecretKey()));
    const std::string recognised =
        post(ProviderServer::kRecognitionPath,
             RecognitionBody(token, TextPicture({QString::fromStdString(line)})));
    ASSERT_NE(recognised.find(line), std::string::npos) << recognised;
    post(ProviderServer::kRecognitionPath, RecognitionBody(token + "x", TextPicture({"x"})));
    post(ProviderServer::kRecognitionPath, "access_token=" + token + "&image=&");
    // A path a client made up, holding a key, is counted without it.
    EXPECT_EQ(provider.Client()->Get("/nowhere/" + keys.SecretKey())->status, 404);

    const httplib::Result metrics = provider.Client()->Get(ProviderServer::kMetricsPath);
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->status, 200);
    EXPECT_EQ(metrics->get_header_value("Content-Type"),
              "text/plain; version=0.0.4; charset=utf-8");
    const std::string& text = metrics->body;
    const std::map<std::string, std::string> samples = Samples(text);
    const std::map<std::string, std::string> expected = {
        {Requests("healthz", 200, "none"), "1"},
        {Requests("token", 200, "none"), "2"},
        {Requests("token", 401, "invalid_client"), "1"},
        {Requests("recognition", 200, "none"), "1"},
        {Requests("recognition", 200, "110"), "1"},
        {Requests("recognition", 200, "216200"), "1"},
        {Requests("other", 404, "http"), "1"},
        // Only the recognition that had its turn is timed.
        {"ocrsnap_provider_recognition_seconds_count", "1"},
        {"ocrsnap_provider_recognition_seconds_bucket{le=\"+Inf\"}", "1"},
        {"ocrsnap_provider_recognitions_running", "0"},
        {"ocrsnap_provider_recognitions_waiting", "0"},
        {"ocrsnap_provider_recognitions_waiting_max", "8"},
        {"ocrsnap_provider_body_budget_bytes_held", "0"},
        {"ocrsnap_provider_body_budget_bytes",
         std::to_string(ProviderServerSettings{}.bodyMemoryBudget)},
        {"ocrsnap_provider_key_pairs", "1"},
    };
    for (const auto& [name, value] : expected) {
        ASSERT_TRUE(samples.contains(name)) << name << " missing in\n" << text;
        EXPECT_EQ(samples.at(name), value) << name;
    }
    std::size_t requests = 0;
    for (const auto& [name, value] : samples)
        requests += name.starts_with("ocrsnap_provider_requests_total") ? std::stoul(value) : 0;
    EXPECT_EQ(requests, 8u) << "the scrape itself is counted once it is answered";
    EXPECT_GE(std::stoul(samples.at("ocrsnap_provider_open_connections")), 1u);

    for (const std::string& secret : {keys.ApiKey(), keys.SecretKey(), token, line})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

// One engine, busy with a picture of noise until its time limit, and four small pictures
// waiting for their turn: the queue is full until the noise is given up.
TEST(ProviderMetrics, HealthIs503WhileTheRecognitionQueueIsFull) {
    TempFolder folder{"ocrsnap-provider"};
    ProviderServerSettings settings;
    settings.ocrWorkers = 1;
    settings.recognitionTimeLimit = std::chrono::seconds(3);
    const RunningProvider provider(folder.Path(), settings);
    const std::string token = provider.FetchToken();
    const auto recognise = [&](const std::string& picture) {
        return std::async(std::launch::async, [&provider, body = RecognitionBody(token, picture)] {
            const httplib::Result reply =
                provider.Client()->Post(ProviderServer::kRecognitionPath, body, kFormType);
            return reply ? Json::parse(reply->body).value("error_code", 0) : -1;
        });
    };
    const auto gauge = [&](const std::string& name) {
        const httplib::Result metrics = provider.Client()->Get(ProviderServer::kMetricsPath);
        return metrics ? Samples(metrics->body)[name] : "";
    };
    std::future<int> noise = recognise(NoisePicture(1024, 1024, "JPG"));
    ASSERT_TRUE(WaitUntil(std::chrono::seconds(60),
                          [&] { return gauge("ocrsnap_provider_recognitions_running") == "1"; }));
    std::vector<std::future<int>> small;
    for (std::size_t i = 0; i < ProviderServer::kWaitingRecognitionsPerWorker; ++i)
        small.push_back(recognise(TextPicture({"Hello"})));
    std::string seen;
    EXPECT_TRUE(WaitUntil(std::chrono::seconds(60), [&] {
        const httplib::Result health = provider.Client()->Get(ProviderServer::kHealthPath);
        seen = health ? std::to_string(health->status) + " " + health->body : "no answer";
        return seen == "503 recognition queue full\n";
    })) << seen;
    EXPECT_EQ(noise.get(), 216630) << "given up at its time limit";
    for (std::future<int>& recognition : small)
        EXPECT_EQ(recognition.get(), 0);
    const httplib::Result health = provider.Client()->Get(ProviderServer::kHealthPath);
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
}

} // namespace
