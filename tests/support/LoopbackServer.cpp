/*
 * Runs a scripted HTTP-like server on one background thread. Run accepts connections one after
 * another and hands each to Serve, which follows the ServerScript; other threads read Requests()
 * under mutex_. stop_ is the only signal to end: the accept loop, the hold loops and the stream
 * loop poll it about every 10 ms. Because connections are served in turn, a Silent or held
 * connection keeps later clients waiting in the backlog until the server stops.
 */
#include "support/LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <stdexcept>

namespace {

// Reads from a plain socket or a TLS session; 0 at the end or on an error.
struct Channel {
    int fd;
    SSL* ssl;

    // With TLS, reads decrypted bytes through the session; otherwise it reads the socket. A
    // timeout from SO_RCVTIMEO also reads as 0.
    long Read(char* buffer, std::size_t size) const {
        if (ssl) {
            std::size_t got = 0;
            return SSL_read_ex(ssl, buffer, size, &got) == 1 ? static_cast<long>(got) : 0;
        }
        const ssize_t got = recv(fd, buffer, size, 0);
        return got > 0 ? got : 0;
    }
    // False when the peer has gone (or stopped reading for the send bound).
    bool Write(const std::string& data) const {
        if (data.empty())
            return true;
        if (ssl) {
            std::size_t written = 0;
            // A single SSL_write_ex, which by default reports success only once the whole buffer
            // has been written.
            return SSL_write_ex(ssl, data.data(), data.size(), &written) == 1;
        }
        std::size_t sent = 0;
        while (sent < data.size()) {
            // send may write only part of the data, so the loop resumes at the offset.
            // MSG_NOSIGNAL turns a vanished peer into an error rather than SIGPIPE.
            const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }
};

std::size_t RequestContentLength(const std::string& head) {
    // Header names are case-insensitive, so the search runs on a lowercased copy while the number
    // is parsed from the original.
    std::string lower = head;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The leading CRLF keeps the search on header lines, so a match in the request line does not
    // count. 17 is the length of "\r\ncontent-length:", so the parse starts just after the colon.
    const std::size_t at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos)
        return 0;
    return std::stoul(head.substr(at + 17));
}

// The request head up to the empty line, then as many body bytes as it announces.
std::string ReadRequest(const Channel& channel) {
    std::string request;
    char buffer[16384];
    std::size_t headEnd;
    while ((headEnd = request.find("\r\n\r\n")) == std::string::npos) {
        const long got = channel.Read(buffer, sizeof buffer);
        if (got <= 0)
            return request;
        request.append(buffer, static_cast<std::size_t>(got));
    }
    // Example: a blank line found at 100 with Content-Length 10 gives total 114. The last read may
    // bring bytes past that, and they are kept too.
    const std::size_t total = headEnd + 4 + RequestContentLength(request.substr(0, headEnd));
    while (request.size() < total) {
        const long got = channel.Read(buffer, sizeof buffer);
        if (got <= 0)
            break;
        request.append(buffer, static_cast<std::size_t>(got));
    }
    return request;
}

} // namespace

int LoopbackServer::Listen(const std::string& address, std::uint16_t port, int backlog) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    // SO_REUSEADDR lets a fixed port be bound again while earlier connections to it are still
    // closing.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &socketAddress.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&socketAddress), sizeof socketAddress) != 0 ||
        listen(fd, backlog) != 0) {
        const int error = errno;
        close(fd);
        // close may overwrite errno, so the error from bind or listen is restored for the caller's
        // message.
        errno = error;
        return -1;
    }
    return fd;
}

std::uint16_t LoopbackServer::PortOf(int listener) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // For a listener bound to port 0, this reads the port the kernel chose; 0 when the query
    // fails.
    if (getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

std::uint16_t LoopbackServer::ClosedPort() {
    // Binds to a free port and closes it at once, so the port is free when this returns.
    const int listener = Listen("127.0.0.1", 0, 1);
    if (listener < 0)
        return 0;
    const std::uint16_t port = PortOf(listener);
    close(listener);
    return port;
}

LoopbackServer::LoopbackServer(Options options, ServerScript script) : script_(std::move(script)) {
    listener_ = Listen(options.address, options.port, 16);
    if (listener_ < 0)
        throw std::runtime_error("test server cannot listen on " + options.address + ":" +
                                 std::to_string(options.port) + ": " + std::strerror(errno));
    port_ = PortOf(listener_);

    if (options.tls) {
        tlsContext_ = SSL_CTX_new(TLS_server_method());
        if (!tlsContext_ || SSL_CTX_use_certificate(tlsContext_, options.tls->cert.get()) != 1 ||
            SSL_CTX_use_PrivateKey(tlsContext_, options.tls->key.get()) != 1)
            throw std::runtime_error("test server cannot set up TLS");
    }
    // The thread starts last, because Run reads listener_, port_ and tlsContext_.
    thread_ = std::thread([this] { Run(); });
}

LoopbackServer::~LoopbackServer() {
    // Run and Serve check stop_ every 10 ms or so, so the join returns shortly. The listener is
    // closed only after the thread has stopped using it.
    stop_ = true;
    thread_.join();
    close(listener_);
    SSL_CTX_free(tlsContext_);
}

std::vector<std::string> LoopbackServer::Requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
}

