#pragma once

#include <stdexcept>
#include <string>

// Failures of an exchange with the OCR provider. The workers catch every exception and
// report their own failure text; these types let tests and callers tell causes apart.

// Base of every failure raised by the transport or the JSON reader.
class ProviderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Name resolution, connect, send or receive failed, or the peer closed the connection
// before the reply was complete.
class SocketError : public ProviderError {
public:
    using ProviderError::ProviderError;
};

// A bounded wait (connect, read, send or TLS handshake) ran out.
class TimeoutError : public SocketError {
public:
    using SocketError::SocketError;
};

// The TLS layer could not be set up, the handshake failed, or the server's certificate
// did not pass verification.
class TlsError : public ProviderError {
public:
    using ProviderError::ProviderError;
};

// The reply's framing could not be read: a bad status or header block, bad chunk
// sizes, or a reply larger than the transport accepts.
class MalformedReplyError : public ProviderError {
public:
    using ProviderError::ProviderError;
};

// The server answered with a status that is not a success, or with a redirect. Carries
// the status code (-1 when the status line had no readable number), the status line and
// the body that could be read within the short wait for it.
class HttpProtocolError : public ProviderError {
public:
    HttpProtocolError(int statusCode, std::string statusLine, std::string body)
        : ProviderError("HTTP request failed: " + statusLine), statusCode_(statusCode),
          statusLine_(std::move(statusLine)), body_(std::move(body)) {}

    int StatusCode() const { return statusCode_; }
    const std::string& StatusLine() const { return statusLine_; }
    const std::string& Body() const { return body_; }

private:
    int statusCode_;
    std::string statusLine_;
    std::string body_;
};

// A JSON reader operation met nothing: text that does not parse, a missing member, a
// value of the wrong kind, an index out of range.
class JsonError : public ProviderError {
public:
    using ProviderError::ProviderError;
};
