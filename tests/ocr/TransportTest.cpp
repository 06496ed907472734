/*
 * Drives PostForm end to end against LoopbackServer instances running in this process, plain and
 * TLS. The tests check the exact request bytes and how each reply is read. Each reply ends as text
 * or as one of HttpProtocolError (carrying status code, status line and body), SocketError,
 * TimeoutError or MalformedReplyError. Further groups cover hostile servers that never finish,
 * checked against the deadline and the memory peak, and TLS refusals. Others cover the trust store
 * taken from SSL_CERT_FILE plus OCRSNAP_CA_FILE, connect and handshake bounds, broken connections,
 * and the process-wide default options. The fixture resets both variables before every test,
 * because later exchanges read them.
 */
#include "support/LoopbackServer.h"
#include "support/TempFolder.h"
#include "support/TestFiles.h"
#include "support/TestPki.h"

#include "ocr/ProviderTransport.h"
#include "ocr/TransportErrors.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>

using namespace std::chrono_literals;

namespace {

// Short bounds, so that a fault shows as a failed test instead of a hang.
TransportOptions ShortBounds() {
    // Every test starts from these bounds and shortens or lengthens one of them to make a single
    // bound the one that fires.
    TransportOptions options;
    options.connectTimeout = 2s;
    options.readTimeout = 3s;
    options.replyTimeout = 3s;
    // This bound governs only reading the body of a failed reply;
    // FailureBodyIsReadWithTheShortLimit relies on it being far below the read bound.
    options.failureBodyTimeout = 300ms;
    // Bounds the whole exchange, whatever the single reads do; the hostile-server tests depend on
    // it.
    options.exchangeTimeout = 20s;
    return options;
}

class TransportTest : public testing::Test {
protected:
    void SetUp() override {
        // The test CA is the only CA file; OpenSSL reads SSL_CERT_FILE when each
        // exchange loads the default trust store.
        setenv("SSL_CERT_FILE", SharedTestPki().CaFile().c_str(), 1);
        // The environment persists across tests in one process, so an extra CA file set by an
        // earlier test would otherwise stay trusted.
        unsetenv("OCRSNAP_CA_FILE");
    }

    static std::string Url(bool tls, const std::string& host, std::uint16_t port,
                           const std::string& path = "/oauth/2.0/token") {
        return std::string(tls ? "https://" : "http://") + host + ":" + std::to_string(port) + path;
    }
};

// A server bound to port 80 or 443 of a random loopback address, or nothing when this
// user may not bind well-known ports.
std::unique_ptr<LoopbackServer> WellKnownPortServer(std::uint16_t port, const ServerIdentity* tls,
                                                    ServerScript script, std::string& address) {
    // Up to five random addresses are tried. A probe listen tells EACCES, meaning no permission at
    // all so the caller skips, apart from an address already in use, which only moves on to the
    // next try.
    for (int attempt = 0; attempt < 5; ++attempt) {
        address = RandomLoopbackAddress();
        const int probe = LoopbackServer::Listen(address, port, 1);
        if (probe < 0 && errno == EACCES)
            return nullptr;
        if (probe < 0)
            continue;
        // The probe is closed before the server binds the same address and port, so the two never
        // hold it at once.
        close(probe);
        // The bind can still fail if another process takes the address in between; that attempt is
        // dropped and the next address tried.
        try {
            return std::make_unique<LoopbackServer>(LoopbackServer::Options{address, port, tls},
                                                    script);
        } catch (const std::runtime_error&) {
        }
    }
    return nullptr;
}

const char* const kOkJson = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}";

// ---- request bytes -----------------------------------------------------------------

TEST_F(TransportTest, PlainRequestOnPort80HasKeepAliveAndHostWithoutPort) {
    // The request line says HTTP/1.0 yet asks for keep-alive, and on the default port the Host
    // header carries the address alone.
    std::string address;
    const auto server =
        WellKnownPortServer(80, nullptr, {ServerScript::Action::Reply, kOkJson}, address);
    if (!server)
        GTEST_SKIP() << "cannot bind port 80 of a loopback address";

    // An empty content type gives the form type, as the expected header below shows.
    EXPECT_EQ(PostForm("http://" + address + "/oauth/2.0/token",
                       {"grant_type=client_credentials", "client_id=Ab1", "client_secret=Cd2"}, "",
                       ShortBounds()),
              "{}");

    // A body of three lines, so each one ends in '&', and '_' in the value is escaped.
    const std::string body = "grant_type=client%5Fcredentials&client_id=Ab1&client_secret=Cd2&";
    ASSERT_EQ(server->Requests().size(), 1u);
    EXPECT_EQ(server->Requests()[0], "POST /oauth/2.0/token HTTP/1.0\r\n"
                                     "Connection: keep-alive\r\n"
                                     "Content-Type: application/x-www-form-urlencoded\r\n"
                                     "Content-Length: " +
                                         std::to_string(body.size()) +
                                         "\r\n"
                                         "Host: " +
                                         address +
                                         "\r\n"
                                         "Accept: text/html, */*\r\n"
                                         "User-Agent: ocrsnap/0.1\r\n"
                                         "\r\n" +
                                         body);
}

