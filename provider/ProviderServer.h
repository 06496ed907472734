#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "provider/OcrEnginePool.h"
#include "provider/ProviderCredentials.h"
#include "provider/TokenStore.h"

namespace httplib {
class SSLServer;
struct Response;
} // namespace httplib

struct ProviderServerSettings {
    std::string address = "127.0.0.1";
    int port = 8443; // 0: any free port
    std::size_t ocrWorkers = 2;
    bool verbose = false; // one line per request on stderr
    // A recognition that takes longer is given up and answered with error 216630.
    std::chrono::milliseconds recognitionTimeLimit{60'000};
};

// The HTTPS server that stands in for the cloud OCR provider. It speaks two endpoints:
//
//   POST /oauth/2.0/token: grant_type=client_credentials, client_id, client_secret.
//     The provider's key pair gets {"access_token", "expires_in", "token_type"}; anything
//     else gets status 401 and {"error", "error_description"} (OAuth's error shape).
//   POST /rest/2.0/ocr/v1/accurate_basic: access_token, image (Base64), detect_direction.
//     Gets {"log_id", "words_result_num", "words_result": [{"words"}...]}, plus
//     "direction" when detect_direction is "true"; errors are {"error_code", "error_msg"}
//     with status 200, as cloud OCR services answer them.
//
// Requests run on a fixed set of threads; recognitions share a bounded pool of
// Tesseract engines, and one recognition of a large picture reads on every engine that
// is free (see ScreenRecogniser). A recognition over its time limit is answered with
// error 216630. Bodies over kMaxBodyBytes are refused, from their Content-Length when
// they announce one, before they are read.
class ProviderServer {
public:
    static constexpr std::size_t kMaxBodyBytes = 16 * 1024 * 1024;
    static constexpr std::size_t kMaxImageBase64Length = 10 * 1024 * 1024;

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

    // Ends Serve(), also when called before Serve() has got going.
    void Stop();

private:
    void HandleToken(const std::string& body, httplib::Response& response);
    void HandleRecognition(const std::string& body, httplib::Response& response);
    void Route();

    const ProviderServerSettings settings_;
    const std::string apiKey_;
    const std::string secretKey_;
    std::unique_ptr<httplib::SSLServer> http_;
    TokenStore tokens_;
    OcrEnginePool engines_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> serving_{false};
};
