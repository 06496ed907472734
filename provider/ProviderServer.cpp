#include "provider/ProviderServer.h"

#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <stdexcept>
#include <thread>

#include <sys/socket.h>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include "base/Base64.h"
#include "provider/FormDecoder.h"
#include "provider/HttpsServer.h"
#include "provider/RandomText.h"
#include "provider/TlsConnection.h"
#include "recognition/ImageDecoder.h"
#include "recognition/LanguageModels.h"
#include "recognition/ScreenRecogniser.h"

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kJsonType = "application/json;charset=utf-8";

// The recognition endpoint's error codes, with the messages the provider sends.
struct RecognitionError {
    int code;
    const char* message;
};
constexpr RecognitionError kInvalidParameter{216100, "invalid param"};
constexpr RecognitionError kInvalidToken{110, "Access token invalid or no longer valid"};
constexpr RecognitionError kTooManyRecognitions{18, "Open api qps request limit reached"};
constexpr RecognitionError kEmptyImage{216200, "empty image"};
constexpr RecognitionError kImageFormat{216201, "image format error"};
constexpr RecognitionError kImageSize{216202, "image size error"};
constexpr RecognitionError kRecognizeError{216630, "recognize error"};
constexpr RecognitionError kInternalError{282000, "internal error"};

std::string ToText(const Json& json) {
    // Recognised text is UTF-8 from Tesseract; should a byte ever be malformed, it is
    // replaced rather than failing the reply.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void ReplyJson(httplib::Response& response, int status, const Json& json) {
    response.status = status;
    response.set_content(ToText(json), kJsonType);
}

void ReplyOAuthError(httplib::Response& response, const char* error, const std::string& why) {
    ReplyJson(response, 401, Json{{"error", error}, {"error_description", why}});
}

void ReplyRecognitionError(httplib::Response& response, const RecognitionError& error) {
    ReplyJson(response, 200, Json{{"error_code", error.code}, {"error_msg", error.message}});
}

// Compares secrets in constant time, so that the time of a refusal does not tell how
// much of a guess was right.
bool SecretsEqual(const std::string* given, const std::string& expected) {
    return given != nullptr && given->size() == expected.size() &&
           CRYPTO_memcmp(given->data(), expected.data(), expected.size()) == 0;
}

const RecognitionError* ProblemError(ImageProblem problem) {
    switch (problem) {
    case ImageProblem::None:
        return nullptr;
    case ImageProblem::UnknownFormat:
    case ImageProblem::Corrupt:
        return &kImageFormat;
    case ImageProblem::BadSize:
        return &kImageSize;
    }
    return &kImageFormat;
}

Json RecognitionReply(const OcrResult& result, bool withDirection) {
    Json reply;
    reply["log_id"] = RandomPositiveNumber();
    if (withDirection)
        reply["direction"] = result.direction;
    reply["words_result_num"] = result.lines.size();
    Json lines = Json::array();
    for (const std::string& line : result.lines)
        lines.push_back(Json{{"words", line}});
    reply["words_result"] = std::move(lines);
    return reply;
}

// The most bytes of body a request can bring, from its head. The server reads no body for
// these methods; for the others, a chunked body or one without a readable Content-Length
// is read to its end (the end of the connection when nothing else tells it), so it may be
// as large as any. A number too large to hold counts as the largest one.
std::uint64_t BodyLength(const httplib::Request& request) {
    for (const char* method : {"GET", "HEAD", "OPTIONS", "CONNECT", "TRACE"})
        if (request.method == method)
            return 0;
    const std::string length = request.get_header_value("Content-Length");
    std::uint64_t announced = 0;
    const auto [end, error] =
        std::from_chars(length.data(), length.data() + length.size(), announced);
    if (error == std::errc::result_out_of_range)
        return std::numeric_limits<std::uint64_t>::max();
    if (request.get_header_value("Transfer-Encoding") == "chunked" || error != std::errc() ||
        end != length.data() + length.size())
        return ProviderServer::kMaxBodyBytes;
    return announced;
}

// Answers with an error before the body is read to its end. The connection closes after
// the answer, once the rest of the body is dropped (within the body's deadline).
void ReplyBodyRefused(const httplib::Request& request, httplib::Response& response, int status,
                      const char* error, const std::string& why) {
    TlsConnection::Of(request).CloseAfterAnswer(
        std::min(BodyLength(request), std::uint64_t{ProviderServer::kMaxBodyBytes}));
    response.set_header("Connection", "close");
    ReplyJson(response, status, Json{{"error", error}, {"error_description", why}});
}

const std::string kTooLargeText =
    "request bodies are limited to " + std::to_string(ProviderServer::kMaxBodyBytes) + " bytes";

