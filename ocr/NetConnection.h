#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// OpenSSL's handles, declared here so that its headers stay in the .cpp.
struct ssl_ctx_st;
struct ssl_st;

// A TCP connection to the provider, optionally wrapped in TLS. The socket is
// non-blocking underneath, so every wait is bounded: connecting, the TLS handshake,
// sending and each wait for reply bytes fail with TimeoutError when their limit runs
// out. Over all of them lies the deadline of the exchange: once it has passed, every
// call fails with TimeoutError, however steadily the server sends. The socket and every
// OpenSSL handle are released by the destructor.
class NetConnection {
public:
    // Resolves `host` with the system resolver (no proxy; the lookup keeps the
    // resolver's own time limits) and connects to the first address that answers,
    // trying the addresses in turn within `connectTimeout` in all. The exchange's
    // deadline is `exchangeTimeout` from now. Throws SocketError or TimeoutError.
    NetConnection(const std::string& host, std::uint16_t port,
                  std::chrono::milliseconds connectTimeout,
                  std::chrono::milliseconds exchangeTimeout);
    ~NetConnection();
    NetConnection(const NetConnection&) = delete;
    NetConnection& operator=(const NetConnection&) = delete;

    // Runs the TLS handshake over the connection: TLS 1.2 or later, OpenSSL's default
    // ciphers, the server certificate verified against the system's trust store (and
    // the extra CA file named by OCRSNAP_CA_FILE, when set) and checked for `host`;
    // SNI is sent for host names. Each wait is limited to `waitLimit`. Throws TlsError
    // or TimeoutError.
    void StartTls(const std::string& host, std::chrono::milliseconds waitLimit);

    // Sends all of `data`; each wait for the socket to take more is limited to
    // `waitLimit`.
    void SendAll(std::string_view data, std::chrono::milliseconds waitLimit);

    // Receives up to `size` bytes, waiting at most `waitLimit` for the first of them.
    // Returns 0 when the peer has closed the connection.
    std::size_t Receive(char* buffer, std::size_t size, std::chrono::milliseconds waitLimit);

private:
    struct SslCtxFree {
        void operator()(ssl_ctx_st* ctx) const;
    };
    struct SslFree {
        void operator()(ssl_st* ssl) const;
    };

    // Waits until the socket is ready for `events` (poll flags); false when `waitLimit`
    // ran out, TimeoutError when the exchange's deadline did.
    bool WaitReady(short events, std::chrono::milliseconds waitLimit) const;
    // TimeoutError once the exchange's deadline has passed.
    void CheckDeadline() const;
    [[noreturn]] void ThrowPastDeadline() const;
    // Handles an SSL_* result that did not succeed: waits when OpenSSL asks for it and
    // returns true to retry; returns false when the peer closed the TLS stream.
    bool WaitForTls(int result, std::chrono::milliseconds waitLimit, const char* what);

    std::chrono::steady_clock::time_point deadline_;
    std::chrono::milliseconds exchangeTimeout_;
    int fd_ = -1;
    std::unique_ptr<ssl_ctx_st, SslCtxFree> ctx_;
    std::unique_ptr<ssl_st, SslFree> ssl_;
};
