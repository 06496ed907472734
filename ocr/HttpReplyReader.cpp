#include "ocr/HttpReplyReader.h"

#include "base/AsciiText.h"
#include "ocr/NetConnection.h"
#include "ocr/TransportErrors.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t kReceiveSize = 16 * 1024;
// Longer status, header or chunk-size lines are not HTTP from a sane server.
constexpr std::size_t kMaxLineLength = 64 * 1024;
// One head (status line and header lines, or a chunked body's trailer) larger than this,
// or of more lines, is not HTTP from a sane server either; the provider's heads are a
// few hundred bytes. Without these bounds a server could fill the memory with headers.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
constexpr std::size_t kMaxHeadLines = 256;
// Interim replies (status 100) before the final one; the provider sends none.
constexpr int kMaxInterimReplies = 100;

std::size_t ParseChunkSize(std::string_view line) {
    line = TrimBlanks(line.substr(0, line.find(';'))); // chunk extensions are ignored
    std::size_t size = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), size, 16);
    if (line.empty() || error != std::errc() || end != line.data() + line.size())
        throw MalformedReplyError("bad chunk size line \"" + std::string(line) + "\"");
    return size;
}

// The second space-separated field of the status line as a decimal number, or -1.
int ParseStatusCode(std::string_view statusLine) {
    const std::size_t space = statusLine.find(' ');
    if (space == std::string_view::npos)
        return -1;
    std::string_view field = statusLine.substr(space + 1);
    field = field.substr(0, field.find(' '));
    int code = -1;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), code);
    if (field.empty() || error != std::errc() || end != field.data() + field.size() || code < 0)
        return -1;
    return code;
}

// Counts the lines and bytes of one head or trailer and throws MalformedReplyError past
// kMaxHeadLines or kMaxHeadBytes.
class HeadBudget {
public:
    explicit HeadBudget(const char* what) : what_(what) {}

    void Take(const std::string& line) {
        ++lines_;
        bytes_ += line.size() + 2; // with its line break
        if (lines_ > kMaxHeadLines)
            throw MalformedReplyError(std::string(what_) + " has more than " +
                                      std::to_string(kMaxHeadLines) + " lines");
        if (bytes_ > kMaxHeadBytes)
            throw MalformedReplyError(std::string(what_) + " is longer than " +
                                      std::to_string(kMaxHeadBytes) + " bytes");
    }

private:
    const char* what_;
    std::size_t lines_ = 0;
    std::size_t bytes_ = 0;
};

} // namespace

// The status line and the headers of one reply.
struct HttpReplyReader::Head {
    std::string statusLine;
    int statusCode = -1; // -1: the status line has no readable number
    std::vector<std::pair<std::string, std::string>> headers;

    const std::string* Header(std::string_view name) const {
        for (const auto& [headerName, value] : headers)
            if (EqualsIgnoringAsciiCase(headerName, name))
                return &value;
        return nullptr;
    }

    std::optional<long long> ContentLength() const {
        const std::string* text = Header("Content-Length");
        if (!text)
            return std::nullopt;
        long long length = 0;
        const auto [end, error] =
            std::from_chars(text->data(), text->data() + text->size(), length);
        if (text->empty() || error != std::errc() || end != text->data() + text->size() ||
            length < 0)
            return std::nullopt;
        return length;
    }

    bool IsChunked() const {
        const std::string* coding = Header("Transfer-Encoding");
        return coding && AsciiLowercase(*coding).find("chunked") != std::string::npos;
    }

    bool IsFailure() const {
        if (Header("Location"))
            return true; // redirects are never followed
        if (statusCode >= 300 && statusCode <= 399 && statusCode != 304)
            return true;
        return statusCode < 200 || statusCode > 299;
    }
};

HttpReplyReader::HttpReplyReader(NetConnection& connection, const TransportOptions& options)
    : HttpReplyReader(
          [&connection](char* buffer, std::size_t size, std::chrono::milliseconds waitLimit) {
              return connection.Receive(buffer, size, waitLimit);
          },
          options) {}

HttpReplyReader::HttpReplyReader(ReceiveFunction receive, const TransportOptions& options)
    : receive_(std::move(receive)), options_(options), waitLimit_(options.readTimeout) {}

std::string HttpReplyReader::ReadReply() {
    Head head = ReadHead();
    for (int interim = 0; head.statusCode == 100; ++interim) {
        if (interim == kMaxInterimReplies)
            throw MalformedReplyError("more than " + std::to_string(kMaxInterimReplies) +
                                      " interim replies");
        head = ReadHead();
    }

    if (head.IsFailure()) {
        // The body only travels with the exception: read what arrives within the short
        // limit, and keep what was read if that ends early.
        std::string body;
        waitLimit_ = options_.failureBodyTimeout;
        try {
            ReadBody(head, body);
        } catch (const ProviderError&) {
        }
        throw HttpProtocolError(head.statusCode, head.statusLine, std::move(body));
    }
    if (head.statusCode == 204)
        return {};
    std::string body;
    ReadBody(head, body);
    return body;
}

