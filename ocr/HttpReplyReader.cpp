#include "ocr/HttpReplyReader.h"

#include "ocr/NetConnection.h"
#include "ocr/TransportErrors.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace {

constexpr std::size_t kReceiveSize = 16 * 1024;
// Longer status, header or chunk-size lines are not HTTP from a sane server.
constexpr std::size_t kMaxLineLength = 64 * 1024;

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

std::size_t ParseChunkSize(std::string_view line) {
    line = TrimBlanks(line.substr(0, line.find(';'))); // chunk extensions are ignored
    std::size_t size = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), size, 16);
    if (line.empty() || error != std::errc() || end != line.data() + line.size())
        throw MalformedReplyError("bad chunk size line \"" + std::string(line) + "\"");
    return size;
}

} // namespace

HttpReplyReader::HttpReplyReader(NetConnection& connection, std::chrono::milliseconds waitLimit,
                                 std::size_t maxReplySize)
    : connection_(connection), waitLimit_(waitLimit), maxReplySize_(maxReplySize) {}

bool HttpReplyReader::Fill() {
    // Drop what was consumed before growing the buffer.
    if (position_ > 0) {
        buffer_.erase(0, position_);
        position_ = 0;
    }
    const std::size_t old = buffer_.size();
    buffer_.resize(old + kReceiveSize);
    const std::size_t received =
        connection_.Receive(buffer_.data() + old, kReceiveSize, waitLimit_);
    buffer_.resize(old + received);
    return received > 0;
}

void HttpReplyReader::CheckSize(std::size_t have, std::size_t more) const {
    if (more > maxReplySize_ || have > maxReplySize_ - more)
        throw MalformedReplyError("the reply is larger than " + std::to_string(maxReplySize_) +
                                  " bytes");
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
    while (ReadLine(line) && !line.empty()) {
    }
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
