/*
 * Runs a provider server inside the test process on a loopback port picked at bind time, and gives
 * tests three ways to reach it over TLS: httplib clients that check its CA, a one-shot raw
 * exchange, and a stepwise client that shakes hands, sends and reads only when called. The raw
 * exchange and the stepwise client both use ExpectedReplySize to tell when a reply is whole.
 * Request bodies are rebuilt with the program's own form encoding and line-broken Base64, so tests
 * can replay or compare them. Every failure goes through Fail and throws std::runtime_error.
 */
#include "ProviderTestSupport.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <QByteArray>

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Line width for Base64WithLineBreaks, which puts CR LF after each full line of this many
// characters.
constexpr int kBase64LineLength = 76;

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what);
}

class Socket {
public:
    Socket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        if (fd_ < 0)
            Fail("cannot make a socket");
    }
    ~Socket() { ::close(fd_); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

// Turns an OpenSSL free function into a stateless deleter, so a context or connection is freed
// when its scope ends, including when Fail throws midway.
template <auto Free> struct Deleter {
    template <class T> void operator()(T* object) const { Free(object); }
};
using SslContext = std::unique_ptr<SSL_CTX, Deleter<SSL_CTX_free>>;
using SslConnection = std::unique_ptr<SSL, Deleter<SSL_free>>;

void ConnectToLoopback(int fd, int port) {
    // The 120-second limits make a stalled send or receive fail instead of blocking the test
    // forever.
    timeval timeout{120, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        Fail("cannot connect to port " + std::to_string(port));
}

// The number of bytes a reply has when its headers say so, or npos while unknown.
std::size_t ExpectedReplySize(const std::string& reply) {
    // Only the header block is searched, so body text that looks like a header is never counted.
    const std::size_t headersEnd = reply.find("\r\n\r\n");
    if (headersEnd == std::string::npos)
        return std::string::npos;
    const std::string headers = reply.substr(0, headersEnd);
    // A header that is preceded by CR LF never matches the status line, and only these two
    // spellings are recognised. For example, if the headers end at offset 100 with
    // "Content-Length: 12", the result is 100 + 4 + 12 = 116.
    for (const char* name : {"\r\nContent-Length: ", "\r\ncontent-length: "}) {
        const std::size_t at = headers.find(name);
        if (at != std::string::npos)
            return headersEnd + 4 + std::stoul(headers.substr(at + std::strlen(name)));
    }
    return std::string::npos;
}

} // namespace

namespace {

ProviderServerSettings SettingsWith(std::size_t ocrWorkers,
                                    std::chrono::milliseconds recognitionTimeLimit) {
    ProviderServerSettings settings;
    settings.ocrWorkers = ocrWorkers;
    settings.recognitionTimeLimit = recognitionTimeLimit;
    return settings;
}

} // namespace

RunningProvider::RunningProvider(const std::string& directory, std::size_t ocrWorkers,
                                 std::chrono::milliseconds recognitionTimeLimit)
    : RunningProvider(directory, SettingsWith(ocrWorkers, recognitionTimeLimit)) {}

RunningProvider::RunningProvider(const std::string& directory, ProviderServerSettings settings)
    : credentials_(ProviderCredentials::LoadOrCreate(directory)) {
    // Port 0 lets the bind choose a free port, so tests that run side by side do not collide; Bind
    // returns the port it actually got.
    settings.port = 0;
    server_ = std::make_unique<ProviderServer>(credentials_, settings);
    // Binding happens on this thread before Serve starts, so Port() is already valid when the
    // constructor returns.
    port_ = server_->Bind();
    // The thread uses this and server_; the destructor joins it before any member is destroyed.
    serving_ = std::thread([this] { server_->Serve(); });
}

RunningProvider::~RunningProvider() {
    // Stop has to come first, because join waits until Serve returns.
    server_->Stop();
    serving_.join();
}

std::unique_ptr<httplib::SSLClient> RunningProvider::Client(const std::string& host) const {
    auto client = std::make_unique<httplib::SSLClient>(host, port_);
    client->set_ca_cert_path(credentials_.CaCertificatePath().c_str());
    client->enable_server_certificate_verification(true);
    // Recognitions under the sanitizers take a while.
    client->set_read_timeout(120, 0);
    client->set_write_timeout(120, 0);
    return client;
}

std::string RunningProvider::FetchToken() const {
    // This throws on a transport failure or a non-200 status, and at() throws when the JSON reply
    // has no access_token.
    const httplib::Result reply = Client()->Post(
        ProviderServer::kTokenPath, TokenBody(credentials_.ApiKey(), credentials_.SecretKey()),
        "application/x-www-form-urlencoded");
    if (!reply || reply->status != 200)
        Fail("the token request failed");
    return nlohmann::json::parse(reply->body).at("access_token").get<std::string>();
}

std::string RawTlsExchange(int port, const std::string& caFile, const std::string& request) {
    const SslContext context(SSL_CTX_new(TLS_client_method()));
    if (!context || SSL_CTX_load_verify_locations(context.get(), caFile.c_str(), nullptr) != 1)
        Fail("cannot load " + caFile);
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    const Socket socket;
    ConnectToLoopback(socket.Get(), port);
    const SslConnection tls(SSL_new(context.get()));
    SSL_set_fd(tls.get(), socket.Get());
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(tls.get()), "127.0.0.1");
    if (SSL_connect(tls.get()) != 1)
        Fail("the TLS handshake failed");
    std::size_t sent = 0;
    while (sent < request.size()) {
        const int n =
            SSL_write(tls.get(), request.data() + sent,
                      static_cast<int>(std::min<std::size_t>(request.size() - sent, 1 << 20)));
        if (n <= 0)
            Fail("the request could not be sent");
        sent += static_cast<std::size_t>(n);
    }
    std::string reply;
    char buffer[16384];
    // The limit is npos until the headers are complete and carry a Content-Length, so without one
    // the loop reads until the peer closes, a read error occurs, or the 120 s timeout expires.
    while (reply.size() < ExpectedReplySize(reply)) {
        const int n = SSL_read(tls.get(), buffer, sizeof buffer);
        if (n <= 0)
            break;
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    return reply;
}

std::map<std::string, std::string> ReadReadyFile(const std::string& path) {
    std::map<std::string, std::string> settings;
    std::ifstream lines(path);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t equals = line.find('=');
        // The line is split at the first '=', so a value may itself contain '='. For example,
        // "A=b=c" maps A to "b=c". When a name repeats, its last line wins. A missing file reads
        // no lines and yields an empty map.
        settings[line.substr(0, equals)] =
            equals == std::string::npos ? "(no =)" : line.substr(equals + 1);
    }
    return settings;
}

