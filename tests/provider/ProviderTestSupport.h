#pragma once

// Helpers shared by the provider's tests and its benchmark: a provider running in this
// process on a free loopback port, raw and stepwise TLS clients, and the request bodies the
// program sends (the pictures of text come from recognition/TextPictures.h). Failures throw
// std::runtime_error.

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <QString>

#include "provider/ProviderCredentials.h"
#include "provider/ProviderServer.h"
#include "recognition/TextPictures.h"
#include "support/TempFolder.h"

namespace httplib {
class SSLClient;
}

// A provider serving on 127.0.0.1 and a free port, with its credentials in `directory`
// (made on first use), stopped by the destructor.
class RunningProvider {
public:
    explicit RunningProvider(const std::string& directory, std::size_t ocrWorkers = 2,
                             std::chrono::milliseconds recognitionTimeLimit =
                                 ProviderServerSettings{}.recognitionTimeLimit);
    // With the settings given; their port is replaced by a free one.
    RunningProvider(const std::string& directory, ProviderServerSettings settings);
    ~RunningProvider();
    RunningProvider(const RunningProvider&) = delete;
    RunningProvider& operator=(const RunningProvider&) = delete;

    int Port() const { return port_; }
    const ProviderServer& Server() const { return *server_; }
    const ProviderCredentials& Credentials() const { return credentials_; }

    // A client that checks the server's certificate against the provider's CA, for the
    // host name or address given.
    std::unique_ptr<httplib::SSLClient> Client(const std::string& host = "127.0.0.1") const;

    // Gets an access token with the provider's key pair.
    std::string FetchToken() const;

private:
    ProviderCredentials credentials_;
    std::unique_ptr<ProviderServer> server_;
    int port_ = 0;
    std::thread serving_;
};

// Sends `request` as it is over TLS to 127.0.0.1:port (the certificate checked against
// `caFile`) and returns the reply's status line, headers and body. The reply is read up
// to its Content-Length, or to the end of the connection.
std::string RawTlsExchange(int port, const std::string& caFile, const std::string& request);

// The NAME=value lines of the provider program's ready file by name; a line without "="
// has the value "(no =)". Empty when there is no file.
std::map<std::string, std::string> ReadReadyFile(const std::string& path);

// A TLS client connection to 127.0.0.1:port driven a step at a time, for tests of clients
// that are slow or stop halfway: it connects at once, and shakes hands, sends and reads
// only when told. Failures to connect or shake hands throw std::runtime_error.
class StepwiseTlsClient {
public:
    StepwiseTlsClient(int port, const std::string& caFile);
    ~StepwiseTlsClient();
    StepwiseTlsClient(const StepwiseTlsClient&) = delete;
    StepwiseTlsClient& operator=(const StepwiseTlsClient&) = delete;

    void Handshake();

    // False when the bytes could not be sent: the provider has closed the connection.
    bool Send(const std::string& bytes);

    // Reads what arrives within `wait` (through TLS once the handshake is done, else the
    // plain socket). False once the provider has closed the connection.
    bool Receive(std::chrono::milliseconds wait);

    // Reads until the provider closes the connection; false when `limit` passed first.
    bool WaitUntilClosed(std::chrono::milliseconds limit);

    // What the provider sent, and whether it is a whole reply (up to its Content-Length).
    const std::string& Received() const { return received_; }
    std::string TakeReceived() { return std::exchange(received_, {}); }
    bool HasWholeReply() const;
    bool Closed() const { return closed_; }

private:
    int socket_;
    struct TlsState;
    std::unique_ptr<TlsState> tls_;
    std::string received_;
    bool closed_ = false;
};

// The status code of a raw reply, or -1; and its body.
int RawReplyStatus(const std::string& reply);
std::string RawReplyBody(const std::string& reply);

// Encodes a form value as the program does: letters and digits pass, a space becomes
// "+", every other byte "%" and two uppercase hexadecimal digits.
std::string EncodeFormValueLikeTheProgram(const std::string& value);

// Base64 of the bytes with CR LF after every 76 characters, as the program sends
// pictures.
std::string Base64WithLineBreaks(const std::string& bytes);

// The token request's body as the program sends it for this key pair.
std::string TokenBody(const std::string& apiKey, const std::string& secretKey);

// The recognition body the program sends for this token and picture.
std::string RecognitionBody(const std::string& token, const std::string& picture);
