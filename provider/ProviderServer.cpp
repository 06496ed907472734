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
#include <openssl/ssl.h>

#include "base/Base64.h"
#include "provider/ClientWatch.h"
#include "provider/FormBodyReader.h"
#include "provider/FormDecoder.h"
#include "provider/HttpsServer.h"
#include "provider/RandomText.h"
#include "provider/TlsConnection.h"
#include "recognition/ImageDecoder.h"
#include "recognition/LanguageModels.h"
#include "recognition/ScreenRecogniser.h"

// An error of the recognition endpoint: its code, with the message the provider sends.
struct RecognitionError {
    int code;
    const char* message;
};

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kJsonType = "application/json;charset=utf-8";

// The recognition endpoint's error codes.
constexpr RecognitionError kInvalidParameter{216100, "invalid param"};
constexpr RecognitionError kInvalidToken{110, "Access token invalid or no longer valid"};
constexpr RecognitionError kExpiredToken{111, "Access token expired"};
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
// the answer, once the rest of the body (`unreadBytes`) is dropped, within the body's
// deadline.
void CloseAfterRefusal(const httplib::Request& request, httplib::Response& response,
                       std::uint64_t unreadBytes) {
    TlsConnection::Of(request).CloseAfterAnswer(
        std::min(unreadBytes, std::uint64_t{ProviderServer::kMaxBodyBytes}));
    response.set_header("Connection", "close");
}

void ReplyBodyRefused(const httplib::Request& request, httplib::Response& response,
                      std::uint64_t unreadBytes, int status, const char* error,
                      const std::string& why) {
    CloseAfterRefusal(request, response, unreadBytes);
    ReplyJson(response, status, Json{{"error", error}, {"error_description", why}});
}

const std::string kTooLargeText =
    "request bodies are limited to " + std::to_string(ProviderServer::kMaxBodyBytes) + " bytes";

// The library's default also sets SO_REUSEPORT, which would let a second provider listen
// on the same port and take part of the requests with other keys. Only SO_REUSEADDR is
// kept, so that a restart may bind the port while old connections linger in TIME_WAIT.
void AllowQuickRebindOnly(int socket) {
    const int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

// The certificate chain and key files to serve: those given, or the own CA's.
std::pair<std::string, std::string> ServedFiles(const ProviderCredentials& credentials,
                                                const ProviderServerSettings& settings) {
    if (settings.certificateChainFile.empty())
        return {credentials.ServerCertificatePath(), credentials.ServerKeyPath()};
    return {settings.certificateChainFile, settings.privateKeyFile};
}

// Loads the certificate chain and key and keeps to TLS 1.2 and later.
bool SetUpTls(SSL_CTX& context, const std::pair<std::string, std::string>& files) {
    SSL_CTX_set_min_proto_version(&context, TLS1_2_VERSION);
    SSL_CTX_set_options(&context, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    // A key with a passphrase fails rather than asking on the terminal.
    SSL_CTX_set_default_passwd_cb(&context, [](char*, int, int, void*) { return 0; });
    return SSL_CTX_use_certificate_chain_file(&context, files.first.c_str()) == 1 &&
           SSL_CTX_use_PrivateKey_file(&context, files.second.c_str(), SSL_FILETYPE_PEM) == 1 &&
           SSL_CTX_check_private_key(&context) == 1;
}

ServiceMetrics::Endpoint EndpointOf(const std::string& path) {
    using Endpoint = ServiceMetrics::Endpoint;
    return path == ProviderServer::kTokenPath         ? Endpoint::Token
           : path == ProviderServer::kRecognitionPath ? Endpoint::Recognition
           : path == ProviderServer::kHealthPath      ? Endpoint::Health
           : path == ProviderServer::kMetricsPath     ? Endpoint::Metrics
                                                      : Endpoint::Other;
}

// The error an answer carries: the recognition's "error_code" or the OAuth "error" of the
// replies above, which all begin with it; "http" for a failure status of the server
// itself (an unknown path, a malformed request); empty for a success.
std::string ErrorOf(const httplib::Response& response) {
    constexpr std::size_t kLongestError = 512;
    if (response.body.size() > kLongestError || !response.body.starts_with("{\"error"))
        return response.status >= 200 && response.status <= 299 ? "" : "http";
    const Json json = Json::parse(response.body, nullptr, false);
    if (json.contains("error_code") && json["error_code"].is_number_integer())
        return std::to_string(json["error_code"].get<long long>());
    if (json.contains("error") && json["error"].is_string())
        return json["error"].get<std::string>();
    return "other";
}

} // namespace

ProviderServer::ProviderServer(const ProviderCredentials& credentials,
                               ProviderServerSettings settings)
    : settings_(std::move(settings)), tokens_(credentials.TokenSigningKey()),
      clients_(tokens_,
               {ClientsFile::kDefaultClientName, credentials.ApiKey(), credentials.SecretKey()},
               credentials.PathOf(ClientsFile::kFileName)),
      http_(
          std::make_unique<HttpsServer>([files = ServedFiles(credentials, settings_)](
                                            SSL_CTX& context) { return SetUpTls(context, files); },
                                        settings_.connectionLimits)),
      bodies_(settings_.bodyMemoryBudget, settings_.bodyMemoryBudget / kUnprovenBudgetShare),
      recognitions_(settings_.ocrWorkers, settings_.ocrWorkers * kWaitingRecognitionsPerWorker),
      engines_(settings_.ocrWorkers, settings_.hanLineModels) {
    if (!http_->is_valid()) {
        const auto [chain, key] = ServedFiles(credentials, settings_);
        throw std::runtime_error("cannot set up TLS with " + chain + " and " + key);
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
        if (const std::optional<std::string> body = ReadForm(request, reader, response, nullptr))
            HandleToken(*body, response);
    });
    http_->Post(kRecognitionPath, [this](const httplib::Request& request,
                                         httplib::Response& response,
                                         const httplib::ContentReader& reader) {
        // The program sends the token first: one that is refused is answered
        // before the picture arrives.
        const RecognitionError* tokenError = nullptr;
        const auto check = [this, &tokenError](const std::string& name, const std::string& value) {
            if (name != "access_token")
                return FormBodyReader::Verdict::Unknown;
            tokenError = TokenError(value);
            return tokenError == nullptr ? FormBodyReader::Verdict::Proven
                                         : FormBodyReader::Verdict::Refused;
        };
        const std::optional<std::string> body = ReadForm(request, reader, response, check);
        if (body)
            HandleRecognition(request, *body, response);
        else if (tokenError != nullptr)
            ReplyRecognitionError(response, *tokenError);
    });
    http_->Get(kHealthPath, [this](const httplib::Request&, httplib::Response& response) {
        HandleHealth(response);
    });
    http_->Get(kMetricsPath, [this](const httplib::Request&, httplib::Response& response) {
        HandleMetrics(response);
    });
    http_->set_exception_handler(
        [](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
            ReplyJson(response, 500, Json{{"error", "server_error"}});
        });
    http_->set_logger([this](const httplib::Request& request, const httplib::Response& response) {
        CountAnswer(request, response);
    });
}

