#include "provider/TlsConnection.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>

namespace {

// The address and port of a socket name, as text and number.
void AddressAndPort(const sockaddr_storage& address, std::string& ip, int& port) {
    char text[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET) {
        const auto& ipv4 = reinterpret_cast<const sockaddr_in&>(address);
        inet_ntop(AF_INET, &ipv4.sin_addr, text, sizeof text);
        port = ntohs(ipv4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& ipv6 = reinterpret_cast<const sockaddr_in6&>(address);
        inet_ntop(AF_INET6, &ipv6.sin6_addr, text, sizeof text);
        port = ntohs(ipv6.sin6_port);
    }
    ip = text;
}

} // namespace

TlsConnection::TlsConnection(int socket, SSL_CTX& context, int stopEvent, Clock::duration replyTime)
    : socket_(socket), stopEvent_(stopEvent), replyTime_(replyTime), ssl_(SSL_new(&context)) {
    if (ssl_ == nullptr) {
        ERR_clear_error();
        throw std::runtime_error("cannot start a TLS session");
    }
    SSL_set_fd(ssl_, socket_);
    SSL_set_app_data(ssl_, this);
    // Every wait is a poll with the deadline of the step the connection is in.
    const int flags = ::fcntl(socket_, F_GETFL);
    ::fcntl(socket_, F_SETFL, flags | O_NONBLOCK);
}

TlsConnection::~TlsConnection() {
    SSL_free(ssl_);
}

TlsConnection& TlsConnection::Of(const httplib::Request& request) {
    return *static_cast<TlsConnection*>(SSL_get_app_data(request.ssl));
}

bool TlsConnection::Handshake(Clock::time_point deadline) {
    for (;;) {
        ERR_clear_error();
        const int result = SSL_accept(ssl_);
        if (result == 1)
            return true;
        if (!Continue(result, deadline))
            return false;
    }
}

bool TlsConnection::AwaitRequest(Clock::time_point deadline) {
    // A peek leaves the byte for the request's reader; records that carry no data (a
    // key update, say) are taken in the meantime.
    for (;;) {
        char byte = 0;
        std::size_t got = 0;
        ERR_clear_error();
        const int result = SSL_peek_ex(ssl_, &byte, 1, &got);
        if (result == 1)
            return true;
        if (SSL_get_error(ssl_, result) == SSL_ERROR_ZERO_RETURN || !Continue(result, deadline))
            return false;
    }
}

bool TlsConnection::FinishRequest() {
    writing_ = false;
    return !closeAfterAnswer_ && !Ended();
}

void TlsConnection::CloseAfterAnswer(std::uint64_t unreadBytes) {
    closeAfterAnswer_ = true;
    unreadBytes_ = unreadBytes;
}

void TlsConnection::Close() {
    if (failed_)
        return;
    ERR_clear_error();
    SSL_shutdown(ssl_);
    ERR_clear_error();
    if (unreadBytes_ == 0 || Ended())
        return;
    // Closing a socket with bytes unread makes the system reset the connection, and a
    // client still sending loses the answer that was already on its way. The provider
    // stops sending instead and reads the encrypted rest of the body without keeping it,
    // up to its length plus what TLS adds to it.
    ::shutdown(socket_, SHUT_WR);
    std::uint64_t left = unreadBytes_ + unreadBytes_ / 64 + 16 * 1024;
    char scrap[16 * 1024];
    while (left > 0 && WaitFor(POLLIN, readDeadline_) == Wait::Ready) {
        const ssize_t got = ::recv(socket_, scrap, std::min<std::uint64_t>(sizeof scrap, left), 0);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
            break;
        if (got > 0)
            left -= static_cast<std::uint64_t>(got);
    }
}

TlsConnection::Wait TlsConnection::WaitFor(short events, Clock::time_point deadline) const {
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            expired_ = true;
            return Wait::Expired;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        pollfd waits[2] = {{socket_, events, 0}, {stopEvent_, POLLIN, 0}};
        const int ready = ::poll(waits, 2, static_cast<int>(std::min<long long>(left, INT_MAX)));
        if (ready < 0 && errno != EINTR) {
            stopped_ = true;
            return Wait::Stopped;
        }
        if (ready > 0 && waits[1].revents != 0) {
            stopped_ = true;
            return Wait::Stopped;
        }
        // An error or hang-up counts as ready: the TLS call that follows finds it out.
        if (ready > 0 && waits[0].revents != 0)
            return Wait::Ready;
    }
}

bool TlsConnection::Continue(int result, Clock::time_point deadline) {
    switch (SSL_get_error(ssl_, result)) {
    case SSL_ERROR_WANT_READ:
        return WaitFor(POLLIN, deadline) == Wait::Ready;
    case SSL_ERROR_WANT_WRITE:
        return WaitFor(POLLOUT, deadline) == Wait::Ready;
    case SSL_ERROR_ZERO_RETURN:
        return false;
    default:
        failed_ = true;
        return false;
    }
}

bool TlsConnection::is_readable() const {
    return !Ended() && (SSL_pending(ssl_) > 0 || WaitFor(POLLIN, readDeadline_) == Wait::Ready);
}

bool TlsConnection::is_writable() const {
    return !Ended() &&
           WaitFor(POLLOUT, writing_ ? writeDeadline_ : Clock::now() + replyTime_) == Wait::Ready;
}

ssize_t TlsConnection::read(char* data, size_t size) {
    writing_ = false;
    if (headBytesLeft_) {
        if (*headBytesLeft_ == 0)
            overlong_ = true;
        size = std::min(size, *headBytesLeft_);
    }
    while (!Ended()) {
        std::size_t got = 0;
        ERR_clear_error();
        const int result = SSL_read_ex(ssl_, data, size, &got);
        if (result == 1) {
            if (headBytesLeft_)
                *headBytesLeft_ -= got;
            return static_cast<ssize_t>(got);
        }
        if (SSL_get_error(ssl_, result) == SSL_ERROR_ZERO_RETURN)
            return 0;
        if (!Continue(result, readDeadline_))
            break;
    }
    return -1;
}

ssize_t TlsConnection::write(const char* data, size_t size) {
    if (!writing_) {
        writing_ = true;
        writeDeadline_ = Clock::now() + replyTime_;
    }
    if (size == 0)
        return 0;
    // Without partial writes, a write that has to wait is repeated with the same bytes,
    // as TLS requires.
    while (!Ended()) {
        std::size_t written = 0;
        ERR_clear_error();
        const int result = SSL_write_ex(ssl_, data, size, &written);
        if (result == 1)
            return static_cast<ssize_t>(written);
        if (!Continue(result, writeDeadline_))
            break;
    }
    return -1;
}

void TlsConnection::get_remote_ip_and_port(std::string& ip, int& port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        AddressAndPort(address, ip, port);
}

void TlsConnection::get_local_ip_and_port(std::string& ip, int& port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        AddressAndPort(address, ip, port);
}
