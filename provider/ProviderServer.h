#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "provider/AccessTokens.h"
#include "provider/BodyBudget.h"
#include "provider/ClientKeys.h"
#include "provider/ConnectionLimits.h"
#include "provider/FormBodyReader.h"
#include "provider/ProviderCredentials.h"
#include "provider/RecognitionQueue.h"
#include "provider/ServiceMetrics.h"
#include "recognition/OcrEnginePool.h"

class HttpsServer;
struct RecognitionError;
namespace httplib {
struct Request;
struct Response;
} // namespace httplib

struct ProviderServerSettings {
    std::string address = "127.0.0.1";
    int port = 8443; // 0: any free port
    std::size_t ocrWorkers = 2;
    bool verbose = false; // one line per request on stderr
    // The PP-OCR model's folder; empty: lines are read with Tesseract alone.
    std::string hanLineModels;
    // A recognition that takes longer is given up and answered with error 216630.
    std::chrono::milliseconds recognitionTimeLimit{60'000};
    // Deadlines of the steps of a connection, and the connections served at once.
    ConnectionLimits connectionLimits;
    // The bytes of large request bodies held at once, from their heads to their answers.
    std::size_t bodyMemoryBudget = 32 * 1024 * 1024;
    // The certificate chain and key served (PEM files); empty: the server certificate of
    // the provider's own CA (ProviderCredentials).
    std::string certificateChainFile;
    std::string privateKeyFile;
};

// The HTTPS server that stands in for the cloud OCR provider. It speaks two endpoints:
//
//   POST /oauth/2.0/token: grant_type=client_credentials, client_id, client_secret.
//     A known key pair (keys.env or the clients file, ClientKeys) gets {"access_token",
//     "expires_in", "token_type"}; anything else gets status 401 and {"error",
//     "error_description"} (OAuth's error shape).
//   POST /rest/2.0/ocr/v1/accurate_basic: access_token, image (Base64), detect_direction.
//     Gets {"log_id", "words_result_num", "words_result": [{"words"}...]}, plus
//     "direction" when detect_direction is "true"; errors are {"error_code", "error_msg"}
//     with status 200, as cloud OCR services answer them. A token that the data folder's
//     signing key did not make, or whose key pair is no longer known, gets error 110; an
//     expired one error 111 (AccessTokens).
//
//   GET /healthz: 200 "ok" while recognitions are taken; 503 before serving has begun,
//     once it is stopping, and while the recognition queue is full.
//   GET /metrics: ServiceMetrics in the Prometheus text format.
//
// Every connection has a thread of its own and a deadline for each step (ConnectionLimits),
// so that slow or idle clients cannot keep others waiting. Recognitions wait for their
// turn in a queue of their own, ocrWorkers at a time, sharing a pool of as many Tesseract
// engines; when kWaitingRecognitionsPerWorker per worker are already waiting, a further
// one is refused with error 18. Bodies over kMaxBodyBytes are refused, from their
// Content-Length when they announce one, before they are read. Bodies over
// kSmallBodyBytes (or of unknown length) count against bodyMemoryBudget as their bytes
// arrive, until their answer; those whose first field is not yet a valid access token
// share a 1/kUnprovenBudgetShare part of it. A body whose bytes do not fit is refused
// with status 503. A recognition whose first field is an access token that is not valid
// is answered as soon as that field has come, without waiting for the picture. A
// recognition over its time limit is answered with error
// 216630; one recognition of a large picture reads on every engine that is free (see
// ScreenRecogniser). A recognition whose client closes the connection before its answer is
// given up, while it waits for its turn or while it runs (ClientWatch).
class ProviderServer {
public:
    static constexpr std::size_t kMaxBodyBytes = 16 * 1024 * 1024;
    static constexpr std::size_t kMaxImageBase64Length = 10 * 1024 * 1024;
    static constexpr std::size_t kSmallBodyBytes = 64 * 1024;
    static constexpr std::size_t kWaitingRecognitionsPerWorker = 4;
    static constexpr std::size_t kUnprovenBudgetShare = 4;

    static constexpr const char* kTokenPath = "/oauth/2.0/token";
    static constexpr const char* kRecognitionPath = "/rest/2.0/ocr/v1/accurate_basic";
    static constexpr const char* kHealthPath = "/healthz";
    static constexpr const char* kMetricsPath = "/metrics";

    // Loads the server certificate and makes the first Tesseract engine. Throws
    // std::runtime_error.
    ProviderServer(const ProviderCredentials& credentials, ProviderServerSettings settings);
    ~ProviderServer();
    ProviderServer(const ProviderServer&) = delete;
    ProviderServer& operator=(const ProviderServer&) = delete;

    // Binds the listening socket and returns its port. Throws std::runtime_error.
    int Bind();

    // Serves requests until Stop() is called (from another thread).
    void Serve();

    // Reads the clients file again (see ClientKeys::Reload); safe while serving.
    std::size_t ReloadClients() { return clients_.Reload(); }
    const ClientKeys& Clients() const { return clients_; }

    // Ends Serve(), also when called before Serve() has got going. Connections end at
    // their next wait, recognitions waiting for their turn are refused.
    void Stop();

    // The bytes of request bodies held at the moment.
    std::size_t BodyBytesHeld() const { return bodies_.Held(); }
    // The recognitions being read at the moment.
    std::size_t RunningRecognitions() const { return recognitions_.Running(); }
    // The recognitions given up because their clients had gone, since the start.
    std::size_t AbandonedRecognitions() const { return abandoned_; }

private:
    // Runs when a request's head has been read, before its body: refuses a body that is
    // too large or does not fit the budget, and gives the body its deadline.
    bool AdmitBody(const httplib::Request& request, httplib::Response& response);
    // Reads a form body, charging the budget; replies itself and gives nothing when the
    // body cannot be had (except for a first field that `check` refused: the caller
    // replies then, and the connection closes after the reply).
    std::optional<std::string> ReadForm(const httplib::Request& request,
                                        const httplib::ContentReader& reader,
                                        httplib::Response& response,
                                        const FormBodyReader::FirstFieldCheck& check);
    // Why a recognition with this token is refused; nullptr when it is valid.
    const RecognitionError* TokenError(const std::string& token);
    void HandleToken(const std::string& body, httplib::Response& response);
    void HandleRecognition(const httplib::Request& request, const std::string& body,
                           httplib::Response& response);
    // Ends a recognition whose client has gone, and counts it.
    void GiveUp(httplib::Response& response);
    void HandleHealth(httplib::Response& response) const;
    void HandleMetrics(httplib::Response& response) const;
    void CountAnswer(const httplib::Request& request, const httplib::Response& response);
    void Route();

    const ProviderServerSettings settings_;
    const AccessTokens tokens_;
    ClientKeys clients_;
    std::unique_ptr<HttpsServer> http_;
    BodyBudget bodies_;
    RecognitionQueue recognitions_;
    OcrEnginePool engines_;
    std::atomic<std::size_t> abandoned_{0};
    ServiceMetrics metrics_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> serving_{false};
};