void ProviderServer::CountAnswer(const httplib::Request& request,
                                 const httplib::Response& response) {
    const ServiceMetrics::Endpoint endpoint = EndpointOf(request.path);
    const std::string error = ErrorOf(response);
    metrics_.CountRequest(endpoint, response.status, error);
    // The endpoint's name rather than the path, which a client may fill with anything.
    if (settings_.verbose)
        std::fprintf(stderr, "%s %s %d%s%s, %zu bytes out\n", request.method.c_str(),
                     ServiceMetrics::EndpointLabel(endpoint), response.status,
                     error.empty() ? "" : " ", error.c_str(), response.body.size());
}

void ProviderServer::HandleHealth(httplib::Response& response) const {
    const std::size_t workers = settings_.ocrWorkers;
    const char* state = !serving_ || stopRequested_ ? "not serving"
                        : recognitions_.Running() >= workers &&
                                recognitions_.Waiting() >= workers * kWaitingRecognitionsPerWorker
                            ? "recognition queue full"
                            : nullptr;
    response.status = state == nullptr ? 200 : 503;
    response.set_content(std::string(state == nullptr ? "ok" : state) + "\n",
                         "text/plain; charset=utf-8");
}

void ProviderServer::HandleMetrics(httplib::Response& response) const {
    ServiceMetrics::Gauges gauges;
    gauges.recognitionsRunning = recognitions_.Running();
    gauges.recognitionsWaiting = recognitions_.Waiting();
    gauges.recognitionsWaitingMax = settings_.ocrWorkers * kWaitingRecognitionsPerWorker;
    gauges.openConnections = http_->OpenConnections();
    gauges.bodyBytesHeld = bodies_.Held();
    gauges.bodyBytesHeldUnproven = bodies_.HeldUnproven();
    gauges.recognitionsAbandoned = abandoned_;
    gauges.bodyBytesCapacity = bodies_.Capacity();
    gauges.keyPairs = clients_.Count();
    response.set_content(metrics_.Text(gauges), "text/plain; version=0.0.4; charset=utf-8");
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
    TlsConnection::Of(request).ReadUntil(
        TlsConnection::Clock::now() +
        settings_.connectionLimits.BodyTime(std::min(length, std::uint64_t{kMaxBodyBytes})));
    if (length > kMaxBodyBytes) {
        ReplyBodyRefused(request, response, length, 413, "invalid_request", kTooLargeText);
        return false;
    }
    return true;
}

