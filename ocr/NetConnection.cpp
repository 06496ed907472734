/*
 * Opens a non-blocking TCP socket to the first resolved address that connects, can lay a verified
 * TLS session over it through the OpenSslLibrary function table, then sends and receives with
 * every wait bounded. The constructor fixes deadline_ for the whole exchange. CheckDeadline runs
 * before each send, receive or handshake attempt, and WaitReady caps each poll at the sooner of
 * its own limit and deadline_. StartTls, when used, must come before SendAll and Receive; once
 * ssl_ is set, both go through OpenSSL's read and write calls and WaitForTls instead of send and
 * recv. The destructor sends close_notify, frees the session before the context and closes the
 * socket last.
 */
#include "ocr/NetConnection.h"

#include "ocr/OpenSslLibrary.h"
#include "ocr/TransportErrors.h"

#include "base/PrivateFile.h"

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

// Callers pass an errno captured right after the failing call, before later calls can change it.
std::string SystemMessage(int error) {
    return std::strerror(error);
}

// The oldest error of OpenSSL's queue for this thread, as text, and the queue cleared.
std::string OpenSslMessage(const OpenSslLibrary& openSsl) {
    const unsigned long code = openSsl.errGetError();
    // Clearing after taking the oldest code keeps the rest of this failure's queue from being
    // reported against the next one.
    openSsl.errClearError();
    if (code == 0)
        return "no further detail";
    char text[256];
    openSsl.errErrorStringN(code, text, sizeof text);
    return text;
}

struct BioFree {
    const OpenSslLibrary* openSsl;
    void operator()(BIO* bio) const { openSsl->bioFree(bio); }
};

// Frees the list and each X509_INFO in it, as sk_X509_INFO_pop_free does.
struct X509InfoListFree {
    const OpenSslLibrary* openSsl;
    void operator()(STACK_OF(X509_INFO) * list) const {
        // The typed stack goes through the generic OPENSSL_STACK interface, so the element free
        // function is cast to the generic free type.
        openSsl->skPopFree(reinterpret_cast<OPENSSL_STACK*>(list),
                           reinterpret_cast<OPENSSL_sk_freefunc>(openSsl->x509InfoFree));
    }
};

// Adds the certificates of the PEM file at `path` to the context's trust store. The file
// is read by base/'s reader rather than by OpenSSL, which would wait for ever on a FIFO
// put in its place; what is not a regular file fails the exchange with the reason.
void TrustExtraCaFile(const OpenSslLibrary& openSsl, SSL_CTX* ctx, const std::string& path) {
    const auto failure = [&](const std::string& reason) {
        return TlsError("cannot load the CA file \"" + path +
                        "\" named by OCRSNAP_CA_FILE: " + reason);
    };
    std::string pem;
    try {
        // A read failure arrives as std::system_error and is rethrown as TlsError carrying its
        // message.
        pem = ReadWholeFile(path);
    } catch (const std::system_error& error) {
        throw TlsError(std::string("cannot use the CA file named by OCRSNAP_CA_FILE: ") +
                       error.what());
    }
    // The memory BIO reads pem's bytes in place, so pem must outlive it; being declared earlier,
    // pem is destroyed after bio. A null BIO gives null infos below, which throws with OpenSSL's
    // queued reason.
    const std::unique_ptr<BIO, BioFree> bio(
        openSsl.bioNewMemBuf(pem.data(), static_cast<int>(pem.size())), BioFree{&openSsl});
    const std::unique_ptr<STACK_OF(X509_INFO), X509InfoListFree> infos(
        bio ? openSsl.pemX509InfoReadBio(bio.get(), nullptr, nullptr, nullptr) : nullptr,
        X509InfoListFree{&openSsl});
    if (!infos)
        throw failure(OpenSslMessage(openSsl));
    const auto* list = reinterpret_cast<const OPENSSL_STACK*>(infos.get());
    X509_STORE* store = openSsl.sslCtxGetCertStore(ctx);
    int added = 0;
    // Entries without a certificate, such as a key in the same file, have a null x509 and are
    // skipped; only certificates the store accepts are counted.
    for (int i = 0; i < openSsl.skNum(list); ++i) {
        X509* certificate = static_cast<X509_INFO*>(openSsl.skValue(list, i))->x509;
        if (certificate && openSsl.x509StoreAddCert(store, certificate) == 1)
            ++added;
    }
    openSsl.errClearError(); // a certificate already in the store is not a failure
    // A file that parses but yields no accepted certificate still fails the exchange.
    if (added == 0)
        throw failure("no certificate in it");
}

