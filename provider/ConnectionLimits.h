#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

// How long a client of the provider may take over each step of a connection, how large a
// request head may be, and how many connections are served at once. A connection that
// overruns a step, or sends a longer head, is closed without a reply, so a slow, idle or
// chatty client holds a thread, a socket and memory for a bounded time only.
struct ConnectionLimits {
    using Duration = std::chrono::milliseconds;

    // The TLS handshake, from the moment the connection is taken up.
    Duration handshake{5000};
    // The request line and headers: from the end of the handshake for the first request,
    // from the first byte of the next one on a kept connection.
    Duration requestHead{5000};
    // The request line and headers together (the program sends about 200 bytes).
    std::size_t requestHeadBytes = 64 * 1024;
    // A kept-alive connection waiting for its next request.
    Duration keepAliveIdle{2000};
    // The body: this much, plus one second for every bodyBytesPerSecond bytes announced.
    Duration bodyBase{5000};
    std::uint64_t bodyBytesPerSecond = 1024 * 1024;
    // Writing one reply.
    Duration reply{10000};
    // Connections served at once; further ones wait in the listening socket's queue.
    std::size_t connections = 128;

    Duration BodyTime(std::uint64_t announcedBytes) const {
        return bodyBase + Duration(announcedBytes * 1000 / bodyBytesPerSecond);
    }
};
