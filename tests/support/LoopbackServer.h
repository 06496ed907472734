#pragma once

#include "support/TestPki.h"

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// What the server does with each connection it accepts.
struct ServerScript {
    enum class Action {
        Reply,        // read the request, send `reply`, close
        ReplyAndHold, // read the request, send `reply`, keep the connection open
        Silent,       // accept, do nothing (no TLS handshake either), keep it open
        CloseAtOnce,  // accept (TLS: finish the handshake), close without reading
        ReplyAtOnce,  // accept, send `reply` in plain text without reading, close
        Stream,       // read the request, send `reply`, then `repeat` again and again
                      // (each after `interval`) until `streamBytes` have gone out or the
                      // client has gone, then keep the connection open while the client does
    };
    Action action = Action::Reply;
    std::string reply;
    std::string repeat = {};
    std::chrono::milliseconds interval{0};
    std::size_t streamBytes = 0;
};

// A test server on a loopback address: plain TCP, or TLS with a given identity. It
// answers every connection with the script, in a thread of its own, and records the
// raw bytes of each request (head and Content-Length body) it read. The destructor
// stops it.
class LoopbackServer {
public:
    struct Options {
        std::string address = "127.0.0.1";
        std::uint16_t port = 0; // 0: a free port
        const ServerIdentity* tls = nullptr;
    };

    LoopbackServer(Options options, ServerScript script);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t Port() const { return port_; }
    std::vector<std::string> Requests() const;
    int FailedHandshakes() const { return failedHandshakes_; }

    // Binds a listener to `address`:`port`; -1 with errno set when that fails.
    static int Listen(const std::string& address, std::uint16_t port, int backlog);
    // The port a listener is bound to.
    static std::uint16_t PortOf(int listener);
    // A loopback port where nothing listens any more: a connection to it is refused.
    static std::uint16_t ClosedPort();

private:
    void Run();
    void Serve(int fd);
    void HoldUntilStopped() const;
    void HoldWhileClientStays(int fd) const;
    // Sends `repeat` as the script says; false when the client has gone.
    bool StreamRepeats(int fd, SSL* ssl) const;

    ServerScript script_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    SSL_CTX* tlsContext_ = nullptr;
    std::atomic<bool> stop_{false};
    std::atomic<int> failedHandshakes_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// A random loopback address other than 127.0.0.1 (the whole 127/8 block is loopback),
// so that tests running at the same time can each bind a well-known port.
std::string RandomLoopbackAddress();