// Keeps the OpenSSL types out of the header.
struct StepwiseTlsClient::TlsState {
    SslContext context;
    SslConnection connection;
};

// The constructor connects and loads the CA but creates no SSL object, so until Handshake the
// connection carries no TLS bytes. Send refuses to send, and Receive reads the plain socket.
StepwiseTlsClient::StepwiseTlsClient(int port, const std::string& caFile)
    : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), tls_(new TlsState) {
    if (socket_ < 0)
        Fail("cannot make a socket");
    ConnectToLoopback(socket_, port);
    tls_->context.reset(SSL_CTX_new(TLS_client_method()));
    if (!tls_->context ||
        SSL_CTX_load_verify_locations(tls_->context.get(), caFile.c_str(), nullptr) != 1)
        Fail("cannot load " + caFile);
    SSL_CTX_set_verify(tls_->context.get(), SSL_VERIFY_PEER, nullptr);
}

StepwiseTlsClient::~StepwiseTlsClient() {
    // The SSL objects are freed before the descriptor they were given is closed.
    tls_.reset();
    ::close(socket_);
}

void StepwiseTlsClient::Handshake() {
    tls_->connection.reset(SSL_new(tls_->context.get()));
    SSL* tls = tls_->connection.get();
    SSL_set_fd(tls, socket_);
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(tls), "127.0.0.1");
    if (SSL_connect(tls) != 1)
        Fail("the TLS handshake failed");
}

