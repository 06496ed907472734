#include "ocr/NetConnection.h"

#include "ocr/TransportErrors.h"

#include "base/PrivateFile.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

namespace {

using Clock = std::chrono::steady_clock;

struct AddrInfoFree {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

std::string SystemMessage(int error) {
    return std::strerror(error);
}

// The oldest error of OpenSSL's queue for this thread, as text, and the queue cleared.
std::string OpenSslMessage() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return "no further detail";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// Adds the certificates of the PEM file at `path` to the context's trust store. The file
// is read by base/'s reader rather than by OpenSSL, which would wait for ever on a FIFO
// put in its place; what is not a regular file fails the exchange with the reason.
void TrustExtraCaFile(SSL_CTX* ctx, const std::string& path) {
    const auto failure = [&](const std::string& reason) {
        return TlsError("cannot load the CA file \"" + path +
                        "\" named by OCRSNAP_CA_FILE: " + reason);
    };
    std::string pem;
    try {
        pem = ReadWholeFile(path);
    } catch (const std::system_error& error) {
        throw TlsError(std::string("cannot use the CA file named by OCRSNAP_CA_FILE: ") +
                       error.what());
    }
    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    const std::unique_ptr<STACK_OF(X509_INFO), void (*)(STACK_OF(X509_INFO)*)> infos(
        bio ? PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr) : nullptr,
        [](STACK_OF(X509_INFO) * list) { sk_X509_INFO_pop_free(list, X509_INFO_free); });
    if (!infos)
        throw failure(OpenSslMessage());
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    int added = 0;
    for (int i = 0; i < sk_X509_INFO_num(infos.get()); ++i) {
        X509* certificate = sk_X509_INFO_value(infos.get(), i)->x509;
        if (certificate && X509_STORE_add_cert(store, certificate) == 1)
            ++added;
    }
    ERR_clear_error(); // a certificate already in the store is not a failure
    if (added == 0)
        throw failure("no certificate in it");
}

// "60 s", or "1500 ms" for a duration that is not whole seconds.
std::string DurationText(std::chrono::milliseconds duration) {
    const auto ms = duration.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

bool IsIpAddress(const std::string& host) {
    in6_addr address;
    return inet_pton(AF_INET, host.c_str(), &address) == 1 ||
           inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

int RemainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// poll() for one descriptor until `deadline`; false when the deadline passed first.
bool PollUntil(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd entry{fd, events, 0};
        const int ready = poll(&entry, 1, RemainingMs(deadline));
        if (ready > 0)
            return true;
        if (ready == 0)
            return false;
        if (errno != EINTR)
            throw SocketError("waiting on the connection failed: " + SystemMessage(errno));
    }
}

// Connects one non-blocking socket to one address; gives the socket, or -1 with
// `error` set. Sets `timedOut` when the deadline ran out during the attempt.
int ConnectOne(const addrinfo& address, Clock::time_point deadline, int& error, bool& timedOut) {
    const int fd = socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          address.ai_protocol);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    if (connect(fd, address.ai_addr, address.ai_addrlen) == 0)
        return fd;
    if (errno != EINPROGRESS) {
        error = errno;
        close(fd);
        return -1;
    }
    if (!PollUntil(fd, POLLOUT, deadline)) {
        timedOut = true;
        close(fd);
        return -1;
    }
    int socketError = 0;
    socklen_t length = sizeof socketError;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &socketError, &length) != 0)
        socketError = errno;
    if (socketError != 0) {
        error = socketError;
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

void NetConnection::SslCtxFree::operator()(SSL_CTX* ctx) const {
    SSL_CTX_free(ctx);
}

void NetConnection::SslFree::operator()(SSL* ssl) const {
    SSL_free(ssl);
}

NetConnection::NetConnection(const std::string& host, std::uint16_t port,
                             std::chrono::milliseconds connectTimeout,
                             std::chrono::milliseconds exchangeTimeout)
    : deadline_(Clock::now() + exchangeTimeout), exchangeTimeout_(exchangeTimeout) {
    const Clock::time_point deadline = std::min(Clock::now() + connectTimeout, deadline_);

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int status = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (status != 0)
        throw SocketError("cannot resolve host \"" + host + "\": " + gai_strerror(status));
    const std::unique_ptr<addrinfo, AddrInfoFree> addresses(found);

    int lastError = 0;
    bool timedOut = false;
    for (const addrinfo* address = addresses.get(); address; address = address->ai_next) {
        fd_ = ConnectOne(*address, deadline, lastError, timedOut);
        if (fd_ >= 0) {
            // The request goes out as two writes, its head and its body: without this the
            // second, when small, would wait for the server to acknowledge the first.
            const int on = 1;
            setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            return;
        }
        if (timedOut)
            break;
    }
    const std::string target = host + ":" + service;
    if (timedOut)
        throw TimeoutError("connecting to " + target + " timed out");
    throw SocketError("cannot connect to " + target + ": " + SystemMessage(lastError));
}

NetConnection::~NetConnection() {
    if (ssl_) {
        // One close_notify, without waiting for the peer's answer.
        SSL_shutdown(ssl_.get());
        ERR_clear_error();
    }
    ssl_.reset();
    ctx_.reset();
    if (fd_ >= 0)
        close(fd_);
}

bool NetConnection::WaitReady(short events, std::chrono::milliseconds waitLimit) const {
    const Clock::time_point ownLimit = Clock::now() + waitLimit;
    if (PollUntil(fd_, events, std::min(ownLimit, deadline_)))
        return true;
    if (deadline_ < ownLimit)
        ThrowPastDeadline();
    return false;
}

void NetConnection::CheckDeadline() const {
    if (Clock::now() >= deadline_)
        ThrowPastDeadline();
}

void NetConnection::ThrowPastDeadline() const {
    throw TimeoutError("the exchange did not end within " + DurationText(exchangeTimeout_));
}

void NetConnection::StartTls(const std::string& host, std::chrono::milliseconds waitLimit) {
    ERR_clear_error();
    ctx_.reset(SSL_CTX_new(TLS_client_method()));
    if (!ctx_)
        throw TlsError("cannot create the TLS context: " + OpenSslMessage());
    SSL_CTX_set_min_proto_version(ctx_.get(), TLS1_2_VERSION);
    // A server that closes without close_notify ends an until-close body like a plain
    // close; Content-Length and chunked bodies still detect a cut reply.
    SSL_CTX_set_options(ctx_.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_set_default_verify_paths(ctx_.get()) != 1)
        throw TlsError("cannot load the system's trust store: " + OpenSslMessage());
    if (const char* extraCa = std::getenv("OCRSNAP_CA_FILE"); extraCa && *extraCa)
        TrustExtraCaFile(ctx_.get(), extraCa);

    ssl_.reset(SSL_new(ctx_.get()));
    if (!ssl_ || SSL_set_fd(ssl_.get(), fd_) != 1)
        throw TlsError("cannot create the TLS session: " + OpenSslMessage());
    if (IsIpAddress(host)) {
        // No SNI for an address; the certificate must name the address itself.
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_.get()), host.c_str()) != 1)
            throw TlsError("cannot set the expected address: " + OpenSslMessage());
    } else {
        if (SSL_set_tlsext_host_name(ssl_.get(), host.c_str()) != 1 ||
            SSL_set1_host(ssl_.get(), host.c_str()) != 1)
            throw TlsError("cannot set the expected host name: " + OpenSslMessage());
    }

    for (;;) {
        CheckDeadline();
        const int result = SSL_connect(ssl_.get());
        if (result == 1)
            break;
        const long verify = SSL_get_verify_result(ssl_.get());
        if (verify != X509_V_OK) {
            ERR_clear_error();
            throw TlsError(std::string("the server's certificate was refused: ") +
                           X509_verify_cert_error_string(verify));
        }
        if (!WaitForTls(result, waitLimit, "TLS handshake"))
            throw TlsError("the server closed the connection during the TLS handshake");
    }
}

