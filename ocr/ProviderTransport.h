#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The one transport of both exchanges with the OCR provider: a form-encoded HTTP/1.0
// POST over TCP or TLS, answered with a body that the caller reads as JSON.

// Form lines, each name "=" value; a value may hold any byte, CR LF included.
using FormLines = std::vector<std::string>;

// The content type that an empty content type stands for.
inline constexpr std::string_view kFormContentType = "application/x-www-form-urlencoded";

// The product text of the User-Agent header.
inline constexpr std::string_view kUserAgent = "ocrsnap/0.1";

// Byte-by-byte form encoding: "0"-"9", "A"-"Z", "a"-"z" pass, the space becomes "+",
// every other byte "%" and two uppercase hexadecimal digits.
std::string EncodeFormValue(std::string_view value);

// The request body of `lines`: each non-empty value encoded (names never are), lines
// joined with "&" after each when there are two or more (so the body ends with "&"),
// bytes 0x20 and below trimmed from both ends.
std::string EncodeFormBody(const FormLines& lines);

// An "http" or "https" URL taken apart. The port is the one the URL names, else 80 for
// http and 443 for https. An IPv6 address is written in brackets in the URL; `host`
// holds it without them.
struct UrlParts {
    std::string scheme; // "http" or "https"
    std::string host;
    std::uint16_t port = 0;
    std::string path; // "/" when the URL has none
    bool operator==(const UrlParts&) const = default;
};

// Throws ProviderError for a URL that is not http(s)://host[:port][/path], or that
// holds a blank or a control character.
UrlParts SplitUrl(std::string_view url);

// The limits of one exchange.
struct TransportOptions {
    // Resolving and connecting together.
    std::chrono::milliseconds connectTimeout{15000};
    // Each wait for the server: TLS handshake, sending, and each wait for reply bytes.
    std::chrono::milliseconds readTimeout{30000};
    // Each wait for the body of a failure reply, which is read only to be carried by
    // the exception.
    std::chrono::milliseconds failureBodyTimeout{2000};
    // A larger reply fails; the provider's replies are a few kilobytes.
    std::size_t maxReplySize = 64 * 1024 * 1024;
};

// The limits that the three-argument PostForm uses, process-wide. Tests shorten them.
TransportOptions DefaultTransportOptions();
void SetDefaultTransportOptions(const TransportOptions& options);

// Posts `lines` to `url` and returns the reply body exactly as received (a chunked
// coding undone). An empty `contentType` stands for kFormContentType. Blocks until the
// exchange is over; returns only for a success status and throws otherwise:
// SocketError / TimeoutError, TlsError, MalformedReplyError, or HttpProtocolError for
// a non-success status, a redirect, or any reply with a Location header.
std::string PostForm(const std::string& url, const FormLines& lines,
                     const std::string& contentType);
std::string PostForm(const std::string& url, const FormLines& lines, const std::string& contentType,
                     const TransportOptions& options);