// Reads the body of a form request, up to the size limit (which also bounds chunked
// bodies, whose length is not announced). Replies itself and returns false when the body
// cannot be had.
bool ReadFormBody(const httplib::Request& request, const httplib::ContentReader& reader,
                  httplib::Response& response, std::string& body) {
    if (request.is_multipart_form_data()) {
        ReplyBodyRefused(request, response, 415, "invalid_request",
                         "the body must be application/x-www-form-urlencoded");
        return false;
    }
    // Room for the whole body at once, rather than twice its size at the last doubling.
    if (request.has_header("Content-Length"))
        body.reserve(std::min(BodyLength(request), std::uint64_t{ProviderServer::kMaxBodyBytes}));
    bool tooLarge = false;
    const bool complete = reader([&body, &tooLarge](const char* data, std::size_t length) {
        tooLarge = body.size() + length > ProviderServer::kMaxBodyBytes;
        if (!tooLarge)
            body.append(data, length);
        return !tooLarge;
    });
    if (tooLarge)
        ReplyBodyRefused(request, response, 413, "invalid_request", kTooLargeText);
    else if (!complete)
        ReplyBodyRefused(request, response, 400, "invalid_request", "the body could not be read");
    return complete && !tooLarge;
}

// The library's default also sets SO_REUSEPORT, which would let a second provider listen
// on the same port and take part of the requests with other keys. Only SO_REUSEADDR is
// kept, so that a restart may bind the port while old connections linger in TIME_WAIT.
void AllowQuickRebindOnly(int socket) {
    const int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

// Loads the certificate chain and key and keeps to TLS 1.2 and later.
bool SetUpTls(SSL_CTX& context, const ProviderCredentials& credentials) {
    SSL_CTX_set_min_proto_version(&context, TLS1_2_VERSION);
    SSL_CTX_set_options(&context, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    return SSL_CTX_use_certificate_chain_file(&context,
                                              credentials.ServerCertificatePath().c_str()) == 1 &&
           SSL_CTX_use_PrivateKey_file(&context, credentials.ServerKeyPath().c_str(),
                                       SSL_FILETYPE_PEM) == 1 &&
           SSL_CTX_check_private_key(&context) == 1;
}

} // namespace

ProviderServer::ProviderServer(const ProviderCredentials& credentials,
                               ProviderServerSettings settings)
    : settings_(std::move(settings)), apiKey_(credentials.ApiKey()),
      secretKey_(credentials.SecretKey()),
      http_(std::make_unique<HttpsServer>(
          [&credentials](SSL_CTX& context) { return SetUpTls(context, credentials); },
          settings_.connectionLimits)),
      bodies_(settings_.bodyMemoryBudget),
      recognitions_(settings_.ocrWorkers, settings_.ocrWorkers * kWaitingRecognitionsPerWorker),
      engines_(settings_.ocrWorkers) {
    if (!http_->is_valid()) {
        throw std::runtime_error("cannot set up TLS with " + credentials.ServerCertificatePath() +
                                 " and " + credentials.ServerKeyPath());
    }
    // A client that goes away while its reply is written would otherwise end the whole
    // process with SIGPIPE; the write fails instead.
    std::signal(SIGPIPE, SIG_IGN);
    http_->set_payload_max_length(kMaxBodyBytes);
    http_->set_socket_options(AllowQuickRebindOnly);
    Route();
}

ProviderServer::~ProviderServer() = default;

void ProviderServer::Route() {
    http_->set_pre_routing_handler(
        [this](const httplib::Request& request, httplib::Response& response) {
            return AdmitBody(request, response) ? httplib::Server::HandlerResponse::Unhandled
                                                : httplib::Server::HandlerResponse::Handled;
        });
    http_->Post(kTokenPath, [this](const httplib::Request& request, httplib::Response& response,
                                   const httplib::ContentReader& reader) {
        std::string body;
        if (ReadFormBody(request, reader, response, body))
            HandleToken(body, response);
    });
    http_->Post(kRecognitionPath,
                [this](const httplib::Request& request, httplib::Response& response,
                       const httplib::ContentReader& reader) {
                    std::string body;
                    if (ReadFormBody(request, reader, response, body))
                        HandleRecognition(body, response);
                });
    http_->set_exception_handler(
        [](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
            ReplyJson(response, 500, Json{{"error", "server_error"}});
        });
    if (settings_.verbose) {
        http_->set_logger([](const httplib::Request& request, const httplib::Response& response) {
            std::fprintf(stderr, "%s %s %d, %zu bytes out\n", request.method.c_str(),
                         request.path.c_str(), response.status, response.body.size());
        });
    }
}

int ProviderServer::Bind() {
    const int port =
        settings_.port == 0
            ? http_->bind_to_any_port(settings_.address)
            : (http_->bind_to_port(settings_.address, settings_.port) ? settings_.port : -1);
    if (port <= 0)
        throw std::runtime_error("cannot listen on " + settings_.address + " port " +
                                 std::to_string(settings_.port) +
                                 " (in use by another program, or not an address of this machine)");
    return port;
}

void ProviderServer::Serve() {
    serving_ = true;
    if (!stopRequested_)
        http_->listen_after_bind();
    serving_ = false;
}

void ProviderServer::Stop() {
    stopRequested_ = true;
    recognitions_.Close();
    // The server's own stop only reaches a listening loop that is already running: wait
    // for Serve() to get there, or to see the request and return.
    while (serving_ && !http_->is_running())
        std::this_thread::yield();
    http_->Shutdown();
}

bool ProviderServer::AdmitBody(const httplib::Request& request, httplib::Response& response) {
    const std::uint64_t length = BodyLength(request);
    TlsConnection& connection = TlsConnection::Of(request);
    connection.ReadUntil(TlsConnection::Clock::now() + settings_.connectionLimits.BodyTime(std::min(
                                                           length, std::uint64_t{kMaxBodyBytes})));
    if (length > kMaxBodyBytes) {
        ReplyBodyRefused(request, response, 413, "invalid_request", kTooLargeText);
        return false;
    }
    if (length > kSmallBodyBytes) {
        std::optional<BodyBudget::Reservation> reservation = bodies_.TryReserve(length);
        if (!reservation) {
            ReplyBodyRefused(request, response, 503, "temporarily_unavailable",
                             "the provider holds " + std::to_string(bodies_.Capacity()) +
                                 " bytes of request bodies at once and has no room for " +
                                 std::to_string(length) +
                                 " more; try again when earlier requests are answered");
            return false;
        }
        connection.HoldUntilAnswered(std::move(*reservation));
    }
    return true;
}

void ProviderServer::HandleToken(const std::string& body, httplib::Response& response) {
    std::optional<FormDecoder> fields;
    try {
        fields.emplace(body);
    } catch (const FormSyntaxError& error) {
        return ReplyOAuthError(response, "invalid_request",
                               std::string("malformed form body: ") + error.what());
    }
    const FormDecoder& form = *fields;
    const std::string* grantType = form.Find("grant_type");
    if (grantType == nullptr || *grantType != "client_credentials")
        return ReplyOAuthError(response, "unsupported_grant_type",
                               "the grant type must be client_credentials");
    if (!SecretsEqual(form.Find("client_id"), apiKey_))
        return ReplyOAuthError(response, "invalid_client", "unknown client id");
    if (!SecretsEqual(form.Find("client_secret"), secretKey_))
        return ReplyOAuthError(response, "invalid_client", "Client authentication failed");
    ReplyJson(response, 200,
              Json{{"access_token", tokens_.Issue()},
                   {"expires_in", tokens_.Lifetime().count()},
                   {"token_type", "bearer"}});
}

void ProviderServer::HandleRecognition(const std::string& body, httplib::Response& response) {
    std::optional<FormDecoder> fields;
    try {
        fields.emplace(body);
    } catch (const FormSyntaxError&) {
        return ReplyRecognitionError(response, kInvalidParameter);
    }
    const FormDecoder& form = *fields;
    const std::string* token = form.Find("access_token");
    if (token == nullptr || !tokens_.IsValid(*token))
        return ReplyRecognitionError(response, kInvalidToken);
    // As the cloud does: no language_type reads Chinese with English, an unknown one is
    // refused.
    const std::string* languageType = form.Find("language_type");
    const LanguageModels* language =
        languageType == nullptr ? &DefaultLanguageModels() : FindLanguageModels(*languageType);
    if (language == nullptr)
        return ReplyRecognitionError(response, kInvalidParameter);
    // Without it the picture is read as it is and the reply tells no direction.
    const std::string* detectField = form.Find("detect_direction");
    const bool detectDirection = detectField != nullptr && *detectField == "true";
    const std::string* image = form.Find("image");
    if (image == nullptr || image->empty())
        return ReplyRecognitionError(response, kEmptyImage);
    if (Base64LengthWithoutLineBreaks(*image) > kMaxImageBase64Length)
        return ReplyRecognitionError(response, kImageSize);
    const std::optional<std::string> bytes = DecodeBase64(*image);
    if (!bytes)
        return ReplyRecognitionError(response, kImageFormat);
    // Decoding takes many times the bytes of a picture, so it waits for its turn too.
    const std::optional<RecognitionQueue::Turn> turn = recognitions_.Join();
    if (!turn)
        return ReplyRecognitionError(response, kTooManyRecognitions);
    const DecodedImage decoded = DecodeImage(*bytes);
    if (const RecognitionError* error = ProblemError(decoded.problem))
        return ReplyRecognitionError(response, *error);

    OcrResult result;
    try {
        result = ScreenRecogniser(engines_, *language, detectDirection)
                     .Recognise(decoded.image, settings_.recognitionTimeLimit);
    } catch (const RecognitionTimedOut&) {
        return ReplyRecognitionError(response, kRecognizeError);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ocrsnap-provider: %s\n", error.what());
        return ReplyRecognitionError(response, kInternalError);
    }
    ReplyJson(response, 200, RecognitionReply(result, detectDirection));
}
