// The provider against clients that are slow, idle or stop halfway, and against more large
// bodies at once than it holds. The deadlines are shortened to a few seconds.
#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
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

// Three requests announce bodies of which two fit the budget. The two wait for their
// bodies, which the client holds back; the third is refused at once, unread.
TEST(ProviderConnections, LargeBodyBeyondTheBudgetIsRefusedBeforeItIsRead) {
    constexpr std::size_t kBodyBytes = 256 * 1024;
    TempFolder folder{"ocrsnap-provider"};
    ProviderServerSettings settings;
    settings.bodyMemoryBudget = 2 * kBodyBytes;
    const RunningProvider provider(folder.Path(), settings);
    const std::string caFile = provider.Credentials().CaCertificatePath();
    const std::string head = "POST /rest/2.0/ocr/v1/accurate_basic HTTP/1.1\r\n"
                             "Host: 127.0.0.1\r\n"
                             "Content-Type: application/x-www-form-urlencoded\r\n"
                             "Content-Length: " +
                             std::to_string(kBodyBytes) + "\r\n\r\n";
    const std::string body = "access_token=x&padding=" + std::string(kBodyBytes - 23, 'A');
    ASSERT_EQ(body.size(), kBodyBytes);

    std::vector<std::unique_ptr<StepwiseTlsClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<StepwiseTlsClient>(provider.Port(), caFile));
        clients.back()->Handshake();
        ASSERT_TRUE(clients.back()->Send(head));
    }
    StepwiseTlsClient* refused = nullptr;
    for (const Clock::time_point giveUp = Clock::now() + 20s;
         refused == nullptr && Clock::now() < giveUp;) {
        for (const auto& client : clients) {
            client->Receive(20ms);
            if (client->HasWholeReply())
                refused = client.get();
        }
    }
    ASSERT_NE(refused, nullptr) << "all three bodies were taken";
    const std::string reply = refused->Received();
    EXPECT_EQ(RawReplyStatus(reply), 503) << reply;
    EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos) << reply;
    const Json error = Json::parse(RawReplyBody(reply));
    EXPECT_EQ(error.at("error"), "temporarily_unavailable");
    EXPECT_NE(error.at("error_description").get<std::string>().find("524288 bytes"),
              std::string::npos)
        << error;
    EXPECT_TRUE(refused->WaitUntilClosed(10s));

    for (const auto& client : clients) {
        if (client.get() == refused)
            continue;
        EXPECT_EQ(client->Received(), "") << "answered before its body was sent";
        ASSERT_TRUE(client->Send(body));
        ASSERT_TRUE(ReceiveReply(*client));
        EXPECT_EQ(RawReplyStatus(client->Received()), 200) << client->Received();
        EXPECT_EQ(Json::parse(RawReplyBody(client->Received())).at("error_code"), 110);
    }
    // Answered bodies give their room back.
    const std::string later = RawTlsExchange(provider.Port(), caFile, head + body);
    EXPECT_EQ(RawReplyStatus(later), 200) << later;
    EXPECT_EQ(Json::parse(RawReplyBody(later)).at("error_code"), 110);
}

struct SentRefusal {
    const char* name;
    friend void PrintTo(const SentRefusal& c, std::ostream* os) { *os << c.name; }
    std::size_t budget;
    std::size_t bodyBytes;
    int status;
};

class RefusedBodySentWhole : public testing::TestWithParam<SentRefusal> {};

// The program sends its whole body before it reads. A body that is refused unread is
// dropped by the provider, so that the client does not lose the answer to a reset of the
// connection (the body is larger than what the sockets hold).
TEST_P(RefusedBodySentWhole, LeavesTheAnswerReadable) {
    TempFolder folder{"ocrsnap-provider"};
    ProviderServerSettings settings;
    settings.bodyMemoryBudget = GetParam().budget;
    const RunningProvider provider(folder.Path(), settings);
    const std::string request =
        "POST /rest/2.0/ocr/v1/accurate_basic HTTP/1.0\r\n"
        "Content-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: " +
        std::to_string(GetParam().bodyBytes) + "\r\n\r\n" +
        "access_token=x&padding=" + std::string(GetParam().bodyBytes - 23, 'A');
    const std::string reply =
        RawTlsExchange(provider.Port(), provider.Credentials().CaCertificatePath(), request);
    EXPECT_EQ(RawReplyStatus(reply), GetParam().status) << reply.substr(0, 300);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, RefusedBodySentWhole,
    testing::Values(SentRefusal{"OverTheBudget", 1024 * 1024, 12 * 1024 * 1024, 503},
                    SentRefusal{"OverTheSizeLimit", 64 * 1024 * 1024, 16 * 1024 * 1024 + 1, 413}),
    [](const testing::TestParamInfo<SentRefusal>& info) { return info.param.name; });

} // namespace