bool NetConnection::WaitForTls(int result, std::chrono::milliseconds waitLimit, const char* what) {
    const int savedErrno = errno; // of the failed call, before anything else can change it
    const int error = SSL_get_error(ssl_.get(), result);
    switch (error) {
    case SSL_ERROR_WANT_READ:
        if (!WaitReady(POLLIN, waitLimit))
            throw TimeoutError(std::string(what) + " timed out");
        return true;
    case SSL_ERROR_WANT_WRITE:
        if (!WaitReady(POLLOUT, waitLimit))
            throw TimeoutError(std::string(what) + " timed out");
        return true;
    case SSL_ERROR_ZERO_RETURN:
        return false;
    case SSL_ERROR_SYSCALL:
        if (ERR_peek_error() == 0 && savedErrno == 0)
            return false;
        if (ERR_peek_error() == 0)
            throw SocketError(std::string(what) + " failed: " + SystemMessage(savedErrno));
        [[fallthrough]];
    default:
        throw TlsError(std::string(what) + " failed: " + OpenSslMessage());
    }
}

void NetConnection::SendAll(std::string_view data, std::chrono::milliseconds waitLimit) {
    while (!data.empty()) {
        CheckDeadline();
        if (ssl_) {
            ERR_clear_error();
            errno = 0;
            std::size_t written = 0;
            const int result = SSL_write_ex(ssl_.get(), data.data(), data.size(), &written);
            if (result == 1) {
                data.remove_prefix(written);
            } else if (!WaitForTls(result, waitLimit, "sending the request")) {
                throw SocketError("the server closed the connection while the request was sent");
            }
            continue;
        }
        const ssize_t sent = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent >= 0) {
            data.remove_prefix(static_cast<std::size_t>(sent));
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!WaitReady(POLLOUT, waitLimit))
                throw TimeoutError("sending the request timed out");
        } else if (errno != EINTR) {
            throw SocketError("sending the request failed: " + SystemMessage(errno));
        }
    }
}

std::size_t NetConnection::Receive(char* buffer, std::size_t size,
                                   std::chrono::milliseconds waitLimit) {
    for (;;) {
        // Also when bytes keep coming without a wait: a reply that never ends ends here.
        CheckDeadline();
        if (ssl_) {
            ERR_clear_error();
            errno = 0;
            std::size_t received = 0;
            const int result = SSL_read_ex(ssl_.get(), buffer, size, &received);
            if (result == 1)
                return received;
            if (!WaitForTls(result, waitLimit, "reading the reply"))
                return 0;
            continue;
        }
        const ssize_t received = recv(fd_, buffer, size, 0);
        if (received >= 0)
            return static_cast<std::size_t>(received);
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!WaitReady(POLLIN, waitLimit))
                throw TimeoutError("waiting for the reply timed out");
        } else if (errno != EINTR) {
            throw SocketError("reading the reply failed: " + SystemMessage(errno));
        }
    }
}
