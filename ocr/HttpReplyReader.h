#pragma once

#include <chrono>
#include <cstddef>
#include <string>

class NetConnection;

// Reads an HTTP reply from a connection through a buffer: lines for the status line and
// the headers, then the body in one of its three framings. Every method that fills a
// string appends to it as the bytes arrive, so a caller that stops on an exception
// keeps what was read so far.
class HttpReplyReader {
public:
    HttpReplyReader(NetConnection& connection, std::chrono::milliseconds waitLimit,
                    std::size_t maxReplySize);

    // The limit of each wait for more bytes from here on.
    void SetWaitLimit(std::chrono::milliseconds waitLimit) { waitLimit_ = waitLimit; }

    // One line, ending at LF, with a CR in front of the LF dropped. False when the
    // connection closed before any byte of the line; a line cut by the close is
    // SocketError.
    bool ReadLine(std::string& line);

    // Exactly `count` bytes; SocketError when the connection closes first.
    void ReadExactly(std::size_t count, std::string& out);

    // A chunked body, its chunks joined; the trailer block is read and dropped.
    void ReadChunked(std::string& out);

    // Everything up to the peer's closing of the connection.
    void ReadUntilClose(std::string& out);

private:
    // Reads more bytes into the buffer; false when the peer has closed.
    bool Fill();
    std::size_t Buffered() const { return buffer_.size() - position_; }
    // Throws when `have` + `more` bytes would pass the reply size limit.
    void CheckSize(std::size_t have, std::size_t more) const;

    NetConnection& connection_;
    std::chrono::milliseconds waitLimit_;
    std::size_t maxReplySize_;
    std::string buffer_;
    std::size_t position_ = 0;
};
