/*
 * Runs the token and recognition workers against a TLS loopback server that replays scripted HTTP
 * replies. Each test checks the fields a worker leaves behind and the exact request it sent.
 * StartProvider must run first, pointing the workers at the server through environment variables.
 * RunToCompletion then pumps the Qt event loop until the worker's completion handler fires.
 * Parameterized tables cover reply parsing, HTTP and TLS failures, per-exchange timeouts and the
 * single stderr line logged on failure. The last test reads the provider host and default keys
 * from the environment without a server.
 */
#include "support/LoopbackServer.h"
#include "support/TestPki.h"

#include "ocr/BaiduOCRThread.h"
#include "ocr/GetAccessTokenThread.h"
#include "ocr/ProviderConfig.h"
#include "ocr/TransportOptions.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>

using namespace std::chrono_literals;

namespace {

// Starts the worker in the running application and processes events until its
// completion handler has run; `read` copies its fields there, before it is released.
template <typename Worker>
void RunToCompletion(std::unique_ptr<Worker> worker, std::function<void(const Worker&)> read) {
    // Set only by the completion handler; the loop below polls it.
    bool done = false;
    worker->SetOnTerminate([&](WorkerThread& sender) {
        // The handler is given the base WorkerThread, and the downcast relies on the sender being
        // the worker passed in here.
        read(static_cast<const Worker&>(sender));
        done = true;
    });
    // Ownership moves into Start, leaving the local pointer empty, so fields can be read only
    // inside the handler.
    WorkerThread::Start(std::move(worker));
    QElapsedTimer timer;
    timer.start();
    // Waits at most 30 s, processing events in 20 ms slices, so a hung worker fails the assertion
    // below instead of blocking the suite.
    while (!done && timer.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(done) << "the completion handler did not run";
}

struct TokenResult {
    std::string accessToken;
    std::string statusText;
};

// The expectations before the run pin the constructor's state: keys stored as given, an empty
// token and the in-progress status.
TokenResult RunTokenWorker(const std::string& apiKey, const std::string& secretKey) {
    auto worker = std::make_unique<TGetAccessTokenThread>(apiKey, secretKey);
    EXPECT_EQ(worker->ApiKey, apiKey);
    EXPECT_EQ(worker->SecretKey, secretKey);
    EXPECT_EQ(worker->AccessToken, "");
    EXPECT_EQ(worker->StatusText, "获取授权中");
    TokenResult result;
    RunToCompletion<TGetAccessTokenThread>(std::move(worker),
                                           [&](const TGetAccessTokenThread& done) {
                                               result = {done.AccessToken, done.StatusText};
                                           });
    return result;
}

struct OcrResult {
    std::string resultText;
    std::string statusText;
};

// With languageType left empty, the request carries no language_type field, as the three-field
// request below shows.
OcrResult RunOcrWorker(const std::string& imageBase64, const std::string& accessToken,
                       const std::string& languageType = {}) {
    auto worker = std::make_unique<TBaiduOCRThread>(imageBase64, accessToken, languageType);
    EXPECT_EQ(worker->ImageBase64, imageBase64);
    EXPECT_EQ(worker->AccessToken, accessToken);
    EXPECT_EQ(worker->StatusText, "识别中");
    EXPECT_EQ(worker->ResultText, "");
    OcrResult result;
    RunToCompletion<TBaiduOCRThread>(std::move(worker), [&](const TBaiduOCRThread& done) {
        result = {done.ResultText, done.StatusText};
    });
    return result;
}

// Content-Length counts bytes, so non-ASCII text counts its UTF-8 bytes; for example
// JsonReply("{\"access_token\":\"t\"}") gives "Content-Length: 20".
std::string JsonReply(const std::string& json, const std::string& status = "200 OK") {
    return "HTTP/1.1 " + status +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(json.size()) +
           "\r\n\r\n" + json;
}

// Tests compare whole requests byte for byte, so a change to the method line, the header order,
// the Host port or the User-Agent fails them.
std::string ExpectedRequest(const std::string& path, std::uint16_t port, const std::string& body) {
    return "POST " + path +
           " HTTP/1.0\r\n"
           "Content-Type: application/x-www-form-urlencoded\r\n"
           "Content-Length: " +
           std::to_string(body.size()) +
           "\r\n"
           "Host: localhost:" +
           std::to_string(port) +
           "\r\n"
           "Accept: text/html, */*\r\n"
           "User-Agent: ocrsnap/0.1\r\n"
           "\r\n" +
           body;
}

// A provider on loopback over TLS with a certificate of the test CA, which the process
// trusts through SSL_CERT_FILE; OCRSNAP_PROVIDER_HOST points the workers at it.
class WorkerTest : public testing::Test {
protected:
    // SSL_CERT_FILE makes the test CA trusted and OCRSNAP_CA_FILE is cleared first. Port 0 lets
    // the server pick a free port, which exists only once the server is built, so the host
    // variable is set last.
    void StartProvider(ServerScript script, const ServerIdentity* identity = &LoopbackIdentity()) {
        setenv("SSL_CERT_FILE", SharedTestPki().CaFile().c_str(), 1);
        unsetenv("OCRSNAP_CA_FILE");
        server_ = std::make_unique<LoopbackServer>(
            LoopbackServer::Options{"127.0.0.1", 0, identity}, std::move(script));
        setenv("OCRSNAP_PROVIDER_HOST", ("localhost:" + std::to_string(server_->Port())).c_str(),
               1);
    }
    // Only the host is cleared; SSL_CERT_FILE stays set for the rest of the process.
    void TearDown() override { unsetenv("OCRSNAP_PROVIDER_HOST"); }

    std::unique_ptr<LoopbackServer> server_;
};

// ---- token worker ------------------------------------------------------------------

TEST_F(WorkerTest, TokenWorkerSendsTheKeysAndReadsTheToken) {
    StartProvider({ServerScript::Action::Reply,
                   JsonReply("{\"refresh_token\":\"r\",\"access_token\":\"24.6c5e.2592000.1-abc\","
                             "\"expires_in\":2592000}")});
    const TokenResult result = RunTokenWorker("Ab12Cd34", "Zz98Yy76");
    EXPECT_EQ(result.statusText, "授权成功");
    EXPECT_EQ(result.accessToken, "24.6c5e.2592000.1-abc");

    ASSERT_EQ(server_->Requests().size(), 1u);
    // The body shows the encoding: letters and digits pass through, other characters are
    // percent-encoded ('_' as %5F, '.' as %2E), and every pair ends with '&', the last one too.
    EXPECT_EQ(server_->Requests()[0],
              ExpectedRequest("/oauth/2.0/token", server_->Port(),
                              "grant_type=client%5Fcredentials&client_id=Ab12Cd34&"
                              "client_secret=Zz98Yy76&"));
}

// A blank becomes '+' rather than %20, so a key of three blanks is sent as "+++".
TEST_F(WorkerTest, TokenWorkerSendsAKeyOfBlanksAsPlusSigns) {
    StartProvider({ServerScript::Action::Reply, JsonReply("{\"access_token\":\"t\"}")});
    EXPECT_EQ(RunTokenWorker("   ", "s.k").statusText, "授权成功");
    ASSERT_EQ(server_->Requests().size(), 1u);
    const std::string request = server_->Requests()[0];
    EXPECT_TRUE(request.ends_with("\r\n\r\ngrant_type=client%5Fcredentials&client_id=+++&"
                                  "client_secret=s%2Ek&"))
        << request;
}

struct TokenCase {
    const char* name;
    std::string reply;
    std::string token;
    std::string status;
};

void PrintTo(const TokenCase& c, std::ostream* os) {
    *os << c.name;
}

class TokenReplyTest : public WorkerTest, public testing::WithParamInterface<TokenCase> {};

TEST_P(TokenReplyTest, GivesTokenOrFailure) {
    StartProvider({ServerScript::Action::Reply, GetParam().reply});
    const TokenResult result = RunTokenWorker("id", "secret");
    EXPECT_EQ(result.statusText, GetParam().status);
    EXPECT_EQ(result.accessToken, GetParam().token);
}

// A number is read as its text and JSON escapes are decoded to UTF-8. Chunked bodies are joined
// before parsing, and member names match by exact case. A body shorter than its Content-Length
// fails, as do 204, 302 and 401 replies, each with an empty token.
INSTANTIATE_TEST_SUITE_P(
    Table, TokenReplyTest,
    testing::Values(
        TokenCase{"NumberReadAsString", JsonReply("{\"access_token\":12345}"), "12345", "授权成功"},
        TokenCase{"NonAsciiTokenKept", JsonReply("{\"access_token\":\"令牌\\u00e9\"}"),
                  "令牌\xC3\xA9", "授权成功"},
        TokenCase{"ChunkedReply",
                  "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                  "9\r\n{\"access_\r\nB\r\ntoken\":\"c\"}\r\n0\r\n\r\n",
                  "c", "授权成功"},
        TokenCase{"ErrorObjectFails",
                  JsonReply("{\"error\":\"invalid_client\",\"error_description\":\"unknown\"}"), "",
                  "授权失败"},
        TokenCase{"WrongCaseMemberFails", JsonReply("{\"Access_Token\":\"t\"}"), "", "授权失败"},
        TokenCase{"NotJsonFails", JsonReply("<html>busy</html>"), "", "授权失败"},
        TokenCase{"NoContentFails", "HTTP/1.1 204 No Content\r\n\r\n", "", "授权失败"},
        TokenCase{"UnauthorizedFails", JsonReply("{\"access_token\":\"t\"}", "401 Unauthorized"),
                  "", "授权失败"},
        TokenCase{"RedirectFails",
                  "HTTP/1.1 302 Found\r\nLocation: https://localhost/\r\nContent-Length: 0\r\n\r\n",
                  "", "授权失败"},
        TokenCase{"ClosedEarlyFails", "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"acc", "",
                  "授权失败"},
        // Read as a string, the token would be written out as JSON text one level at a time.
        TokenCase{"DeeplyNestedTokenFails",
                  JsonReply("{\"access_token\":" + std::string(100000, '[') +
                            std::string(100000, ']') + "}"),
                  "", "授权失败"}),
    [](const testing::TestParamInfo<TokenCase>& info) { return info.param.name; });

// The server presents selfSigned instead of a CA-issued identity; the exchange must fail, and the
// empty request list shows the keys were never sent.
TEST_F(WorkerTest, TokenWorkerFailsOnAnUntrustedServer) {
    const ServerIdentity selfSigned =
        SharedTestPki().Issue({{"localhost"}, {"127.0.0.1"}, -60, 3600, true});
    StartProvider({ServerScript::Action::Reply, JsonReply("{\"access_token\":\"t\"}")},
                  &selfSigned);
    const TokenResult result = RunTokenWorker("id", "secret");
    EXPECT_EQ(result.statusText, "授权失败");
    EXPECT_EQ(result.accessToken, "");
    EXPECT_TRUE(server_->Requests().empty()) << "the keys went to an untrusted server";
}

// ---- recognition worker ------------------------------------------------------------

TEST_F(WorkerTest, OcrWorkerSendsPayloadAndGathersLines) {
    StartProvider({ServerScript::Action::Reply,
                   JsonReply("{\"log_id\":1,\"direction\":0,\"words_result_num\":3,"
                             "\"words_result\":[{\"words\":\"第一行\"},{\"words\":\"line 2\"},"
                             "{\"words\":\"\\ud83d\\ude00!\"}]}")});
    // The payload holds a CRLF and the base64 characters '+', '/' and '=', all of which must be
    // percent-encoded in the body.
    const std::string payload = std::string(76, 'Q') + "\r\n" + "ab+/9Z==";
    const OcrResult result = RunOcrWorker(payload, "24.tok-en");
    EXPECT_EQ(result.statusText, "识别成功");
    // Each words item becomes one line ended by CRLF, in reply order; the surrogate-pair escape
    // comes out as one four-byte UTF-8 character.
    EXPECT_EQ(result.resultText, "第一行\r\nline 2\r\n\xF0\x9F\x98\x80!\r\n");

    ASSERT_EQ(server_->Requests().size(), 1u);
    EXPECT_EQ(server_->Requests()[0],
              ExpectedRequest("/rest/2.0/ocr/v1/accurate_basic", server_->Port(),
                              "access_token=24%2Etok%2Den&image=" + std::string(76, 'Q') +
                                  "%0D%0Aab%2B%2F9Z%3D%3D&detect_direction=true&"));
}

// A language adds language_type after detect_direction, and its '_' is encoded like any other
// punctuation.
TEST_F(WorkerTest, OcrWorkerSendsALanguageAsAFourthLine) {
    StartProvider(
        {ServerScript::Action::Reply, JsonReply("{\"log_id\":1,\"words_result_num\":1,"
                                                "\"words_result\":[{\"words\":\"こんにちは\"}]}")});
    const OcrResult result = RunOcrWorker("QUJD", "24.t", "CHN_ENG");
    EXPECT_EQ(result.statusText, "识别成功");
    EXPECT_EQ(result.resultText, "こんにちは\r\n");
    ASSERT_EQ(server_->Requests().size(), 1u);
    EXPECT_EQ(server_->Requests()[0],
              ExpectedRequest("/rest/2.0/ocr/v1/accurate_basic", server_->Port(),
                              "access_token=24%2Et&image=QUJD&detect_direction=true&"
                              "language_type=CHN%5FENG&"));
}

// An empty token is still sent as "access_token=" rather than left out; the provider's error
// object then fails the recognition.
TEST_F(WorkerTest, OcrWorkerSendsAnEmptyTokenAsNameAndEquals) {
    StartProvider({ServerScript::Action::Reply,
                   JsonReply("{\"error_code\":110,\"error_msg\":\"Access token invalid\"}")});
    const OcrResult result = RunOcrWorker("QUJD", "");
    EXPECT_EQ(result.statusText, "识别失败");
    ASSERT_EQ(server_->Requests().size(), 1u);
    EXPECT_TRUE(server_->Requests()[0].ends_with(
        "\r\n\r\naccess_token=&image=QUJD&detect_direction=true&"));
}

struct OcrCase {
    const char* name;
    std::string reply;
    std::string resultText;
    std::string status;
};

void PrintTo(const OcrCase& c, std::ostream* os) {
    *os << c.name;
}

class OcrReplyTest : public WorkerTest, public testing::WithParamInterface<OcrCase> {};

TEST_P(OcrReplyTest, GivesLinesOrFailure) {
    StartProvider({ServerScript::Action::Reply, GetParam().reply});
    const OcrResult result = RunOcrWorker("QUJD", "24.t");
    EXPECT_EQ(result.statusText, GetParam().status);
    EXPECT_EQ(result.resultText, GetParam().resultText);
}

// An item's words keep an inner '\n' before the added CRLF, and other members are ignored. A
// single item without words fails the result and discards lines already gathered. Invalid or
// truncated UTF-8, a 500 and a 204 without body all fail, and deep nesting fails too.
INSTANTIATE_TEST_SUITE_P(
    Table, OcrReplyTest,
    testing::Values(
        OcrCase{"EmptyWordsResult", JsonReply("{\"words_result_num\":0,\"words_result\":[]}"), "",
                "识别成功"},
        OcrCase{"WordsWithALineBreak", JsonReply("{\"words_result\":[{\"words\":\"a\\nb\"}]}"),
                "a\nb\r\n", "识别成功"},
        OcrCase{"WordsNumberReadAsString", JsonReply("{\"words_result\":[{\"words\":42}]}"),
                "42\r\n", "识别成功"},
        OcrCase{"OtherMembersIgnored",
                JsonReply("{\"words_result\":[{\"location\":{\"top\":1},\"words\":\"x\"}],"
                          "\"extra\":[1]}"),
                "x\r\n", "识别成功"},
        OcrCase{"MissingWordsResultFails", JsonReply("{\"error_code\":17}"), "", "识别失败"},
        OcrCase{"WordsResultNotAnArrayFails", JsonReply("{\"words_result\":{\"words\":\"x\"}}"), "",
                "识别失败"},
        OcrCase{"ItemWithoutWordsDropsGatheredLines",
                JsonReply("{\"words_result\":[{\"words\":\"kept?\"},{\"text\":\"no\"}]}"), "",
                "识别失败"},
        OcrCase{"MalformedUtf8Fails", JsonReply("{\"words_result\":[{\"words\":\"\xC0\xAF\"}]}"),
                "", "识别失败"},
        OcrCase{"TruncatedUtf8Fails", JsonReply("{\"words_result\":[{\"words\":\"\xE4\xB8\"}]}"),
                "", "识别失败"},
        OcrCase{"ServerErrorFails", JsonReply("{\"words_result\":[]}", "500 Internal Error"), "",
                "识别失败"},
        OcrCase{"NoContentFails", "HTTP/1.1 204 No Content\r\n\r\n", "", "识别失败"},
        OcrCase{"DeeplyNestedWordsFails",
                JsonReply("{\"words_result\":[{\"words\":\"kept?\"},{\"words\":" +
                          std::string(100000, '[') + std::string(100000, ']') + "}]}"),
                "", "识别失败"}),
    [](const testing::TestParamInfo<OcrCase>& info) { return info.param.name; });

// ---- waits -------------------------------------------------------------------------

// The provider may work on a large region far longer than it takes to hand out a token:
// each worker waits for the reply with the limits of its own exchange. (Shortened here:
// the token's reply within 300 ms, the recognition's within 3 s; the provider answers
// after 800 ms.)
TEST_F(WorkerTest, RecognitionWaitsLongerForTheReplyThanTheTokenExchange) {
    // The options are process-wide, so both are saved and restored at the end. EXPECT does not
    // return, and an ASSERT inside RunToCompletion leaves only that helper, so the restores still
    // run.
    const TransportOptions savedToken = DefaultTransportOptions();
    const TransportOptions savedRecognition = RecognitionTransportOptions();
    TransportOptions token = savedToken;
    token.replyTimeout = 300ms;
    SetDefaultTransportOptions(token);
    TransportOptions recognition = savedRecognition;
    recognition.replyTimeout = 3s;
    // The whole-exchange limit is set above the 3 s reply limit.
    recognition.exchangeTimeout = 5s;
    SetRecognitionTransportOptions(recognition);

    // One body serves both workers, carrying access_token and words_result, so only timing decides
    // each outcome. The 800 ms delay lies above the token's 300 ms and below the recognition's 3
    // s.
    StartProvider({ServerScript::Action::Stream, "",
                   JsonReply("{\"access_token\":\"t\",\"words_result\":[{\"words\":\"w\"}]}"),
                   800ms, 1});
    // The token worker runs first and gives up at 300 ms; the recognition then waits through the
    // delay and succeeds.
    EXPECT_EQ(RunTokenWorker("id", "secret").statusText, "授权失败");
    const OcrResult result = RunOcrWorker("QUJD", "24.t");
    EXPECT_EQ(result.statusText, "识别成功");
    EXPECT_EQ(result.resultText, "w\r\n");

    SetDefaultTransportOptions(savedToken);
    SetRecognitionTransportOptions(savedRecognition);
}

// ---- failure causes ----------------------------------------------------------------

// The window shows only the failure text; the cause goes to stderr as one line, without a
// key, a token, the payload or the body of the reply.
struct CauseCase {
    const char* name;
    bool recognition; // else the token exchange
    std::string reply;
    // The exact stderr text, newline included: only the status line or the parse error, never the
    // reply body, keys or token.
    std::string logged;
};

void PrintTo(const CauseCase& c, std::ostream* os) {
    *os << c.name;
}

class FailureCauseTest : public WorkerTest, public testing::WithParamInterface<CauseCase> {};

TEST_P(FailureCauseTest, GoesToStderrWithoutSecrets) {
    StartProvider({ServerScript::Action::Reply, GetParam().reply});
    // Capture starts after StartProvider, so only output from the worker run is compared.
    testing::internal::CaptureStderr();
    // These key, secret, token and payload strings are the ones the replies echo back, so any leak
    // into the log would show as a mismatch.
    const std::string status = GetParam().recognition
                                   ? RunOcrWorker("UGF5bG9hZA==", "24.token-of-the-user").statusText
                                   : RunTokenWorker("ApiKey4711", "Secret0815").statusText;
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, GetParam().recognition ? "识别失败" : "授权失败");
    EXPECT_EQ(logged, GetParam().logged);
}

// HTTP failures log the reply's status line. A 2xx reply without the expected member logs the JSON
// reader's error text as it stands.
INSTANTIATE_TEST_SUITE_P(
    Table, FailureCauseTest,
    testing::Values(
        CauseCase{"TokenRefused", false,
                  JsonReply("{\"error\":\"invalid_client\",\"client_id\":\"ApiKey4711\"}",
                            "401 Unauthorized"),
                  "ocrsnap: access token failed: HTTP request failed: HTTP/1.1 401 "
                  "Unauthorized\n"},
        CauseCase{"TokenMissing", false, JsonReply("{\"error\":\"Secret0815\"}"),
                  "ocrsnap: access token failed: JSON string of applied to nothing\n"},
        CauseCase{
            "RecognitionServerError", true,
            JsonReply("{\"echo\":\"24.token-of-the-user UGF5bG9hZA==\"}", "500 Internal Error"),
            "ocrsnap: recognition failed: HTTP request failed: HTTP/1.1 500 Internal "
            "Error\n"},
        CauseCase{"RecognitionWithoutWords", true, JsonReply("{\"error_code\":110}"),
                  "ocrsnap: recognition failed: JSON array of applied to nothing\n"}),
    [](const testing::TestParamInfo<CauseCase>& info) { return info.param.name; });

// ---- configuration -----------------------------------------------------------------

TEST(ProviderConfig, HostAndDefaultKeysComeFromTheEnvironment) {
    // With all three cleared, the defaults show: the built-in provider host and empty keys.
    unsetenv("OCRSNAP_PROVIDER_HOST");
    unsetenv("OCRSNAP_DEFAULT_API_KEY");
    unsetenv("OCRSNAP_DEFAULT_SECRET_KEY");
    EXPECT_EQ(ProviderApiHost(), "aip.baidubce.com");
    EXPECT_EQ(AccessTokenUrl(), "https://aip.baidubce.com/oauth/2.0/token");
    EXPECT_EQ(RecognitionUrl(), "https://aip.baidubce.com/rest/2.0/ocr/v1/accurate_basic");
    EXPECT_EQ(DefaultApiKey(), "");
    EXPECT_EQ(DefaultSecretKey(), "");

    // An empty host counts as unset and falls back to the built-in host.
    setenv("OCRSNAP_PROVIDER_HOST", "", 1);
    EXPECT_EQ(ProviderApiHost(), "aip.baidubce.com");

    setenv("OCRSNAP_PROVIDER_HOST", "ocr.internal:8443", 1);
    setenv("OCRSNAP_DEFAULT_API_KEY", "abcdefghijklmnopqrstuvwx", 1);
    setenv("OCRSNAP_DEFAULT_SECRET_KEY", "0123456789abcdef0123456789abcdef", 1);
    EXPECT_EQ(AccessTokenUrl(), "https://ocr.internal:8443/oauth/2.0/token");
    EXPECT_EQ(RecognitionUrl(), "https://ocr.internal:8443/rest/2.0/ocr/v1/accurate_basic");
    EXPECT_EQ(DefaultApiKey(), "abcdefghijklmnopqrstuvwx");
    EXPECT_EQ(DefaultSecretKey(), "0123456789abcdef0123456789abcdef");
    // Cleared at the end because the environment is shared with later tests in the process.
    unsetenv("OCRSNAP_PROVIDER_HOST");
    unsetenv("OCRSNAP_DEFAULT_API_KEY");
    unsetenv("OCRSNAP_DEFAULT_SECRET_KEY");
}

} // namespace