// "60 s", or "1500 ms" for a duration that is not whole seconds.
std::string DurationText(std::chrono::milliseconds duration) {
    // 60000 ms gives "60 s"; 1500 ms gives "1500 ms".
    const auto ms = duration.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

bool IsIpAddress(const std::string& host) {
    // in6_addr is large enough for either family, so one buffer serves both tries; only the result
    // is used.
    in6_addr address;
    return inet_pton(AF_INET, host.c_str(), &address) == 1 ||
           inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

int RemainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Clamped at 0 because a negative timeout would make poll wait without limit; a passed
    // deadline thus polls once and returns.
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// poll() for one descriptor until `deadline`; false when the deadline passed first.
bool PollUntil(int fd, short events, Clock::time_point deadline) {
    // After EINTR the loop polls again with the time left recomputed from the deadline, so a
    // signal never lengthens the wait.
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
    // SOCK_NONBLOCK makes connect return EINPROGRESS instead of blocking; SOCK_CLOEXEC keeps the
    // descriptor out of child processes.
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
    // Writability means the connect has finished, successfully or not; the outcome is read from
    // SO_ERROR below.
    if (!PollUntil(fd, POLLOUT, deadline)) {
        timedOut = true;
        close(fd);
        return -1;
    }
    int socketError = 0;
    socklen_t length = sizeof socketError;
    // If getsockopt itself fails, its errno is reported as the connect error.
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

// Both are made only after OpenSSL has been loaded.
void NetConnection::SslCtxFree::operator()(SSL_CTX* ctx) const {
    OpenSslLibrary::Get().sslCtxFree(ctx);
}

void NetConnection::SslFree::operator()(SSL* ssl) const {
    OpenSslLibrary::Get().sslFree(ssl);
}

NetConnection::NetConnection(const std::string& host, std::uint16_t port,
                             std::chrono::milliseconds connectTimeout,
                             std::chrono::milliseconds exchangeTimeout)
    : deadline_(Clock::now() + exchangeTimeout), exchangeTimeout_(exchangeTimeout) {
    // Connecting gets the sooner of the two limits, e.g. a 10 s connectTimeout within a 5 s
    // exchange gets 5 s.
    const Clock::time_point deadline = std::min(Clock::now() + connectTimeout, deadline_);

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The service is the numeric port, so no service-name lookup is done.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int status = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (status != 0)
        throw SocketError("cannot resolve host \"" + host + "\": " + gai_strerror(status));
    // Owned from here, so each throw below still frees the list.
    const std::unique_ptr<addrinfo, AddrInfoFree> addresses(found);

    int lastError = 0;
    bool timedOut = false;
    // Addresses are tried in resolver order; a refused one moves on to the next, leaving its errno
    // in lastError for the final message.
    for (const addrinfo* address = addresses.get(); address; address = address->ai_next) {
        fd_ = ConnectOne(*address, deadline, lastError, timedOut);
        if (fd_ >= 0) {
            // The request goes out as two writes, its head and its body: without this the
            // second, when small, would wait for the server to acknowledge the first.
            const int on = 1;
            setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            return;
        }
        // All attempts share one deadline, so after a timeout no time is left for the remaining
        // addresses.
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
        const OpenSslLibrary& openSsl = OpenSslLibrary::Get();
        // The result is not checked; errClearError drops whatever the shutdown queued so the
        // thread's error queue is empty for later calls.
        openSsl.sslShutdown(ssl_.get());
        openSsl.errClearError();
    }
    // Session first, then the context it was made from, and the socket both use last.
    ssl_.reset();
    ctx_.reset();
    if (fd_ >= 0)
        close(fd_);
}

bool NetConnection::WaitReady(short events, std::chrono::milliseconds waitLimit) const {
    const Clock::time_point ownLimit = Clock::now() + waitLimit;
    // E.g. with waitLimit 30 s and 5 s left to the deadline, poll waits 5 s and then the
    // exchange's TimeoutError is thrown; with 60 s left it returns false after 30 s for the caller
    // to report its own timeout.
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
    const OpenSslLibrary& openSsl = OpenSslLibrary::Get();
    // Drops stale errors of this thread so that OpenSslMessage reports only what this setup
    // causes.
    openSsl.errClearError();
    ctx_.reset(openSsl.sslCtxNew(openSsl.tlsClientMethod()));
    if (!ctx_)
        throw TlsError("cannot create the TLS context: " + OpenSslMessage(openSsl));
    // SSL_CTX_set_min_proto_version
    openSsl.sslCtxCtrl(ctx_.get(), SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
    // A server that closes without close_notify ends an until-close body like a plain
    // close; Content-Length and chunked bodies still detect a cut reply.
    openSsl.sslCtxSetOptions(ctx_.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
    // With SSL_VERIFY_PEER and no callback, a failed verification makes the handshake fail.
    openSsl.sslCtxSetVerify(ctx_.get(), SSL_VERIFY_PEER, nullptr);
    if (openSsl.sslCtxSetDefaultVerifyPaths(ctx_.get()) != 1)
        throw TlsError("cannot load the system's trust store: " + OpenSslMessage(openSsl));
    // Only a non-empty value names a file; unset or empty adds nothing.
    if (const char* extraCa = std::getenv("OCRSNAP_CA_FILE"); extraCa && *extraCa)
        TrustExtraCaFile(openSsl, ctx_.get(), extraCa);

    ssl_.reset(openSsl.sslNew(ctx_.get()));
    // The session runs over the connected non-blocking socket, so SSL_connect returns wanting to
    // read or write instead of blocking.
    if (!ssl_ || openSsl.sslSetFd(ssl_.get(), fd_) != 1)
        throw TlsError("cannot create the TLS session: " + OpenSslMessage(openSsl));
    if (IsIpAddress(host)) {
        // No SNI for an address; the certificate must name the address itself.
        if (openSsl.x509VerifyParamSet1IpAsc(openSsl.sslGet0Param(ssl_.get()), host.c_str()) != 1)
            throw TlsError("cannot set the expected address: " + OpenSslMessage(openSsl));
    } else {
        // SSL_set_tlsext_host_name, then the name the certificate must carry.
        if (openSsl.sslCtrl(ssl_.get(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                            const_cast<char*>(host.c_str())) != 1 ||
            openSsl.sslSet1Host(ssl_.get(), host.c_str()) != 1)
            throw TlsError("cannot set the expected host name: " + OpenSslMessage(openSsl));
    }

    // Each round retries SSL_connect after waiting for what it asked; CheckDeadline bounds the
    // whole handshake by the exchange's deadline.
    for (;;) {
        CheckDeadline();
        const int result = openSsl.sslConnect(ssl_.get());
        if (result == 1)
            break;
        // Checked after each failed round so a refused certificate is reported with its
        // verification reason rather than as a generic handshake failure.
        const long verify = openSsl.sslGetVerifyResult(ssl_.get());
        if (verify != X509_V_OK) {
            openSsl.errClearError();
            throw TlsError(std::string("the server's certificate was refused: ") +
                           openSsl.x509VerifyCertErrorString(verify));
        }
        if (!WaitForTls(result, waitLimit, "TLS handshake"))
            throw TlsError("the server closed the connection during the TLS handshake");
    }
}

bool NetConnection::WaitForTls(int result, std::chrono::milliseconds waitLimit, const char* what) {
    const int savedErrno = errno; // of the failed call, before anything else can change it
    const OpenSslLibrary& openSsl = OpenSslLibrary::Get();
    // Classifies the failed call from its return value and the thread's error queue.
    const int error = openSsl.sslGetError(ssl_.get(), result);
    switch (error) {
    case SSL_ERROR_WANT_READ:
        if (!WaitReady(POLLIN, waitLimit))
            throw TimeoutError(std::string(what) + " timed out");
        return true;
    case SSL_ERROR_WANT_WRITE:
        if (!WaitReady(POLLOUT, waitLimit))
            throw TimeoutError(std::string(what) + " timed out");
        return true;
    // The peer sent close_notify: a clean end of the TLS stream.
    case SSL_ERROR_ZERO_RETURN:
        return false;
    case SSL_ERROR_SYSCALL:
        // SYSCALL with an empty queue and errno 0 is the socket closing without close_notify,
        // treated as a close; the callers zero errno beforehand so a stale value cannot turn this
        // into SocketError.
        if (openSsl.errPeekError() == 0 && savedErrno == 0)
            return false;
        // An empty queue with errno set is a failed system call, reported with its errno.
        if (openSsl.errPeekError() == 0)
            throw SocketError(std::string(what) + " failed: " + SystemMessage(savedErrno));
        [[fallthrough]];
    // Anything else, including SYSCALL with an OpenSSL error queued, is a TLS failure with
    // OpenSSL's reason.
    default:
        throw TlsError(std::string(what) + " failed: " + OpenSslMessage(openSsl));
    }
}

void NetConnection::SendAll(std::string_view data, std::chrono::milliseconds waitLimit) {
    while (!data.empty()) {
        CheckDeadline();
        if (ssl_) {
            const OpenSslLibrary& openSsl = OpenSslLibrary::Get();
            // Clearing the queue and errno before the write lets WaitForTls tell a plain close
            // from a failure.
            openSsl.errClearError();
            errno = 0;
            std::size_t written = 0;
            const int result = openSsl.sslWriteEx(ssl_.get(), data.data(), data.size(), &written);
            if (result == 1) {
                // Only the bytes written are dropped; the loop sends the rest.
                data.remove_prefix(written);
            } else if (!WaitForTls(result, waitLimit, "sending the request")) {
                throw SocketError("the server closed the connection while the request was sent");
            }
            continue;
        }
        // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of SIGPIPE for the
        // process.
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
            const OpenSslLibrary& openSsl = OpenSslLibrary::Get();
            openSsl.errClearError();
            errno = 0;
            std::size_t received = 0;
            const int result = openSsl.sslReadEx(ssl_.get(), buffer, size, &received);
            if (result == 1)
                return received;
            // A closed TLS stream is returned as 0, the same as a plain close below.
            if (!WaitForTls(result, waitLimit, "reading the reply"))
                return 0;
            continue;
        }
        const ssize_t received = recv(fd_, buffer, size, 0);
        // 0 from recv is the peer's orderly close, passed on as Receive's 0; any positive count
        // returns at once.
        if (received >= 0)
            return static_cast<std::size_t>(received);
        // Nothing buffered yet: wait for input within waitLimit; EINTR simply retries.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!WaitReady(POLLIN, waitLimit))
                throw TimeoutError("waiting for the reply timed out");
        } else if (errno != EINTR) {
            throw SocketError("reading the reply failed: " + SystemMessage(errno));
        }
    }
}
