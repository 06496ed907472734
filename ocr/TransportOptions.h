#pragma once

#include <chrono>
#include <cstddef>

// The limits of one exchange with the OCR provider.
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
