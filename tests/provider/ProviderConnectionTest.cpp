// The provider against clients that are slow, idle or stop halfway, and against more large
// bodies at once than it holds. The deadlines are shortened to a few seconds.
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <QString>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "ProviderTestSupport.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

constexpr auto kDeadline = 3s;
// How long a connection may take to be closed after its deadline, on a loaded machine.
constexpr auto kClosingMargin = 15s;

std::string TokenRequest(const ProviderCredentials& credentials) {
    const std::string body = TokenBody(credentials.ApiKey(), credentials.SecretKey());
    return "POST /oauth/2.0/token HTTP/1.1\r\n"
           "Host: 127.0.0.1\r\n"
           "Content-Type: application/x-www-form-urlencoded\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Reads until `client` holds a whole reply; false when none came within the limit.
bool ReceiveReply(StepwiseTlsClient& client, Clock::duration limit = 60s) {
    const Clock::time_point deadline = Clock::now() + limit;
    while (!client.HasWholeReply() && Clock::now() < deadline)
        if (!client.Receive(100ms))
            break;
    return client.HasWholeReply();
}

// A client that sends a prefix, then one more byte every 100 ms on a thread of its own,
// until the provider closes the connection.
class TricklingClient {
public:
    TricklingClient(const RunningProvider& provider, const std::string& prefix)
        : client_(provider.Port(), provider.Credentials().CaCertificatePath()) {
        client_.Handshake();
        const Clock::time_point start = Clock::now();
        if (!client_.Send(prefix))
            return;
        thread_ = std::thread([this, start] {
            const Clock::time_point giveUp = start + kDeadline + kClosingMargin;
            while (Clock::now() < giveUp && client_.Send("a"))
                std::this_thread::sleep_for(100ms);
            if (client_.Closed())
                closedAfter_ = Clock::now() - start;
            done_ = true;
        });
    }
    ~TricklingClient() {
        if (thread_.joinable())
            thread_.join();
    }

    bool StillSending() const { return thread_.joinable() && !done_; }

    // Waits for the end of the trickle: how long it lasted until the provider closed the
    // connection, or nothing when it never did.
    std::optional<Clock::duration> ClosedAfter() {
        if (thread_.joinable())
            thread_.join();
        return closedAfter_;
    }

private:
    StepwiseTlsClient client_;
    std::thread thread_;
    std::atomic<bool> done_{false};
    std::optional<Clock::duration> closedAfter_;
};

TEST(ProviderConnections, SlowClientsDoNotKeepATokenWaitingAndAreClosedAfterTheirDeadline) {
    TempFolder folder{"ocrsnap-provider"};
    ProviderServerSettings settings;
    settings.ocrWorkers = 1; // as --threads 1
    ConnectionLimits& limits = settings.connectionLimits;
    limits.handshake = limits.requestHead = limits.keepAliveIdle = limits.bodyBase = kDeadline;
    const RunningProvider provider(folder.Path(), settings);
    const std::string caFile = provider.Credentials().CaCertificatePath();

    // Kept-alive connections that have had their answer and say nothing more.
    std::vector<std::unique_ptr<StepwiseTlsClient>> idle;
    for (int i = 0; i < 3; ++i) {
        idle.push_back(std::make_unique<StepwiseTlsClient>(provider.Port(), caFile));
        idle.back()->Handshake();
        ASSERT_TRUE(idle.back()->Send(TokenRequest(provider.Credentials())));
        ASSERT_TRUE(ReceiveReply(*idle.back()));
        ASSERT_EQ(RawReplyStatus(idle.back()->Received()), 200) << idle.back()->Received();
        ASSERT_NE(idle.back()->Received().find("Keep-Alive: timeout=3, max=5\r\n"),
                  std::string::npos)
            << "the idle limit, in seconds";
    }
    // Request heads and a body sent a byte at a time.
    std::vector<std::unique_ptr<TricklingClient>> trickling;
    for (int i = 0; i < 3; ++i)
        trickling.push_back(std::make_unique<TricklingClient>(
            provider, "POST /oauth/2.0/token HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: "));
    for (int i = 0; i < 2; ++i)
        trickling.push_back(std::make_unique<TricklingClient>(
            provider, "POST /oauth/2.0/token HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                      "Content-Type: application/x-www-form-urlencoded\r\n"
                      "Content-Length: 1000\r\n\r\n"));
    // Connections that never start their TLS handshake.
    std::vector<std::unique_ptr<StepwiseTlsClient>> stalled;
    for (int i = 0; i < 3; ++i)
        stalled.push_back(std::make_unique<StepwiseTlsClient>(provider.Port(), caFile));

    for (const auto& client : idle)
        ASSERT_TRUE(client->Receive(1ms)) << "closed before the token request";
    for (const auto& client : stalled)
        ASSERT_TRUE(client->Receive(1ms)) << "closed before the token request";
    for (const auto& client : trickling)
        ASSERT_TRUE(client->StillSending()) << "closed before the token request";

    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(provider.FetchToken().empty());
    const Clock::duration tokenTime = Clock::now() - start;
    EXPECT_LT(tokenTime, 1s) << "the token took "
                             << std::chrono::duration<double>(tokenTime).count() << " s";

    for (const auto& client : idle)
        EXPECT_TRUE(client->WaitUntilClosed(kDeadline + kClosingMargin)) << "idle, kept alive";
    for (const auto& client : stalled)
        EXPECT_TRUE(client->WaitUntilClosed(kDeadline + kClosingMargin)) << "no handshake";
    for (const auto& client : trickling) {
        const std::optional<Clock::duration> closedAfter = client->ClosedAfter();
        ASSERT_TRUE(closedAfter) << "a trickling client was never closed";
        // Each byte came in time for the wait it ended; only the deadline of the whole
        // head or body can have closed the connection.
        EXPECT_GE(*closedAfter, kDeadline - 500ms);
    }
}

// Header lines sent as fast as they go: the head is cut at its length limit, long before
// its deadline.
TEST(ProviderConnections, EndlessRequestHeadIsCutAtItsLengthLimit) {
    TempFolder folder{"ocrsnap-provider"};
    ProviderServerSettings settings;
    settings.connectionLimits.requestHead = 120s;
    const RunningProvider provider(folder.Path(), settings);
    StepwiseTlsClient client(provider.Port(), provider.Credentials().CaCertificatePath());
    client.Handshake();
    std::string head = "POST /oauth/2.0/token HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    while (head.size() <= settings.connectionLimits.requestHeadBytes)
        head += "X-Header: " + std::string(90, 'v') + "\r\n";
    client.Send(head); // may fail: the provider stops reading halfway
    EXPECT_TRUE(client.WaitUntilClosed(kDeadline + kClosingMargin));
    EXPECT_EQ(client.Received(), "") << "closed without an answer";
}

TEST(ProviderConnections, KeptConnectionCarriesTheNextRequest) {
    TempFolder folder{"ocrsnap-provider"};
    const RunningProvider provider(folder.Path());
    StepwiseTlsClient client(provider.Port(), provider.Credentials().CaCertificatePath());
    client.Handshake();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(client.Send(TokenRequest(provider.Credentials()))) << "request " << i;
        ASSERT_TRUE(ReceiveReply(client)) << "request " << i;
        const std::string reply = client.TakeReceived();
        EXPECT_EQ(RawReplyStatus(reply), 200) << reply;
        EXPECT_TRUE(Json::parse(RawReplyBody(reply)).contains("access_token")) << reply;
    }
}