// A given content type is sent as is, the Host header includes a non-default port, and a one-line
// body has no '&', hence Content-Length 3.
TEST_F(TransportTest, PlainRequestOnOtherPortHasPortInHostAndGivenContentType) {
    LoopbackServer server({}, {ServerScript::Action::Reply, kOkJson});
    PostForm(Url(false, "127.0.0.1", server.Port(), "/x/y"), {"a=1"}, "text/plain", ShortBounds());
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0], "POST /x/y HTTP/1.0\r\n"
                                    "Connection: keep-alive\r\n"
                                    "Content-Type: text/plain\r\n"
                                    "Content-Length: 3\r\n"
                                    "Host: 127.0.0.1:" +
                                        std::to_string(server.Port()) +
                                        "\r\n"
                                        "Accept: text/html, */*\r\n"
                                        "User-Agent: ocrsnap/0.1\r\n"
                                        "\r\n"
                                        "a=1");
}

// Over TLS there is no Connection header, and the Host header keeps ":443" although it is the
// default port.
TEST_F(TransportTest, TlsRequestOnPort443HasNoConnectionHeaderAndHostWith443) {
    std::string address;
    // The certificate has to name the random address this server gets.
    std::optional<ServerIdentity> identity;
    std::unique_ptr<LoopbackServer> server;
    // Unlike WellKnownPortServer, each attempt here issues a fresh certificate naming the new
    // address as an IP address.
    for (int attempt = 0; attempt < 5 && !server; ++attempt) {
        address = RandomLoopbackAddress();
        identity = SharedTestPki().Issue({{}, {address}});
        const int probe = LoopbackServer::Listen(address, 443, 1);
        if (probe < 0 && errno == EACCES)
            GTEST_SKIP() << "cannot bind port 443 of a loopback address";
        if (probe < 0)
            continue;
        close(probe);
        server =
            std::make_unique<LoopbackServer>(LoopbackServer::Options{address, 443, &*identity},
                                             ServerScript{ServerScript::Action::Reply, kOkJson});
    }
    // Reached only if all five addresses were taken by something else.
    ASSERT_TRUE(server);

    // The image value holds '+', '/', '=' and a CRLF, each of which must be escaped in the body
    // below.
    const FormLines lines = {"access_token=24.x", "image=AB+/\r\nCD==", "detect_direction=true"};
    EXPECT_EQ(PostForm("https://" + address + "/rest/2.0/ocr/v1/accurate_basic", lines,
                       "application/x-www-form-urlencoded", ShortBounds()),
              "{}");
    const std::string body =
        "access_token=24%2Ex&image=AB%2B%2F%0D%0ACD%3D%3D&detect_direction=true&";
    ASSERT_EQ(server->Requests().size(), 1u);
    EXPECT_EQ(server->Requests()[0], "POST /rest/2.0/ocr/v1/accurate_basic HTTP/1.0\r\n"
                                     "Content-Type: application/x-www-form-urlencoded\r\n"
                                     "Content-Length: " +
                                         std::to_string(body.size()) +
                                         "\r\n"
                                         "Host: " +
                                         address +
                                         ":443\r\n"
                                         "Accept: text/html, */*\r\n"
                                         "User-Agent: ocrsnap/0.1\r\n"
                                         "\r\n" +
                                         body);
}

// ---- replies -----------------------------------------------------------------------

enum class Outcome { Text, Protocol, Socket, Timeout, Malformed };

struct ReplyCase {
    const char* name;
    std::string reply;
    ServerScript::Action action;
    // Chooses which branch of IsReadAndClassified checks this case.
    Outcome outcome;
    std::string text; // the reply text, or the body carried by the failure
    // statusCode and statusLine are checked only for Outcome::Protocol; -1 marks a status line
    // without a readable number.
    int statusCode = 0;
    std::string statusLine = {};
};

void PrintTo(const ReplyCase& c, std::ostream* os) {
    *os << c.name;
}

using ServerKind = bool; // true: TLS

// Combine runs every reply case once against a plain server and once against a TLS server.
class ReplyTest : public TransportTest,
                  public testing::WithParamInterface<std::tuple<ReplyCase, ServerKind>> {};

