#pragma once

#include <atomic>
#include <cstddef>
#include <functional>

#include <httplib.h>
#include <openssl/ssl.h>

#include "base/FileDescriptor.h"
#include "provider/ConnectionLimits.h"

// cpp-httplib's HTTP server over TLS connections of our own (TlsConnection), with a
// deadline for every step of a connection: the handshake, each request head, each body
// (set by the handler that admits it, from its announced length), each reply, and the
// wait of a kept connection for its next request. The library parses the requests and
// writes the replies, so what goes over the wire is what its own TLS server would send;
// its TLS server only bounds each single read, so that a client sending one byte now and
// then could hold a thread for ever. Connections get a thread each (ConnectionThreads),
// up to limits.connections.
class HttpsServer : public httplib::Server {
public:
    // Makes the TLS context and lets `setUpTls` load the certificate and key into it.
    HttpsServer(const std::function<bool(SSL_CTX&)>& setUpTls, ConnectionLimits limits);
    ~HttpsServer() override;
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    bool is_valid() const override { return context_ != nullptr; }

    const ConnectionLimits& Limits() const { return limits_; }

    // The client connections open now, from their accepting to their closing.
    std::size_t OpenConnections() const { return openConnections_; }

    // Stops listening and ends the waits of every connection, which then close.
    void Shutdown();

private:
    bool process_and_close_socket(int socket) override;

    const ConnectionLimits limits_;
    SSL_CTX* context_;
    FileDescriptor stopEvent_;
    std::atomic<std::size_t> openConnections_{0};
};
