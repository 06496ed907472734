#include "ocr/ProviderTransport.h"

#include "ocr/HttpReplyReader.h"
#include "ocr/NetConnection.h"
#include "ocr/TransportErrors.h"
#include "ocr/Url.h"

#include <pthread.h>
#include <signal.h>

namespace {

std::string HostHeaderValue(const UrlParts& url) {
    const bool ipv6 = url.host.find(':') != std::string::npos;
    std::string value = ipv6 ? "[" + url.host + "]" : url.host;
    if (url.port != 80)
        value += ":" + std::to_string(url.port);
    return value;
}

// The request line and the header lines, up to the empty line that ends them; the body
// follows on the wire without being copied behind them.
std::string BuildRequestHead(const UrlParts& url, const std::string& contentType,
                             std::size_t bodyLength) {
    if (contentType.find_first_of("\r\n") != std::string::npos)
        throw ProviderError("the content type holds a line break");
    std::string head = "POST " + url.path + " HTTP/1.0\r\n";
    if (url.scheme == "http")
        head += "Connection: keep-alive\r\n";
    head += "Content-Type: ";
    head += contentType.empty() ? std::string(kFormContentType) : contentType;
    head += "\r\nContent-Length: " + std::to_string(bodyLength) + "\r\n";
    head += "Host: " + HostHeaderValue(url) + "\r\n";
    head += "Accept: text/html, */*\r\n";
    head += "User-Agent: ";
    head += kUserAgent;
    head += "\r\n\r\n";
    return head;
}

// Writing to a socket whose peer has gone raises SIGPIPE, which would end the program.
// Plain sends use MSG_NOSIGNAL; OpenSSL writes with write(), so SIGPIPE is blocked in
// this thread for the exchange and a SIGPIPE it raised is taken off before unblocking.
class SigpipeBlock {
public:
    SigpipeBlock() {
        sigemptyset(&sigpipe_);
        sigaddset(&sigpipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &sigpipe_, &previous_);
        sigset_t pending;
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    }
    ~SigpipeBlock() {
        sigset_t pending;
        sigpending(&pending);
        if (!wasPending_ && sigismember(&pending, SIGPIPE) == 1) {
            const timespec noWait{};
            sigtimedwait(&sigpipe_, nullptr, &noWait);
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

private:
    sigset_t sigpipe_;
    sigset_t previous_;
    bool wasPending_ = false;
};

} // namespace

std::string PostForm(const std::string& url, const FormLines& lines,
                     const std::string& contentType) {
    return PostForm(url, lines, contentType, DefaultTransportOptions());
}

std::string PostForm(const std::string& url, const FormLines& lines, const std::string& contentType,
                     const TransportOptions& options) {
    const UrlParts parts = SplitUrl(url);
    const std::string body = EncodeFormBody(lines);
    const std::string head = BuildRequestHead(parts, contentType, body.size());

    const SigpipeBlock sigpipeBlock; // outlives the connection, whose close may write
    NetConnection connection(parts.host, parts.port, options.connectTimeout,
                             options.exchangeTimeout);
    if (parts.scheme == "https")
        connection.StartTls(parts.host, options.readTimeout);
    connection.SendAll(head, options.readTimeout);
    connection.SendAll(body, options.readTimeout);

    return HttpReplyReader(connection, options).ReadReply();
}