TEST_P(ReplyTest, IsReadAndClassified) {
    const auto& [reply, tls] = GetParam();
    // The TLS server uses the shared loopback identity, reached as "localhost", while the plain
    // server is reached by its address.
    LoopbackServer server({"127.0.0.1", 0, tls ? &LoopbackIdentity() : nullptr},
                          {reply.action, reply.reply});
    const std::string url = Url(tls, tls ? "localhost" : "127.0.0.1", server.Port());

    switch (reply.outcome) {
    case Outcome::Text:
        EXPECT_EQ(PostForm(url, {"a=1"}, "", ShortBounds()), reply.text);
        break;
    // Every answer that is not a usable success fails with its status and body: any 3xx, with or
    // without Location, any 4xx or 5xx, a 200 carrying a Location header, and a status line
    // without a number.
    case Outcome::Protocol:
        try {
            PostForm(url, {"a=1"}, "", ShortBounds());
            ADD_FAILURE() << "no exception";
        } catch (const HttpProtocolError& error) {
            EXPECT_EQ(error.StatusCode(), reply.statusCode);
            EXPECT_EQ(error.StatusLine(), reply.statusLine);
            EXPECT_EQ(error.Body(), reply.text);
        }
        break;
    case Outcome::Socket:
        EXPECT_THROW(PostForm(url, {"a=1"}, "", ShortBounds()), SocketError);
        break;
    // Both the read and the reply bound are cut to 300 ms so that a timeout case ends quickly; the
    // braces scope these options to this case.
    case Outcome::Timeout: {
        TransportOptions options = ShortBounds();
        options.readTimeout = 300ms;
        options.replyTimeout = 300ms;
        EXPECT_THROW(PostForm(url, {"a=1"}, "", options), TimeoutError);
        break;
    }
    case Outcome::Malformed:
        EXPECT_THROW(PostForm(url, {"a=1"}, "", ShortBounds()), MalformedReplyError);
        break;
    }
}

// Used where the end of the reply is the close of the connection: bodies read until close, and
// replies cut off early.
constexpr auto kReply = ServerScript::Action::Reply;
// The server keeps the connection open after its reply: a client that waited for the
// close would run into its read bound.
constexpr auto kHold = ServerScript::Action::ReplyAndHold;

