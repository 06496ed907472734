// Two replicas of the provider behind HAProxy, as a team would run them, while one of them
// is killed and started again.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QString>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "ServiceCluster.h"
#include "provider/ProviderTestSupport.h"
#include "support/Polling.h"
#include "support/TempFolder.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

constexpr int kClients = 8;
constexpr int kRecognitions = 200;

// The lines the clients show, one each in turn; each reads back exactly.
const std::vector<QString> kLines = {"Hello World 2024", "Recognition Service", "Second Replica",
                                     "Killed and Started"};

std::unique_ptr<httplib::SSLClient> ClientOf(const ServiceCluster& cluster) {
    auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", cluster.Port());
    client->set_ca_cert_path(cluster.CaFile().c_str());
    client->enable_server_certificate_verification(true);
    client->set_connection_timeout(15, 0);
    // A hang guard only: a recognition of one line takes well under a second.
    client->set_read_timeout(120, 0);
    client->set_write_timeout(30, 0);
    // As the program: one request per connection.
    client->set_keep_alive(false);
    return client;
}

std::string FetchToken(const ServiceCluster& cluster) {
    const httplib::Result reply = ClientOf(cluster)->Post(
        ProviderServer::kTokenPath, TokenBody(cluster.ApiKey(), cluster.SecretKey()),
        "application/x-www-form-urlencoded");
    if (!reply || reply->status != 200)
        throw std::runtime_error("no token through HAProxy");
    return Json::parse(reply->body).at("access_token").get<std::string>();
}

// How one recognition ended, and when it began against the kill and the restart.
struct Outcome {
    enum Kind { RightText, WrongText, CleanError } kind = CleanError;
    std::string detail;
    int phaseAtStart = 0; // 0 before the kill, 1 while the replica was down, 2 after
};

TEST(ServiceBehindHaproxy, RecognitionsGoOnWhileAReplicaIsKilledAndStartedAgain) {
    // A connection cut by the kill fails the write that meets it, instead of ending the
    // test with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    TempFolder folder{"ocrsnap-service"};
    // Two recognitions at a time and eight waiting each: one replica alone has room for
    // all eight clients, so none of them is refused with error 18 while the other is down.
    ServiceCluster cluster(folder.Path(), 2, 2);
    const std::string token = FetchToken(cluster);
    // Pictures of three of the lines each, so that the recognitions last long enough for
    // HAProxy to see the replica go and come back while they go on.
    std::vector<std::string> bodies;
    std::vector<std::string> expected;
    for (std::size_t first = 0; first < kLines.size(); ++first) {
        std::vector<QString> lines;
        Json words = Json::array();
        for (std::size_t k = 0; k < 3; ++k) {
            lines.push_back(kLines[(first + k) % kLines.size()]);
            words.push_back(Json::object({{"words", lines.back().toStdString()}}));
        }
        bodies.push_back(RecognitionBody(token, TextPicture(lines)));
        expected.push_back(words.dump());
    }

    std::atomic<int> next{0};
    std::atomic<int> phase{0};
    std::atomic<int> finished{0};
    std::mutex mutex;
    std::vector<Outcome> outcomes(kRecognitions);
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&] {
            for (int i = next++; i < kRecognitions; i = next++) {
                Outcome outcome;
                outcome.phaseAtStart = phase;
                const std::size_t which = static_cast<std::size_t>(i) % kLines.size();
                const httplib::Result reply =
                    ClientOf(cluster)->Post(ProviderServer::kRecognitionPath, bodies[which],
                                            "application/x-www-form-urlencoded");
                if (!reply) {
                    outcome.detail = httplib::to_string(reply.error());
                } else {
                    const Json result = Json::parse(reply->body, nullptr, false);
                    if (reply->status == 200 && result.contains("words_result")) {
                        const bool right = result["words_result"].dump() == expected[which];
                        outcome.kind = right ? Outcome::RightText : Outcome::WrongText;
                    }
                    outcome.detail = std::to_string(reply->status) + " " + reply->body;
                }
                const std::lock_guard lock(mutex);
                outcomes[static_cast<std::size_t>(i)] = outcome;
                ++finished;
            }
        });
    }

    // A quarter in, the first replica is killed; once HAProxy's health check has seen it
    // go, it is started again, and the check sees it come back.
    const auto reach = [&](int count) {
        return WaitUntil(
            300s, [&] { return finished >= count; }, 10ms);
    };
    const auto logged = [&](const std::string& what) {
        return WaitUntil(60s, [&] { return cluster.HaproxyLog().find(what) != std::string::npos; });
    };
    const bool killed = reach(kRecognitions / 4);
    if (killed) {
        cluster.Kill(0);
        phase = 1;
    }
    const bool seenDown = killed && logged("replica1 is DOWN");
    if (seenDown) {
        cluster.Restart(0);
        phase = 2;
    }
    const bool seenUp = seenDown && logged("replica1 is UP");
    // Hang guard: every client ends within the guard above, or the test fails.
    const bool allFinished = reach(kRecognitions);
    for (std::thread& client : clients)
        client.join();
    ASSERT_TRUE(killed && seenDown && allFinished) << cluster.Logs();
    EXPECT_TRUE(seenUp) << cluster.Logs();

    int right = 0;
    int afterRestart = 0;
    for (int i = 0; i < kRecognitions; ++i) {
        const Outcome& outcome = outcomes[static_cast<std::size_t>(i)];
        EXPECT_NE(outcome.kind, Outcome::WrongText)
            << "recognition " << i << ": " << outcome.detail;
        // Only a recognition under way on the replica when it was killed may be lost.
        if (outcome.phaseAtStart > 0) {
            EXPECT_EQ(outcome.kind, Outcome::RightText)
                << "recognition " << i << ", begun in phase " << outcome.phaseAtStart << ": "
                << outcome.detail;
        }
        right += outcome.kind == Outcome::RightText;
        afterRestart += outcome.phaseAtStart == 2;
    }
    EXPECT_GE(right, kRecognitions - kClients) << "at most those under way at the kill are lost";
    std::printf("%d recognitions began after the restart\n", afterRestart);
}

// A token that one replica issued is good on the other: the program may land on either.
TEST(ServiceBehindHaproxy, TokenOfOneReplicaIsAcceptedByTheOther) {
    TempFolder folder{"ocrsnap-service"};
    ServiceCluster cluster(folder.Path(), 2);
    const std::string token = FetchToken(cluster);
    for (std::size_t replica = 0; replica < 2; ++replica) {
        httplib::SSLClient client("127.0.0.1", cluster.ReplicaPort(replica));
        client.set_ca_cert_path(cluster.CaFile().c_str());
        client.enable_server_certificate_verification(true);
        const httplib::Result reply = client.Post(ProviderServer::kRecognitionPath,
                                                  RecognitionBody(token, TextPicture({kLines[0]})),
                                                  "application/x-www-form-urlencoded");
        ASSERT_TRUE(reply) << httplib::to_string(reply.error());
        EXPECT_EQ(Json::parse(reply->body).value("words_result", Json()).dump(),
                  R"([{"words":"Hello World 2024"}])")
            << "replica " << replica << ": " << reply->body;
    }
}

} // namespace
