#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <httplib.h>
#include <openssl/ssl.h>

// One client connection of the provider: TLS over a non-blocking socket, read and written
// by the HTTP server through the Stream interface. Every wait has a deadline, the one of
// the step the connection is in (handshake, request head, body, reply), and ends early
// when the server stops; a connection past its deadline fails every read and write from
// then on, so that the server closes it.
class TlsConnection final : public httplib::Stream {
public:
    using Clock = std::chrono::steady_clock;

    // Takes `socket` (but does not close it) for a new TLS session of `context`; waits
    // also end when `stopEvent` becomes readable. A reply must be written within
    // `replyTime`. Throws std::runtime_error.
    TlsConnection(int socket, SSL_CTX& context, int stopEvent, Clock::duration replyTime);
    ~TlsConnection() override;
    TlsConnection(const TlsConnection&) = delete;
    TlsConnection& operator=(const TlsConnection&) = delete;

    // The connection a request arrived on.
    static TlsConnection& Of(const httplib::Request& request);

    // The server side of the handshake. False when it fails or takes too long.
    bool Handshake(Clock::time_point deadline);

    // Waits for the first byte of another request on a kept connection. False when none
    // comes in time or the client has closed the connection.
    bool AwaitRequest(Clock::time_point deadline);

    // The deadline and the most bytes of a request head, read next.
    void ReadHeadUntil(Clock::time_point deadline, std::size_t maxBytes) {
        readDeadline_ = deadline;
        headBytesLeft_ = maxBytes;
    }

    // The deadline of the request's body, read next.
    void ReadUntil(Clock::time_point deadline) {
        readDeadline_ = deadline;
        headBytesLeft_.reset();
    }

    // Ends the connection after the request being served, whose body (up to `unreadBytes`)
    // is left unread: the connection cannot carry another request. After the answer,
    // what the client still sends is read and dropped until the body's deadline, so that
    // a client that sends its whole body before reading sees the answer, not a reset
    // connection.
    void CloseAfterAnswer(std::uint64_t unreadBytes);

    // Called once the request is answered. True when the connection may carry another.
    bool FinishRequest();

    // Sends the TLS close notification, without waiting, unless the session has failed;
    // then drops what is left of an unread body (see CloseAfterAnswer).
    void Close();

    SSL* Ssl() const { return ssl_; }

    // httplib::Stream
    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* data, size_t size) override;
    ssize_t write(const char* data, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    int socket() const override { return socket_; }

private:
    // How a wait for the socket ended.
    enum class Wait { Ready, Expired, Stopped };

    Wait WaitFor(short events, Clock::time_point deadline) const;
    // Continues a TLS call that wants the socket to be readable or writable; false when
    // the call failed for good, or the wait ended without the socket being ready.
    bool Continue(int result, Clock::time_point deadline);
    // True once the session failed, a deadline or the head's length passed, or the
    // server stopped.
    bool Ended() const { return failed_ || expired_ || stopped_ || overlong_; }

    const int socket_;
    const int stopEvent_;
    const Clock::duration replyTime_;
    SSL* ssl_;
    Clock::time_point readDeadline_;
    Clock::time_point writeDeadline_;
    bool writing_ = false; // the last call was a write: a write after a read starts a reply
    bool failed_ = false;  // a fatal TLS error: no close notification may be sent
    mutable bool expired_ = false;
    mutable bool stopped_ = false;
    std::optional<std::size_t> headBytesLeft_; // while a head is read
    bool overlong_ = false;
    bool closeAfterAnswer_ = false;
    std::uint64_t unreadBytes_ = 0;
};
