#pragma once

#include "ocr/FormEncoding.h"
#include "ocr/TransportOptions.h"

#include <string>
#include <string_view>

// The one transport of both exchanges with the OCR provider: a form-encoded HTTP/1.0
// POST over TCP or TLS, answered with a body that the caller reads as JSON.

// The content type that an empty content type stands for.
inline constexpr std::string_view kFormContentType = "application/x-www-form-urlencoded";

// The product text of the User-Agent header.
inline constexpr std::string_view kUserAgent = "ocrsnap/0.1";

// Posts `lines` to `url` and returns the reply body exactly as received (a chunked
// coding undone). An empty `contentType` stands for kFormContentType. Blocks until the
// exchange is over; returns only for a success status and throws otherwise:
// SocketError / TimeoutError, TlsError, MalformedReplyError, or HttpProtocolError for
// a non-success status, a redirect, or any reply with a Location header. The three-
// argument form takes the limits of DefaultTransportOptions().
std::string PostForm(const std::string& url, const FormLines& lines,
                     const std::string& contentType);
std::string PostForm(const std::string& url, const FormLines& lines, const std::string& contentType,
                     const TransportOptions& options);
