#pragma once

#include <chrono>
#include <cstddef>

// The limits of one exchange with the OCR provider. Every wait is bounded by its own
// limit and, over all, by the exchange's deadline: a server that drips its reply, or
// sends interim replies or header lines for ever, cannot keep an exchange going longer
// than exchangeTimeout.
struct TransportOptions {
    // Resolving and connecting together.
    std::chrono::milliseconds connectTimeout{15000};
    // Each wait for the server: TLS handshake, sending, and each wait for reply bytes once
    // the reply has begun.
    std::chrono::milliseconds readTimeout{30000};
    // The wait for the first byte of the reply once the request has gone out: the time
    // the provider takes to do its work.
    std::chrono::milliseconds replyTimeout{30000};
    // Each wait for the body of a failure reply, which is read only to be carried by
    // the exception.
    std::chrono::milliseconds failureBodyTimeout{2000};
    // The whole exchange, from the start of the connection to the reply's last byte.
    std::chrono::milliseconds exchangeTimeout{60000};
    // A larger reply fails; the provider's replies are a few kilobytes.
    std::size_t maxReplySize = 64 * 1024 * 1024;
};

// How long the recognition waits for the provider to answer. The local provider took
// 24-26 s for a dense 1920 x 1080 screen (about 200 lines in four columns) on a busy
// 2-core machine, and up to 65 s has been seen there: the wait leaves room beyond that.
inline constexpr std::chrono::milliseconds kRecognitionReplyTimeout{120000};

// The limits of the token exchange and of the three-argument PostForm, process-wide:
// the defaults above (the reply within 30 s, the whole exchange within 60 s). Tests
// shorten them.
TransportOptions DefaultTransportOptions();
void SetDefaultTransportOptions(const TransportOptions& options);

// The limits of the recognition, process-wide: those of the token exchange, except that
// the reply may take kRecognitionReplyTimeout to begin and the whole exchange a minute
// more (connecting, sending a large picture, reading the lines).
TransportOptions RecognitionTransportOptions();
void SetRecognitionTransportOptions(const TransportOptions& options);