// Bodies are charged as their bytes arrive. Those of clients that have not shown a valid
// token share a quarter of the budget: a second such body that does not fit beside the
// first is refused, while a key holder's body, token first, still fits; answered bodies
// give their room back.
TEST(ProviderConnections, BodiesWithoutATokenShareAQuarterOfTheBudget) {
    constexpr std::size_t kBodyBytes = 200 * 1024;
    TempFolder folder{"ocrsnap-provider"};
    ProviderServerSettings settings;
    settings.bodyMemoryBudget = 1024 * 1024; // 256 KiB before a valid token
    const RunningProvider provider(folder.Path(), settings);
    const std::string caFile = provider.Credentials().CaCertificatePath();
    const std::string head = "POST /rest/2.0/ocr/v1/accurate_basic HTTP/1.1\r\n"
                             "Host: 127.0.0.1\r\n"
                             "Content-Type: application/x-www-form-urlencoded\r\n"
                             "Content-Length: " +
                             std::to_string(kBodyBytes) + "\r\n\r\n";
    const std::string keyless = "padding=" + std::string(kBodyBytes - 8, 'A');
    const std::string tokenFirst = "access_token=" + provider.FetchToken() + "&padding=";
    const std::string keyHolders = tokenFirst + std::string(kBodyBytes - tokenFirst.size(), 'A');

    // The first keyless body, all but its last byte.
    StepwiseTlsClient first(provider.Port(), caFile);
    first.Handshake();
    ASSERT_TRUE(first.Send(head + keyless.substr(0, kBodyBytes - 1)));
    const Clock::time_point giveUp = Clock::now() + 20s;
    while (provider.Server().BodyBytesHeld() < kBodyBytes && Clock::now() < giveUp)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(provider.Server().BodyBytesHeld(), kBodyBytes) << "charged as it arrived";

    const std::string refused = RawTlsExchange(provider.Port(), caFile, head + keyless);
    EXPECT_EQ(RawReplyStatus(refused), 503) << refused.substr(0, 300);
    EXPECT_NE(refused.find("Connection: close\r\n"), std::string::npos) << refused;
    const Json error = Json::parse(RawReplyBody(refused));
    EXPECT_EQ(error.at("error"), "temporarily_unavailable");
    EXPECT_NE(error.at("error_description").get<std::string>().find("1048576 bytes"),
              std::string::npos)
        << error;

    const std::string keyHolder = RawTlsExchange(provider.Port(), caFile, head + keyHolders);
    EXPECT_EQ(RawReplyStatus(keyHolder), 200) << keyHolder.substr(0, 300);
    EXPECT_EQ(Json::parse(RawReplyBody(keyHolder)).at("error_code"), 216200) << "no image";

    EXPECT_EQ(first.Received(), "") << "answered before its body was whole";
    ASSERT_TRUE(first.Send(keyless.substr(kBodyBytes - 1)));
    ASSERT_TRUE(ReceiveReply(first));
    EXPECT_EQ(RawReplyStatus(first.Received()), 200) << first.Received();
    EXPECT_EQ(Json::parse(RawReplyBody(first.Received())).at("error_code"), 110);
    const std::string later = RawTlsExchange(provider.Port(), caFile, head + keyless);
    EXPECT_EQ(RawReplyStatus(later), 200) << later;
    EXPECT_EQ(Json::parse(RawReplyBody(later)).at("error_code"), 110);
}