bool StepwiseTlsClient::Send(const std::string& bytes) {
    // This also returns false before Handshake, because there is no connection to write through.
    if (closed_ || !tls_->connection)
        return false;
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const int n =
            SSL_write(tls_->connection.get(), bytes.data() + sent,
                      static_cast<int>(std::min<std::size_t>(bytes.size() - sent, 1 << 20)));
        if (n <= 0) {
            closed_ = true;
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

bool StepwiseTlsClient::Receive(std::chrono::milliseconds wait) {
    if (closed_)
        return false;
    // A read that times out fails with EAGAIN, which TLS reports as "wants to read".
    const auto micros = std::max<long long>(
        1000, std::chrono::duration_cast<std::chrono::microseconds>(wait).count());
    timeval timeout{static_cast<time_t>(micros / 1000000),
                    static_cast<suseconds_t>(micros % 1000000)};
    ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    char buffer[16384];
    if (!tls_->connection) {
        const ssize_t n = ::recv(socket_, buffer, sizeof buffer, 0);
        if (n > 0)
            received_.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            closed_ = true;
        return !closed_;
    }
    const int n = SSL_read(tls_->connection.get(), buffer, sizeof buffer);
    if (n > 0)
        received_.append(buffer, static_cast<std::size_t>(n));
    else if (SSL_get_error(tls_->connection.get(), n) != SSL_ERROR_WANT_READ)
        closed_ = true; // the provider's close notification, an end of file or a reset
    return !closed_;
}

bool StepwiseTlsClient::WaitUntilClosed(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The loop polls in 100 ms reads, so the result can come up to about 100 ms after the limit.
    // Everything read in the meantime is kept in received_.
    while (!closed_ && std::chrono::steady_clock::now() < deadline)
        Receive(std::chrono::milliseconds(100));
    return closed_;
}

bool StepwiseTlsClient::HasWholeReply() const {
    // This is false while the headers are incomplete or lack a Content-Length, since nothing
    // reaches npos.
    return received_.size() >= ExpectedReplySize(received_);
}

int RawReplyStatus(const std::string& reply) {
    // "HTTP/1.1 200 OK"
    const std::size_t space = reply.find(' ');
    // At least three characters must follow the first space. For "HTTP/1.1 404 Not Found" the
    // space is at 8 and the code is "404". atoi gives 0 when those three characters are not
    // digits.
    if (space == std::string::npos || reply.size() < space + 4)
        return -1;
    return std::atoi(reply.substr(space + 1, 3).c_str());
}

std::string RawReplyBody(const std::string& reply) {
    const std::size_t headersEnd = reply.find("\r\n\r\n");
    return headersEnd == std::string::npos ? std::string() : reply.substr(headersEnd + 4);
}

std::string EncodeFormValueLikeTheProgram(const std::string& value) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        // Checking byte < 0x80 keeps this to ASCII letters and digits. Marks such as '-', '_', '.'
        // and '~' are percent-encoded too, so "a_b c" becomes "a%5Fb+c".
        if (std::isalnum(byte) != 0 && byte < 0x80) {
            encoded.push_back(c);
        } else if (c == ' ') {
            encoded.push_back('+');
        } else {
            encoded.push_back('%');
            // The high nibble comes first, so 0xE9 becomes "%E9".
            encoded.push_back(kHex[byte >> 4]);
            encoded.push_back(kHex[byte & 0x0F]);
        }
    }
    return encoded;
}

std::string Base64WithLineBreaks(const std::string& bytes) {
    const std::string plain = QByteArray::fromStdString(bytes).toBase64().toStdString();
    std::string text;
    for (std::size_t at = 0; at < plain.size(); at += kBase64LineLength) {
        text += plain.substr(at, kBase64LineLength);
        // A full line is followed by CR LF even when it is the last one. 152 characters become two
        // lines, each ending in CR LF. 100 characters become 76, CR LF, then 24 with nothing
        // after.
        if (at + kBase64LineLength <= plain.size())
            text += "\r\n";
    }
    return text;
}

std::string TokenBody(const std::string& apiKey, const std::string& secretKey) {
    // The underscore in client_credentials is already written as %5F to match the encoder, and the
    // trailing "&" follows the program's layout.
    return "grant_type=client%5Fcredentials&client_id=" + EncodeFormValueLikeTheProgram(apiKey) +
           "&client_secret=" + EncodeFormValueLikeTheProgram(secretKey) + "&";
}

std::string RecognitionBody(const std::string& token, const std::string& picture) {
    // The form encoding is applied after the line breaks are added, so CR LF becomes %0D%0A and
    // the Base64 '+', '/' and '=' become %2B, %2F and %3D.
    return "access_token=" + EncodeFormValueLikeTheProgram(token) +
           "&image=" + EncodeFormValueLikeTheProgram(Base64WithLineBreaks(picture)) +
           "&detect_direction=true&";
}
