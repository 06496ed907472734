#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "provider/BodyBudget.h"
#include "provider/ConnectionLimits.h"
#include "provider/ProviderCredentials.h"
#include "provider/RecognitionQueue.h"
#include "provider/TokenStore.h"
#include "recognition/OcrEnginePool.h"

class HttpsServer;
namespace httplib {
struct Request;
struct Response;
} // namespace httplib

struct ProviderServerSettings {
    std::string address = "127.0.0.1";
    int port = 8443; // 0: any free port
    std::size_t ocrWorkers = 2;
    bool verbose = false; // one line per request on stderr
    // A recognition that takes longer is given up and answered with error 216630.
    std::chrono::milliseconds recognitionTimeLimit{60'000};
    // Deadlines of the steps of a connection, and the connections served at once.
    ConnectionLimits connectionLimits;
    // The bytes of large request bodies held at once, from their heads to their answers.
    std::size_t bodyMemoryBudget = 32 * 1024 * 1024;
};

// The HTTPS server that stands in for the cloud OCR provider. It speaks two endpoints:
//
//   POST /oauth/2.0/token: grant_type=client_credentials, client_id, client_secret.
//     The provider's key pair gets {"access_token", "expires_in", "token_type"}; anything
//     else gets status 401 and {"error", "error_description"} (OAuth's error shape).
//   POST /rest/2.0/ocr/v1/accurate_basic: access_token, image (Base64), detect_direction,
//     language_type (one of base/LanguageTypes.h, CHN_ENG when absent; another value is
//     error 216100). Gets {"log_id", "words_result_num", "words_result": [{"words"}...]},
//     plus "direction" when detect_direction is "true"; errors are {"error_code",
//     "error_msg"} with status 200, as cloud OCR services answer them.
//
// Every connection has a thread of its own and a deadline for each step (ConnectionLimits),
// so that slow or idle clients cannot keep others waiting. Recognitions wait for their
// turn in a queue of their own, ocrWorkers at a time, sharing a pool of as many Tesseract
// engines; when kWaitingRecognitionsPerWorker per worker are already waiting, a further
// one is refused with error 18. Bodies over kMaxBodyBytes are refused, from their
// Content-Length when they announce one, before they are read. Bodies over
// kSmallBodyBytes count against bodyMemoryBudget from their head until their answer (a
// body of unknown length as kMaxBodyBytes); one that does not fit is refused with status
// 503 before it is read. A recognition over its time limit is answered with error
// 216630; one recognition of a large picture reads on every engine that is free (see
// ScreenRecogniser).
class ProviderServer {
public:
    static constexpr std::size_t kMaxBodyBytes = 16 * 1024 * 1024;
    static constexpr std::size_t kMaxImageBase64Length = 10 * 1024 * 1024;
    static constexpr std::size_t kSmallBodyBytes = 64 * 1024;
    static constexpr std::size_t kWaitingRecognitionsPerWorker = 4;

    static constexpr const char* kTokenPath = "/oauth/2.0/token";
    static constexpr const char* kRecognitionPath = "/rest/2.0/ocr/v1/accurate_basic";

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

    // Ends Serve(), also when called before Serve() has got going. Connections end at
    // their next wait, recognitions waiting for their turn are refused.
    void Stop();

private:
    // Runs when a request's head has been read, before its body: refuses a body that is
    // too large or does not fit the budget, and gives the body its deadline.
    bool AdmitBody(const httplib::Request& request, httplib::Response& response);
    void HandleToken(const std::string& body, httplib::Response& response);
    void HandleRecognition(const std::string& body, httplib::Response& response);
    void Route();

    const ProviderServerSettings settings_;
    const std::string apiKey_;
    const std::string secretKey_;
    std::unique_ptr<HttpsServer> http_;
    TokenStore tokens_;
    BodyBudget bodies_;
    RecognitionQueue recognitions_;
    OcrEnginePool engines_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> serving_{false};
};