struct SentRefusal {
    const char* name;
    friend void PrintTo(const SentRefusal& c, std::ostream* os) { *os << c.name; }
    std::size_t budget;
    std::size_t bodyBytes;
    const char* firstField; // the padding fills the rest
    int status;
    int errorCode; // of a reply with status 200
};

class RefusedBodySentWhole : public testing::TestWithParam<SentRefusal> {};

// The program sends its whole body before it reads. A body that is refused before it is
// read to its end is dropped by the provider, so that the client does not lose the answer
// to a reset of the connection (the body is larger than what the sockets hold).
TEST_P(RefusedBodySentWhole, LeavesTheAnswerReadable) {
    TempFolder folder{"ocrsnap-provider"};
    ProviderServerSettings settings;
    settings.bodyMemoryBudget = GetParam().budget;
    const RunningProvider provider(folder.Path(), settings);
    const std::string request =
        "POST /rest/2.0/ocr/v1/accurate_basic HTTP/1.0\r\n"
        "Content-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: " +
        std::to_string(GetParam().bodyBytes) + "\r\n\r\n" + GetParam().firstField + "&padding=" +
        std::string(GetParam().bodyBytes - std::strlen(GetParam().firstField) - 9, 'A');
    const std::string reply =
        RawTlsExchange(provider.Port(), provider.Credentials().CaCertificatePath(), request);
    ASSERT_EQ(RawReplyStatus(reply), GetParam().status) << reply.substr(0, 300);
    if (GetParam().status == 200) {
        EXPECT_EQ(Json::parse(RawReplyBody(reply)).at("error_code"), GetParam().errorCode);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, RefusedBodySentWhole,
    testing::Values(SentRefusal{"OverTheBudget", 1024 * 1024, 12 * 1024 * 1024,
                                "detect_direction=true", 503, 0},
                    SentRefusal{"OverTheSizeLimit", 64 * 1024 * 1024, 16 * 1024 * 1024 + 1,
                                "detect_direction=true", 413, 0},
                    SentRefusal{"MadeUpTokenFirst", 64 * 1024 * 1024, 12 * 1024 * 1024,
                                "access_token=x", 200, 110}),
    [](const testing::TestParamInfo<SentRefusal>& info) { return info.param.name; });

// Clients without a key that announce the largest bodies and send them a byte at a time,
// each reconnecting as soon as it is closed, as a hog would: some send nothing of the
// body first, some a made-up token as the program orders its fields, some most of a
// picture without a token.
class KeylessHogs {
public:
    KeylessHogs(const RunningProvider& provider, int count) {
        for (int i = 0; i < count; ++i)
            threads_.emplace_back([this, &provider, i] { Hog(provider, BodyStart(i % 3)); });
    }
    ~KeylessHogs() {
        stop_ = true;
        for (std::thread& thread : threads_)
            thread.join();
    }

    // Waits until every hog has sent its request head at least once.
    bool AllStarted(Clock::duration limit) const {
        const Clock::time_point giveUp = Clock::now() + limit;
        while (started_ < threads_.size() && Clock::now() < giveUp)
            std::this_thread::sleep_for(20ms);
        return started_ >= threads_.size();
    }

    static constexpr const char* kMadeUpToken = "access_token=24.madeup&image=";

private:
    // Nothing of the body; a made-up token first; 12 MiB of picture without a token.
    static std::string BodyStart(int kind) {
        return kind == 0   ? ""
               : kind == 1 ? kMadeUpToken
                           : "image=" + std::string(12 * 1024 * 1024, 'A');
    }

    void Hog(const RunningProvider& provider, const std::string& bodyStart) {
        const std::string head = "POST /rest/2.0/ocr/v1/accurate_basic HTTP/1.1\r\n"
                                 "Host: 127.0.0.1\r\n"
                                 "Content-Type: application/x-www-form-urlencoded\r\n"
                                 "Content-Length: " +
                                 std::to_string(ProviderServer::kMaxBodyBytes) + "\r\n\r\n";
        bool counted = false;
        while (!stop_) {
            try {
                StepwiseTlsClient client(provider.Port(),
                                         provider.Credentials().CaCertificatePath());
                client.Handshake();
                bool sending = client.Send(head + bodyStart + "a");
                if (sending && !counted) {
                    counted = true;
                    ++started_;
                }
                while (sending && !stop_) {
                    std::this_thread::sleep_for(100ms);
                    sending = client.Receive(1ms) && client.Send("a");
                }
            } catch (const std::runtime_error&) {
                // refused at the door: try again, as a hog does
            }
            std::this_thread::sleep_for(50ms);
        }
    }

    std::vector<std::thread> threads_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> started_{0};
};

// A picture of more than 64 KiB (an uncompressed one) that reads quickly.
std::string LargeQuickPicture() {
    return TextPicture({QStringLiteral("Hello World 2024")}, "BMP", 640, 120);
}

TEST(ProviderBodyBudget, KeylessClientsDoNotDenyAKeyHoldersLargeRecognition) {
    TempFolder folder{"ocrsnap-provider"};
    const RunningProvider provider(folder.Path());
    const std::string token = provider.FetchToken();
    const std::string body = RecognitionBody(token, LargeQuickPicture());
    ASSERT_GT(body.size(), ProviderServer::kSmallBodyBytes);

    const KeylessHogs hogs(provider, 6);
    ASSERT_TRUE(hogs.AllStarted(30s));
    // Several in a row: the hogs hold on to what they got, and keep coming back.
    for (int i = 0; i < 3; ++i) {
        const httplib::Result reply = provider.Client()->Post(
            ProviderServer::kRecognitionPath, body, "application/x-www-form-urlencoded");
        ASSERT_TRUE(reply) << "recognition " << i << ": " << httplib::to_string(reply.error());
        ASSERT_EQ(reply->status, 200) << "recognition " << i << ": " << reply->body;
        const Json result = Json::parse(reply->body);
        ASSERT_TRUE(result.contains("words_result")) << "recognition " << i << ": " << result;
        EXPECT_EQ(result.at("words_result").dump(), R"([{"words":"Hello World 2024"}])");
    }
}

// The program sends the access token first: a token that is not valid is answered before
// the picture arrives, and the picture is never waited for.
TEST(ProviderBodyBudget, MadeUpTokenIsRefusedBeforeThePictureArrives) {
    TempFolder folder{"ocrsnap-provider"};
    const RunningProvider provider(folder.Path());
    StepwiseTlsClient client(provider.Port(), provider.Credentials().CaCertificatePath());
    client.Handshake();
    ASSERT_TRUE(client.Send("POST /rest/2.0/ocr/v1/accurate_basic HTTP/1.1\r\n"
                            "Host: 127.0.0.1\r\n"
                            "Content-Type: application/x-www-form-urlencoded\r\n"
                            "Content-Length: 1000000\r\n\r\n" +
                            std::string(KeylessHogs::kMadeUpToken) + "%2F9j%2F4AAQ"));
    ASSERT_TRUE(ReceiveReply(client, 20s)) << "no answer without the rest of the body";
    EXPECT_EQ(RawReplyStatus(client.Received()), 200) << client.Received();
    EXPECT_NE(client.Received().find("Connection: close\r\n"), std::string::npos);
    EXPECT_EQ(Json::parse(RawReplyBody(client.Received())).at("error_code"), 110);
}

// A recognition whose client has gone is not worth its engine: one client closes while
// its dense picture is being read, five more send theirs and close at once, as clients
// that gave up do. None of them is read to its end, and an honest client that comes
// after them gets its text rather than a full queue.
TEST(ProviderRecognitions, ThoseOfClientsThatHaveGoneAreCancelled) {
    TempFolder folder{"ocrsnap-provider"};
    ProviderServerSettings settings;
    settings.ocrWorkers = 1; // one running, four waiting
    const RunningProvider provider(folder.Path(), settings);
    const std::string caFile = provider.Credentials().CaCertificatePath();
    const std::string token = provider.FetchToken();
    const std::string dense = RecognitionBody(
        token, TextPicture(std::vector<QString>(40, QString::fromUtf8("识别成功，请先获取授权") +
                                                        "Hello World 2024")));
    const std::string request = "POST /rest/2.0/ocr/v1/accurate_basic HTTP/1.0\r\n"
                                "Content-Type: application/x-www-form-urlencoded\r\n"
                                "Content-Length: " +
                                std::to_string(dense.size()) + "\r\n\r\n" + dense;
    const auto sendAndGo = [&](const std::function<void()>& beforeClosing) {
        StepwiseTlsClient client(provider.Port(), caFile);
        client.Handshake();
        ASSERT_TRUE(client.Send(request));
        // What the provider sent after the handshake is read, so that closing is a plain
        // end of the connection rather than a reset that could drop the request.
        client.Receive(50ms);
        beforeClosing();
    };
    const auto waitFor = [](const std::function<bool()>& condition) {
        const Clock::time_point giveUp = Clock::now() + 60s;
        while (!condition() && Clock::now() < giveUp)
            std::this_thread::sleep_for(10ms);
        return condition();
    };

    sendAndGo([&] {
        ASSERT_TRUE(waitFor([&] { return provider.Server().RunningRecognitions() == 1; }));
    });
    for (int i = 0; i < 5; ++i)
        sendAndGo([] {});

    const httplib::Result reply = provider.Client()->Post(
        ProviderServer::kRecognitionPath, RecognitionBody(token, TextPicture({"Hello World 2024"})),
        "application/x-www-form-urlencoded");
    ASSERT_TRUE(reply) << httplib::to_string(reply.error());
    EXPECT_EQ(Json::parse(reply->body).value("words_result", Json()).dump(),
              R"([{"words":"Hello World 2024"}])")
        << reply->body;
    EXPECT_TRUE(waitFor([&] { return provider.Server().AbandonedRecognitions() == 6; }))
        << provider.Server().AbandonedRecognitions() << " of 6 were cancelled";
    EXPECT_EQ(provider.Server().RunningRecognitions(), 0u);
    // Whoever runs the service sees them too.
    const httplib::Result metrics = provider.Client()->Get(ProviderServer::kMetricsPath);
    ASSERT_TRUE(metrics);
    EXPECT_NE(metrics->body.find("\nocrsnap_provider_recognitions_abandoned_total 6\n"),
              std::string::npos)
        << metrics->body;
}

} // namespace