std::optional<std::string> ProviderServer::ReadForm(const httplib::Request& request,
                                                    const httplib::ContentReader& reader,
                                                    httplib::Response& response,
                                                    const FormBodyReader::FirstFieldCheck& check) {
    const std::uint64_t length = BodyLength(request);
    if (request.is_multipart_form_data()) {
        ReplyBodyRefused(request, response, length, 415, "invalid_request",
                         "the body must be application/x-www-form-urlencoded");
        return std::nullopt;
    }
    // Small bodies are not charged: the connections served at once bound them.
    FormBodyReader form(length > kSmallBodyBytes ? &bodies_ : nullptr, length, kMaxBodyBytes,
                        check);
    switch (form.Read(reader)) {
    case FormBodyReader::Outcome::Complete:
        return form.Body();
    case FormBodyReader::Outcome::Refused:
        CloseAfterRefusal(request, response, form.UnreadBytes());
        break;
    case FormBodyReader::Outcome::TooLarge:
        ReplyBodyRefused(request, response, form.UnreadBytes(), 413, "invalid_request",
                         kTooLargeText);
        break;
    case FormBodyReader::Outcome::NoRoom:
        ReplyBodyRefused(request, response, form.UnreadBytes(), 503, "temporarily_unavailable",
                         "the provider holds " + std::to_string(bodies_.Capacity()) +
                             " bytes of request bodies at once (" +
                             std::to_string(bodies_.UnprovenCapacity()) +
                             " before a valid access token) and has no room for more; try "
                             "again when earlier requests are answered");
        break;
    case FormBodyReader::Outcome::Broken:
        ReplyBodyRefused(request, response, form.UnreadBytes(), 400, "invalid_request",
                         "the body could not be read");
        break;
    }
    return std::nullopt;
}

const RecognitionError* ProviderServer::TokenError(const std::string& token) {
    const AccessTokens::Reading reading = tokens_.Read(token);
    if (reading.state == TokenState::Invalid || !clients_.IsKnown(reading.keyId))
        return &kInvalidToken;
    if (reading.state == TokenState::Expired)
        return &kExpiredToken;
    return nullptr;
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
    const ClientKeys::Result client =
        clients_.Authenticate(form.Find("client_id"), form.Find("client_secret"));
    if (client.check == ClientKeys::Check::UnknownClient)
        return ReplyOAuthError(response, "invalid_client", "unknown client id");
    if (client.check == ClientKeys::Check::WrongSecret)
        return ReplyOAuthError(response, "invalid_client", "Client authentication failed");
    ReplyJson(response, 200,
              Json{{"access_token", tokens_.Issue(client.keyId)},
                   {"expires_in", AccessTokens::kLifetime.count()},
                   {"token_type", "bearer"}});
}

void ProviderServer::HandleRecognition(const httplib::Request& request, const std::string& body,
                                       httplib::Response& response) {
    std::optional<FormDecoder> fields;
    try {
        fields.emplace(body);
    } catch (const FormSyntaxError&) {
        return ReplyRecognitionError(response, kInvalidParameter);
    }
    const FormDecoder& form = *fields;
    const std::string* token = form.Find("access_token");
    if (token == nullptr)
        return ReplyRecognitionError(response, kInvalidToken);
    if (const RecognitionError* error = TokenError(*token))
        return ReplyRecognitionError(response, *error);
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
    // A client that has gone wants no answer: its recognition is given up, whether it
    // waits for its turn or runs.
    const ClientWatch client(TlsConnection::Of(request).socket(),
                             [this] { recognitions_.Nudge(); });
    // Decoding takes many times the bytes of a picture, so it waits for its turn too.
    const std::optional<RecognitionQueue::Turn> turn = recognitions_.Join(&client.Gone());
    if (client.Gone())
        return GiveUp(response);
    if (!turn)
        return ReplyRecognitionError(response, kTooManyRecognitions);
    const ServiceMetrics::RecognitionTiming timing(metrics_);
    const DecodedImage decoded = DecodeImage(*bytes);
    if (const RecognitionError* error = ProblemError(decoded.problem))
        return ReplyRecognitionError(response, *error);

    OcrResult result;
    try {
        result = ScreenRecogniser(engines_, *language, detectDirection)
                     .Recognise(decoded.image, settings_.recognitionTimeLimit, &client.Gone());
    } catch (const RecognitionCancelled&) {
        return GiveUp(response);
    } catch (const RecognitionTimedOut&) {
        return ReplyRecognitionError(response, kRecognizeError);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ocrsnap-provider: %s\n", error.what());
        return ReplyRecognitionError(response, kInternalError);
    }
    ReplyJson(response, 200, RecognitionReply(result, detectDirection));
}

void ProviderServer::GiveUp(httplib::Response& response) {
    ++abandoned_;
    // Nobody reads it; the connection ends with it.
    response.set_header("Connection", "close");
    ReplyRecognitionError(response, kRecognizeError);
}