// Worked cases: Content-Length 5 stops after "hello", so "EXTRA" is never read. Chunk sizes are
// hex, so "A" takes the 10 bytes "0123456789". A chunk extension after ';' and the trailer after
// the 0 chunk are skipped. Chunked encoding, named in any case, wins over an unreadable
// Content-Length. Without a usable length the body runs until the close. Status 204 and
// Content-Length 0 give an empty body, and interim 100 replies are skipped before the real one.
INSTANTIATE_TEST_SUITE_P(
    Table, ReplyTest,
    testing::Combine(
        testing::Values(
            ReplyCase{"ContentLengthReadsExactlyThatMany",
                      "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA", kHold,
                      Outcome::Text, "hello"},
            ReplyCase{"HeaderNamesInAnyCaseAndBareLineFeeds",
                      "HTTP/1.1 200 OK\ncontent-LENGTH:  2 \n\nok", kHold, Outcome::Text, "ok"},
            ReplyCase{"ChunkedIsJoined",
                      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                      "5\r\nhello\r\n7;ext=1\r\n, world\r\nA\r\n0123456789\r\n0\r\nX-T: 1\r\n\r\n",
                      kHold, Outcome::Text, "hello, world0123456789"},
            ReplyCase{"ChunkedWithUnreadableLength",
                      "HTTP/1.1 200 OK\r\nContent-Length: x\r\nTransfer-Encoding: Chunked\r\n\r\n"
                      "2\r\nok\r\n0\r\n\r\n",
                      kHold, Outcome::Text, "ok"},
            ReplyCase{
                "WithoutLengthReadUntilClose",
                "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n{\"until\":\"close\"}",
                kReply, Outcome::Text, "{\"until\":\"close\"}"},
            ReplyCase{"UnreadableLengthReadUntilClose",
                      "HTTP/1.0 200 OK\r\nContent-Length: many\r\n\r\nall of it", kReply,
                      Outcome::Text, "all of it"},
            ReplyCase{"NoContentIsEmptyWithoutReadingABody", "HTTP/1.1 204 No Content\r\n\r\n",
                      kHold, Outcome::Text, ""},
            ReplyCase{"ContentLengthZeroIsEmpty", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
                      kHold, Outcome::Text, ""},
            ReplyCase{"ContinueThenOk",
                      "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 100 Continue\r\nX: y\r\n\r\n"
                      "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
                      kHold, Outcome::Text, "ok"},
            ReplyCase{"RedirectFails",
                      "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1/elsewhere\r\n"
                      "Content-Length: 5\r\n\r\nmoved",
                      kHold, Outcome::Protocol, "moved", 302, "HTTP/1.1 302 Found"},
            ReplyCase{"RedirectWithoutLocationFails",
                      "HTTP/1.1 301 Moved\r\nContent-Length: 0\r\n\r\n", kHold, Outcome::Protocol,
                      "", 301, "HTTP/1.1 301 Moved"},
            ReplyCase{"OkWithLocationFails",
                      "HTTP/1.1 200 OK\r\nlocation: /x\r\nContent-Length: 2\r\n\r\n{}", kHold,
                      Outcome::Protocol, "{}", 200, "HTTP/1.1 200 OK"},
            ReplyCase{"NotFoundCarriesItsBody",
                      "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found", kHold,
                      Outcome::Protocol, "not found", 404, "HTTP/1.1 404 Not Found"},
            ReplyCase{"NotModifiedFails", "HTTP/1.1 304 Not Modified\r\nContent-Length: 0\r\n\r\n",
                      kHold, Outcome::Protocol, "", 304, "HTTP/1.1 304 Not Modified"},
            ReplyCase{"UnauthorizedFails",
                      "HTTP/1.1 401 Unauthorized\r\nContent-Length: 4\r\n\r\nauth", kHold,
                      Outcome::Protocol, "auth", 401, "HTTP/1.1 401 Unauthorized"},
            ReplyCase{"ProxyAuthenticationFails",
                      "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n",
                      kHold, Outcome::Protocol, "", 407,
                      "HTTP/1.1 407 Proxy Authentication Required"},
            ReplyCase{"ServerErrorBodyReadUntilClose", "HTTP/1.0 500 Oops\r\n\r\nbroken", kReply,
                      Outcome::Protocol, "broken", 500, "HTTP/1.0 500 Oops"},
            ReplyCase{
                "ChunkedFailureBody",
                "HTTP/1.1 503 Busy\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nbusy\r\n0\r\n\r\n",
                kHold, Outcome::Protocol, "busy", 503, "HTTP/1.1 503 Busy"},
            ReplyCase{"StatusLineWithoutNumberFails", "HTTP/1.1 OK\r\nContent-Length: 2\r\n\r\nok",
                      kHold, Outcome::Protocol, "ok", -1, "HTTP/1.1 OK"},
            ReplyCase{"StatusLineWithoutFieldsFails", "garbage\r\nContent-Length: 0\r\n\r\n", kHold,
                      Outcome::Protocol, "", -1, "garbage"},
            ReplyCase{"ClosedBeforeTheReply", "", kReply, Outcome::Socket, ""},
            ReplyCase{"ClosedInTheHeaders", "HTTP/1.1 200 OK\r\nContent-Le", kReply,
                      Outcome::Socket, ""},
            ReplyCase{"ClosedBeforeContentLengthWasRead",
                      "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort", kReply,
                      Outcome::Socket, ""},
            ReplyCase{"ClosedInAChunk",
                      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", kReply,
                      Outcome::Socket, ""},
            ReplyCase{"BadChunkSize",
                      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n", kHold,
                      Outcome::Malformed, ""},
            ReplyCase{
                "ChunkLongerThanItsSize",
                "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhello\r\n0\r\n\r\n",
                kHold, Outcome::Malformed, ""},
            ReplyCase{"NoReplyRunsIntoTheReadBound", "", kHold, Outcome::Timeout, ""},
            ReplyCase{"StalledBodyRunsIntoTheReadBound",
                      "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", kHold, Outcome::Timeout,
                      ""}),
        testing::Values(false, true)),
    [](const testing::TestParamInfo<std::tuple<ReplyCase, ServerKind>>& info) {
        // For example, "ChunkedIsJoined_Tls" or "ClosedInAChunk_Plain".
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "_Tls" : "_Plain");
    });