HttpReplyReader::Head HttpReplyReader::ReadHead() {
    Head head;
    if (!ReadLine(head.statusLine))
        throw SocketError("the connection closed before the reply");
    head.statusCode = ParseStatusCode(head.statusLine);
    HeadBudget budget("the reply's head");
    budget.Take(head.statusLine);
    std::string line;
    for (;;) {
        if (!ReadLine(line))
            throw SocketError("the connection closed in the middle of the reply's headers");
        budget.Take(line); // lines without a colon count too, although they are dropped
        if (line.empty())
            return head;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue; // not a header line; nothing of it is relied on
        head.headers.emplace_back(
            line.substr(0, colon),
            std::string(TrimBlanks(std::string_view(line).substr(colon + 1))));
    }
}

void HttpReplyReader::ReadBody(const Head& head, std::string& body) {
    const std::optional<long long> length = head.ContentLength();
    if (length && *length > 0)
        ReadExactly(static_cast<std::size_t>(*length), body);
    else if (head.IsChunked())
        ReadChunked(body);
    else if (!length)
        ReadUntilClose(body);
    // else Content-Length 0: no body
}

bool HttpReplyReader::Fill() {
    // Drop what was consumed before growing the buffer.
    if (position_ > 0) {
        buffer_.erase(0, position_);
        position_ = 0;
    }
    const std::size_t old = buffer_.size();
    buffer_.resize(old + kReceiveSize);
    // Until the first byte, the provider is at work: that wait has a limit of its own.
    const std::chrono::milliseconds wait = replyBegun_ ? waitLimit_ : options_.replyTimeout;
    const std::size_t received = receive_(buffer_.data() + old, kReceiveSize, wait);
    buffer_.resize(old + received);
    replyBegun_ = replyBegun_ || received > 0;
    return received > 0;
}

void HttpReplyReader::CheckSize(std::size_t have, std::size_t more) const {
    const std::size_t limit = options_.maxReplySize;
    if (more > limit || have > limit - more)
        throw MalformedReplyError("the reply is larger than " + std::to_string(limit) + " bytes");
}

bool HttpReplyReader::ReadLine(std::string& line) {
    line.clear();
    std::size_t searched = 0;
    for (;;) {
        const char* start = buffer_.data() + position_;
        if (const void* lf = std::memchr(start + searched, '\n', Buffered() - searched)) {
            std::size_t length = static_cast<const char*>(lf) - start;
            position_ += length + 1;
            if (length > 0 && start[length - 1] == '\r')
                --length;
            line.assign(start, length);
            return true;
        }
        searched = Buffered();
        if (searched > kMaxLineLength)
            throw MalformedReplyError("a line of the reply is longer than " +
                                      std::to_string(kMaxLineLength) + " bytes");
        if (!Fill()) {
            if (Buffered() == 0)
                return false;
            throw SocketError("the connection closed in the middle of a line of the reply");
        }
    }
}

void HttpReplyReader::ReadExactly(std::size_t count, std::string& out) {
    CheckSize(out.size(), count);
    while (count > 0) {
        if (Buffered() == 0 && !Fill())
            throw SocketError("the connection closed before the reply was complete");
        const std::size_t take = std::min(count, Buffered());
        out.append(buffer_, position_, take);
        position_ += take;
        count -= take;
    }
}

void HttpReplyReader::ReadChunked(std::string& out) {
    std::string line;
    for (;;) {
        if (!ReadLine(line))
            throw SocketError("the connection closed before the last chunk");
        const std::size_t size = ParseChunkSize(line);
        if (size == 0)
            break;
        ReadExactly(size, out);
        if (!ReadLine(line))
            throw SocketError("the connection closed after a chunk");
        if (!line.empty())
            throw MalformedReplyError("a chunk is longer than its size line says");
    }
    // Trailer lines up to the empty line; a server that closes instead ends them too.
    HeadBudget budget("the chunked body's trailer");
    while (ReadLine(line) && !line.empty())
        budget.Take(line);
}

void HttpReplyReader::ReadUntilClose(std::string& out) {
    for (;;) {
        if (Buffered() > 0) {
            CheckSize(out.size(), Buffered());
            out.append(buffer_, position_, Buffered());
            position_ = buffer_.size();
        }
        if (!Fill())
            return;
    }
}