void LoopbackServer::HoldUntilStopped() const {
    while (!stop_)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void LoopbackServer::Run() {
    // A client that has gone makes writes fail with EPIPE; the signal must not end the
    // test program, and it is blocked only in this thread so that the client side runs
    // with the default disposition.
    sigset_t sigpipe;
    sigemptyset(&sigpipe);
    sigaddset(&sigpipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &sigpipe, nullptr);

    while (!stop_) {
        pollfd entry{listener_, POLLIN, 0};
        // The short poll timeout lets the loop check stop_ instead of blocking in accept.
        if (poll(&entry, 1, 10) <= 0)
            continue;
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // No read of the server may outlast a broken test.
        const timeval limit{5, 0};
        // Reads and writes on the accepted socket give up after five seconds.
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        Serve(fd);
        close(fd);
    }
}

void LoopbackServer::Serve(int fd) {
    // Silent and ReplyAtOnce act before any TLS setup, so the client's handshake gets no answer,
    // or plain bytes.
    if (script_.action == ServerScript::Action::Silent) {
        HoldUntilStopped();
        return;
    }
    if (script_.action == ServerScript::Action::ReplyAtOnce) {
        Channel{fd, nullptr}.Write(script_.reply);
        return;
    }
    SSL* ssl = nullptr;
    if (tlsContext_) {
        ssl = SSL_new(tlsContext_);
        SSL_set_fd(ssl, fd);
        // A failed handshake is counted and the connection dropped. ERR_clear_error keeps
        // OpenSSL's error queue from carrying into the next connection.
        if (SSL_accept(ssl) != 1) {
            ++failedHandshakes_;
            ERR_clear_error();
            SSL_free(ssl);
            return;
        }
    }
    const Channel channel{fd, ssl};
    if (script_.action != ServerScript::Action::CloseAtOnce) {
        // CloseAtOnce skips the block below: after the handshake the connection is closed without
        // reading.
        std::string request = ReadRequest(channel);
        {
            const std::lock_guard lock(mutex_);
            requests_.push_back(std::move(request));
        }
        const bool clientStayed = channel.Write(script_.reply);
        if (script_.action == ServerScript::Action::ReplyAndHold)
            HoldUntilStopped();
        // Repeats go out only when the reply reached the client, and the connection is held only
        // when all the repeats were sent.
        if (script_.action == ServerScript::Action::Stream && clientStayed &&
            StreamRepeats(fd, ssl))
            HoldWhileClientStays(fd);
    }
    if (ssl) {
        SSL_shutdown(ssl);
        ERR_clear_error();
        SSL_free(ssl);
    }
}

void LoopbackServer::HoldWhileClientStays(int fd) const {
    while (!stop_) {
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, 10) <= 0)
            continue;
        char discarded[4096]; // what the client still sends (a TLS close) is of no interest
        // recv returns 0 when the client closes, or below 0 on an error or timeout; either ends
        // the hold.
        if (recv(fd, discarded, sizeof discarded, 0) <= 0)
            return;
    }
}

bool LoopbackServer::StreamRepeats(int fd, SSL* ssl) const {
    const Channel channel{fd, ssl};
    // Without a pause between them, repeats go out in blocks of about 64 KiB.
    std::string block = script_.repeat;
    // Example: with no interval, a 1000-byte repeat is copied until the block reaches 66000 bytes,
    // the first size of at least 65536.
    while (script_.interval.count() == 0 && !block.empty() && block.size() < 64 * 1024)
        block += script_.repeat;
    // Counts whole blocks, so the last one may go past streamBytes. Streaming 100 bytes of a
    // 30-byte repeat sends four blocks, 120 bytes. The pause comes before each block.
    for (std::size_t sent = 0; sent < script_.streamBytes && !stop_; sent += block.size()) {
        std::this_thread::sleep_for(script_.interval);
        if (!channel.Write(block))
            return false;
    }
    return true;
}

std::string RandomLoopbackAddress() {
    std::random_device seed;
    std::mt19937 generator(seed());
    // No octet can be 0 or 255, so the second octet is never 0 and the address is never 127.0.0.1.
    std::uniform_int_distribution<int> part(1, 254);
    return "127." + std::to_string(part(generator)) + "." + std::to_string(part(generator)) + "." +
           std::to_string(part(generator));
}