TEST_F(TransportTest, FailureBodyIsReadWithTheShortLimit) {
    // The server sends part of a failure body and then nothing: the exception comes
    // after the short wait with what arrived, although each read may take 30 s.
    LoopbackServer server({}, {kHold, "HTTP/1.1 500 Oops\r\nContent-Length: 100\r\n\r\npartial"});
    TransportOptions options = ShortBounds();
    options.readTimeout = 30s;
    options.exchangeTimeout = 60s;
    // The read bound of 30 s would hold the test for that long; the 200 ms failure-body bound is
    // what must end the read.
    options.failureBodyTimeout = 200ms;
    const auto start = std::chrono::steady_clock::now();
    try {
        PostForm(Url(false, "127.0.0.1", server.Port()), {"a=1"}, "", options);
        ADD_FAILURE() << "no exception";
    } catch (const HttpProtocolError& error) {
        EXPECT_EQ(error.StatusCode(), 500);
        EXPECT_EQ(error.Body(), "partial");
    }
    // Well below the 30 s read bound, so a pass shows that the short limit governed the body read.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

TEST_F(TransportTest, ReplyLargerThanTheLimitFails) {
    LoopbackServer server(
        {}, {kHold, "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'x')});
    TransportOptions options = ShortBounds();
    // 5000 bytes exceed this limit both when Content-Length announces them and when they only end
    // at the close; each way ends in MalformedReplyError.
    options.maxReplySize = 4096;
    EXPECT_THROW(PostForm(Url(false, "127.0.0.1", server.Port()), {"a=1"}, "", options),
                 MalformedReplyError);

    LoopbackServer untilClose({}, {kReply, "HTTP/1.0 200 OK\r\n\r\n" + std::string(5000, 'x')});
    EXPECT_THROW(PostForm(Url(false, "127.0.0.1", untilClose.Port()), {"a=1"}, "", options),
                 MalformedReplyError);
}

// ---- hostile servers ---------------------------------------------------------------

// Servers that never end their reply: headers, interim replies or trailer lines without
// end, or a reply dripped one byte at a time, each wait well within its own bound. Each
// ends in a failure within the exchange's deadline, with the client's memory flat.
struct HostileCase {
    const char* name;
    std::string reply;  // sent first
    std::string repeat; // then again and again
    // The pause between two sends of repeat; 0 ms floods as fast as the client reads.
    std::chrono::milliseconds interval;
    // The total the server sends before it stops streaming.
    std::size_t streamBytes;
    Outcome outcome; // Malformed (a bound on heads) or Timeout (the deadline)
};

void PrintTo(const HostileCase& c, std::ostream* os) {
    *os << c.name;
}

class HostileServerTest : public TransportTest,
                          public testing::WithParamInterface<std::tuple<HostileCase, ServerKind>> {
};

// ru_maxrss is the peak resident size in KiB on Linux. It never falls, so a difference between two
// readings shows only how far one call raised the peak.
long MaxResidentKib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// What the reader may add to the peak while a server floods it with 512 MiB. AddressSanitizer
// keeps freed blocks in its quarantine and adds shadow memory and red zones, which the peak
// counts too (33 MiB was seen there with the TLS server in the same process).
#ifdef OCRSNAP_SANITIZED
constexpr long kReaderPeakKib = 64 * 1024;
#else
// 32 MiB against a 512 MiB flood: a reader that kept what it received would exceed this by far.
constexpr long kReaderPeakKib = 32 * 1024;
#endif

TEST_P(HostileServerTest, FailsWithinTheDeadlineWithMemoryBounded) {
    const auto& [hostile, tls] = GetParam();
    LoopbackServer server({"127.0.0.1", 0, tls ? &LoopbackIdentity() : nullptr},
                          {ServerScript::Action::Stream, hostile.reply, hostile.repeat,
                           hostile.interval, hostile.streamBytes});
    TransportOptions options = ShortBounds();
    // A 1 s read and reply bound under a 1.5 s exchange deadline: each drip, 50 ms apart,
    // satisfies the read bound, so only the deadline can stop it.
    options.readTimeout = 1s;
    options.replyTimeout = 1s;
    options.exchangeTimeout = 1500ms;

    const long residentBefore = MaxResidentKib();
    const auto start = std::chrono::steady_clock::now();
    const std::string url = Url(tls, "localhost", server.Port());
    if (hostile.outcome == Outcome::Malformed)
        EXPECT_THROW(PostForm(url, {"a=1"}, "", options), MalformedReplyError);
    else
        EXPECT_THROW(PostForm(url, {"a=1"}, "", options), TimeoutError);
    // 1.5 s deadline plus 1 s of slack for setup and the TLS handshake.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
    // The server runs in this process, so its own memory counts in the peak as well; the allowance
    // covers both.
    EXPECT_LT(MaxResidentKib() - residentBefore, kReaderPeakKib) << "KiB more at the peak";
}

// 512 << 20 is 536870912 bytes, that is 512 MiB.
constexpr std::size_t kFlood = 512u << 20; // bytes, sent as fast as the client reads
// 100 bytes at 50 ms each take 5 s, far past the 1.5 s deadline.
constexpr std::size_t kDrip = 100;         // bytes, one every 50 ms
const std::string kChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

// The Malformed cases reach a bound on the number or size of header, trailer or interim lines
// before the deadline. The Timeout cases never trip such a bound and end only at the exchange
// deadline; the chunk-extension case streams up to 8 GiB (8 << 30 bytes).
INSTANTIATE_TEST_SUITE_P(
    Table, HostileServerTest,
    testing::Combine(
        testing::Values(
            HostileCase{"EndlessHeaderLines", "HTTP/1.1 200 OK\r\n",
                        "X-H: " + std::string(1000, 'v') + "\r\n", 0ms, kFlood, Outcome::Malformed},
            HostileCase{"EndlessLinesWithoutAColon", "HTTP/1.1 200 OK\r\n", "no colon here\r\n",
                        0ms, kFlood, Outcome::Malformed},
            HostileCase{"EndlessInterimReplies", "", "HTTP/1.1 100 Continue\r\n\r\n", 0ms, kFlood,
                        Outcome::Malformed},
            HostileCase{"EndlessTrailer", kChunkedHead + "2\r\nok\r\n0\r\n", "X-T: 1\r\n", 0ms,
                        kFlood, Outcome::Malformed},
            // Each chunk line is long and each chunk one byte: no bound on sizes is met.
            HostileCase{"EndlessChunkExtensions", kChunkedHead,
                        "1;" + std::string(60000, 'e') + "\r\nx\r\n", 0ms, std::size_t{8} << 30,
                        Outcome::Timeout},
            HostileCase{"DripInTheHead", "HTTP/1.1 200 OK\r\nX-H: ", "v", 50ms, kDrip,
                        Outcome::Timeout},
            HostileCase{"DripInTheBody", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", "x",
                        50ms, kDrip, Outcome::Timeout},
            HostileCase{"DrippedInterimReplies", "", "HTTP/1.1 100 Continue\r\n\r\n", 50ms,
                        kDrip * 26, Outcome::Timeout}),
        testing::Values(false, true)),
    [](const testing::TestParamInfo<std::tuple<HostileCase, ServerKind>>& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "_Tls" : "_Plain");
    });

TEST_F(TransportTest, SlowProviderIsAwaitedForTheReplyTimeoutNotTheReadTimeout) {
    // The provider works for 600 ms before its reply begins; then the reply arrives.
    LoopbackServer server({}, {ServerScript::Action::Stream, "", kOkJson, 600ms, 1});
    TransportOptions options = ShortBounds();
    // 600 ms exceeds the 300 ms read bound but not the 2 s reply bound. The exchange succeeds, so
    // the wait for the first byte of the reply is governed by replyTimeout alone.
    options.readTimeout = 300ms;
    options.replyTimeout = 2s;
    options.exchangeTimeout = 3s;
    EXPECT_EQ(PostForm(Url(false, "127.0.0.1", server.Port()), {"a=1"}, "", options), "{}");

    // Now the reply bound is shorter than the 600 ms pause, so the same server causes a timeout.
    options.replyTimeout = 300ms;
    EXPECT_THROW(PostForm(Url(false, "127.0.0.1", server.Port()), {"a=1"}, "", options),
                 TimeoutError);
}

// ---- TLS refusals ------------------------------------------------------------------

struct RefusalCase {
    const char* name;
    IdentityRequest identity;
    const char* host;   // the host name of the URL
    const char* reason; // OpenSSL's text for the failed verification
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class TlsRefusalTest : public TransportTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(TlsRefusalTest, FailsForItsReasonWithoutSendingTheRequest) {
    // Each case issues its own identity from the shared test CA, or a self-signed one, with the
    // names, addresses and validity its row gives.
    const ServerIdentity identity = SharedTestPki().Issue(GetParam().identity);
    LoopbackServer server({"127.0.0.1", 0, &identity}, {kReply, kOkJson});
    try {
        // The body carries a client_secret line: the point is that a refused server never sees it.
        PostForm(Url(true, GetParam().host, server.Port()), {"client_secret=s"}, "", ShortBounds());
        ADD_FAILURE() << "no exception";
    } catch (const TlsError& error) {
        // The reason only has to appear somewhere in what(), so wording around it may vary.
        EXPECT_NE(std::string(error.what()).find(GetParam().reason), std::string::npos)
            << error.what();
    }
    // The verification failed before any request bytes were sent, so the server recorded none.
    EXPECT_TRUE(server.Requests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, TlsRefusalTest,
    testing::Values(RefusalCase{"SelfSigned",
                                {{"localhost"}, {"127.0.0.1"}, -3600, 3600, true},
                                "localhost",
                                "self-signed certificate"},
                    RefusalCase{"WrongHostName",
                                {{"other.test"}, {}, -3600, 3600, false},
                                "localhost",
                                "hostname mismatch"},
                    RefusalCase{"WrongAddress",
                                {{"localhost"}, {"127.0.0.2"}, -3600, 3600, false},
                                "127.0.0.1",
                                "IP address mismatch"},
                    RefusalCase{"Expired",
                                {{"localhost"}, {"127.0.0.1"}, -2 * 86400, -86400, false},
                                "localhost",
                                "certificate has expired"},
                    RefusalCase{"NotYetValid",
                                {{"localhost"}, {"127.0.0.1"}, 86400, 2 * 86400, false},
                                "localhost",
                                "certificate is not yet valid"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST_F(TransportTest, TlsAcceptsAnAddressNamedInTheCertificate) {
    LoopbackServer server({"127.0.0.1", 0, &LoopbackIdentity()}, {kReply, kOkJson});
    EXPECT_EQ(PostForm(Url(true, "127.0.0.1", server.Port()), {"a=1"}, "", ShortBounds()), "{}");
}

TEST_F(TransportTest, TlsRefusesACertificateOfAnUnknownCa) {
    const TestPki otherPki;
    // The trust store now holds only the other CA, so the shared CA that signed the server is
    // unknown.
    setenv("SSL_CERT_FILE", otherPki.CaFile().c_str(), 1);
    LoopbackServer server({"127.0.0.1", 0, &LoopbackIdentity()}, {kReply, kOkJson});
    try {
        PostForm(Url(true, "localhost", server.Port()), {"a=1"}, "", ShortBounds());
        ADD_FAILURE() << "no exception";
    } catch (const TlsError& error) {
        EXPECT_NE(std::string(error.what()).find("unable to get local issuer certificate"),
                  std::string::npos)
            << error.what();
    }
}

TEST_F(TransportTest, ExtraCaFileIsTrustedBesidesTheSystemStore) {
    const TestPki otherPki;
    // SSL_CERT_FILE plays the system store and names the other CA, while the extra file adds the
    // shared CA; a server of either CA must pass.
    setenv("SSL_CERT_FILE", otherPki.CaFile().c_str(), 1);
    setenv("OCRSNAP_CA_FILE", SharedTestPki().CaFile().c_str(), 1);
    LoopbackServer server({"127.0.0.1", 0, &LoopbackIdentity()}, {kReply, kOkJson});
    EXPECT_EQ(PostForm(Url(true, "localhost", server.Port()), {"a=1"}, "", ShortBounds()), "{}");
    // ...and the system store is still in use: a server of the other CA passes too.
    const ServerIdentity otherIdentity = otherPki.Issue();
    LoopbackServer other({"127.0.0.1", 0, &otherIdentity}, {kReply, kOkJson});
    EXPECT_EQ(PostForm(Url(true, "localhost", other.Port()), {"a=1"}, "", ShortBounds()), "{}");
}

TEST_F(TransportTest, MissingExtraCaFileFails) {
    // A missing extra CA file fails the exchange; it is never ignored with a fallback to the
    // system store alone.
    setenv("OCRSNAP_CA_FILE", (SharedTestPki().Folder() + "/no-such-file.pem").c_str(), 1);
    LoopbackServer server({"127.0.0.1", 0, &LoopbackIdentity()}, {kReply, kOkJson});
    EXPECT_THROW(PostForm(Url(true, "localhost", server.Port()), {"a=1"}, "", ShortBounds()),
                 TlsError);
}

TEST_F(TransportTest, ExtraCaFileThatIsAFifoFailsWithoutWaitingForAWriter) {
    const TempFolder folder;
    const std::string fifo = folder.Path() + "/ca.pem";
    // Opening a FIFO for reading blocks until a writer opens it, so a reader that opened before
    // checking the file type would hang here.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    setenv("OCRSNAP_CA_FILE", fifo.c_str(), 1);
    LoopbackServer server({"127.0.0.1", 0, &LoopbackIdentity()}, {kReply, kOkJson});
    std::string failure;
    // EndsWithoutAWriter runs the call and reports whether it returned while nobody had opened the
    // FIFO for writing.
    EXPECT_TRUE(EndsWithoutAWriter(fifo, [&] {
        try {
            PostForm(Url(true, "localhost", server.Port()), {"a=1"}, "", ShortBounds());
        } catch (const TlsError& error) {
            failure = error.what();
        }
    }));
    EXPECT_NE(failure.find("not a regular file"), std::string::npos) << failure;
}

TEST_F(TransportTest, TlsToAPlainServerFails) {
    // The plain server answers the client's TLS hello at once with HTTP text, which the handshake
    // cannot take as a TLS record.
    LoopbackServer server({},
                          {ServerScript::Action::ReplyAtOnce, "HTTP/1.1 400 Bad Request\r\n\r\n"});
    EXPECT_THROW(PostForm(Url(true, "localhost", server.Port()), {"a=1"}, "", ShortBounds()),
                 TlsError);
}

// ---- bounds and broken connections -------------------------------------------------

TEST_F(TransportTest, SilentTlsServerRunsIntoTheHandshakeBound) {
    // The TLS server accepts the connection but never answers the handshake, so the 300 ms read
    // bound must end the handshake.
    LoopbackServer server({"127.0.0.1", 0, &LoopbackIdentity()},
                          {ServerScript::Action::Silent, ""});
    TransportOptions options = ShortBounds();
    options.readTimeout = 300ms;
    EXPECT_THROW(PostForm(Url(true, "localhost", server.Port()), {"a=1"}, "", options),
                 TimeoutError);
}

TEST_F(TransportTest, ConnectRunsIntoTheConnectBound) {
    // A listener that never accepts, with its backlog filled: the kernel drops further
    // connection requests, so a connect waits until its bound.
    const int listener = LoopbackServer::Listen("127.0.0.1", 0, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::vector<int> fillers;
    bool backlogFull = false;
    // Non-blocking connects go out one by one, up to 16. A connect still not writable after 200 ms
    // was not queued, so the backlog is full.
    for (int i = 0; i < 16 && !backlogFull; ++i) {
        const int filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.push_back(filler);
        pollfd entry{filler, POLLOUT, 0};
        backlogFull = poll(&entry, 1, 200) == 0;
    }
    ASSERT_TRUE(backlogFull) << "the backlog never filled";

    TransportOptions options = ShortBounds();
    options.connectTimeout = 300ms;
    // The connect bound is cut to 300 ms, so the client must give up on the dropped request with a
    // TimeoutError.
    EXPECT_THROW(PostForm(Url(false, "127.0.0.1", ntohs(address.sin_port)), {"a=1"}, "", options),
                 TimeoutError);
    // The fillers are closed only after the exchange, so the backlog stays full for it.
    for (const int filler : fillers)
        close(filler);
    close(listener);
}

TEST_F(TransportTest, RefusedConnectionFails) {
    // ClosedPort returns 0 when it found no closed port, hence the check below.
    const std::uint16_t port = LoopbackServer::ClosedPort();
    ASSERT_NE(port, 0);
    try {
        PostForm(Url(false, "127.0.0.1", port), {"a=1"}, "", ShortBounds());
        ADD_FAILURE() << "no exception";
    } catch (const TimeoutError&) {
        ADD_FAILURE() << "a refused connection is no timeout";
    } catch (const SocketError&) {
    }
}

class ServerGoneTest : public TransportTest, public testing::WithParamInterface<ServerKind> {};

TEST_P(ServerGoneTest, LargeRequestToAServerThatClosedFailsWithoutEndingTheProgram) {
    // Writing into a connection the peer has closed raises SIGPIPE, whose default action
    // would end this test program.
    LoopbackServer server({"127.0.0.1", 0, GetParam() ? &LoopbackIdentity() : nullptr},
                          {ServerScript::Action::CloseAtOnce, ""});
    // A 16 MiB body cannot be written in full before the client sees the peer's close, so a write
    // into the closed connection does happen.
    const FormLines lines = {"image=" + std::string(16 * 1024 * 1024, 'A')};
    // The test accepts any ProviderError: what matters is that the program goes on running.
    EXPECT_THROW(PostForm(Url(GetParam(), "localhost", server.Port()), lines, "", ShortBounds()),
                 ProviderError);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ServerGoneTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<ServerKind>& info) {
                             return info.param ? "Tls" : "Plain";
                         });

TEST_F(TransportTest, DefaultOptionsAreSettable) {
    const TransportOptions saved = DefaultTransportOptions();
    // The built-in defaults: connect 15 s, read 30 s, reply 30 s, failure body 2 s and exchange 60
    // s.
    EXPECT_EQ(saved.connectTimeout, 15s);
    EXPECT_EQ(saved.readTimeout, 30s);
    EXPECT_EQ(saved.replyTimeout, 30s);
    EXPECT_EQ(saved.failureBodyTimeout, 2000ms);
    EXPECT_EQ(saved.exchangeTimeout, 60s);
    // The recognition waits for the provider as long as its slowest region takes.
    const TransportOptions recognition = RecognitionTransportOptions();
    EXPECT_EQ(recognition.replyTimeout, kRecognitionReplyTimeout);
    // The exchange bound of the recognition options is its reply bound plus 60 s, while its read
    // bound stays at 30 s.
    EXPECT_EQ(recognition.exchangeTimeout, kRecognitionReplyTimeout + 60s);
    EXPECT_EQ(recognition.readTimeout, 30s);

    TransportOptions shortened = saved;
    shortened.replyTimeout = 200ms;
    // The default is process-wide, and a PostForm call without options uses it.
    SetDefaultTransportOptions(shortened);
    LoopbackServer server({}, {kHold, ""});
    // The server sends nothing and holds the connection, so the 200 ms reply bound of the new
    // default must fire.
    EXPECT_THROW(PostForm(Url(false, "127.0.0.1", server.Port()), {"a=1"}, ""), TimeoutError);
    // Restored even if the check above failed, since EXPECT does not return; the later tests in
    // this process rely on the built-in defaults.
    SetDefaultTransportOptions(saved);
}

} // namespace
