/*
 * Runs each accepted socket through a TLS session of its own, with a deadline for each step, and
 * hands the decrypted requests to cpp-httplib's process_request. Every TlsConnection gets the
 * shared stop event, which Shutdown writes once so that pending waits end. openConnections_ counts
 * sockets from entry to exit of process_and_close_socket. The constructor installs
 * ConnectionThreads as the library's task queue.
 */
#include "provider/HttpsServer.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

#include <openssl/err.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "provider/ConnectionThreads.h"
#include "provider/TlsConnection.h"

namespace {

FileDescriptor MakeStopEvent() {
    FileDescriptor event(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!event.IsOpen())
        throw std::runtime_error("cannot make an event for stopping the server");
    return event;
}

} // namespace

HttpsServer::HttpsServer(const std::function<bool(SSL_CTX&)>& setUpTls, ConnectionLimits limits)
    : limits_(limits), context_(SSL_CTX_new(TLS_server_method())), stopEvent_(MakeStopEvent()) {
    // A setup failure leaves context_ null, which is_valid reports. The OpenSSL error queue is
    // cleared in either case.
    if (context_ != nullptr && !setUpTls(*context_)) {
        SSL_CTX_free(context_);
        context_ = nullptr;
    }
    ERR_clear_error();
    // The replies' Keep-Alive header tells clients how long a kept connection may idle.
    set_keep_alive_timeout(
        std::chrono::duration_cast<std::chrono::seconds>(limits_.keepAliveIdle).count());
    const std::size_t threads = limits_.connections;
    new_task_queue = [threads] {
        return new ConnectionThreads(threads);
    };
}

HttpsServer::~HttpsServer() {
    SSL_CTX_free(context_);
}

void HttpsServer::Shutdown() {
    // The event stays readable: every wait of every connection, now or later, ends.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(stopEvent_.Get(), &one, sizeof one);
    stop();
}

bool HttpsServer::process_and_close_socket(int socket) {
    // The descriptor is owned here, so it is closed on every way out of this method, including a
    // throw.
    const FileDescriptor owned(socket);
    ++openConnections_;
    const struct Closed {
        std::atomic<std::size_t>& count;
        ~Closed() { --count; }
    } closed{openConnections_};
    using Clock = TlsConnection::Clock;
    bool answered = false;
    try {
        TlsConnection connection(socket, *context_, stopEvent_.Get(), limits_.reply);
        if (connection.Handshake(Clock::now() + limits_.handshake)) {
            // Each pass serves one request, up to keep_alive_max_count_ per connection. The last
            // request is flagged so that its reply ends the connection.
            for (std::size_t served = 0; served < keep_alive_max_count_; ++served) {
                if (served > 0 && !connection.AwaitRequest(Clock::now() + limits_.keepAliveIdle))
                    break;
                connection.ReadHeadUntil(Clock::now() + limits_.requestHead,
                                         limits_.requestHeadBytes);
                const bool last = served + 1 == keep_alive_max_count_;
                bool clientCloses = false;
                answered = process_request(
                    connection, last, clientCloses,
                    [&connection](httplib::Request& request) { request.ssl = connection.Ssl(); });
                const bool reusable = connection.FinishRequest();
                // The loop also ends once stop() has closed the listening socket, so a shutdown
                // does not wait on further keep-alive requests.
                if (!answered || clientCloses || !reusable || svr_sock_ == INVALID_SOCKET)
                    break;
            }
        }
        connection.Close();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ocrsnap-provider: %s\n", error.what());
    }
    ::shutdown(socket, SHUT_RDWR);
    return answered;
}
