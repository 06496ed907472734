#pragma once

#include "ocr/TransportOptions.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

class NetConnection;

// Reads the HTTP reply to one request from a connection, through a buffer: the status
// line and the headers (interim 100 replies skipped), the classification of the status,
// then the body in the framing the headers announce. The first byte may take the
// options' replyTimeout, every later wait readTimeout; heads, trailers and the number of
// interim replies are bounded, and the connection ends the exchange at its deadline.
class HttpReplyReader {
public:
    // Where the reply's bytes come from: up to `size` bytes into `buffer`, waiting at most
    // `waitLimit` for the first of them; 0 when the peer has closed. A connection's Receive,
    // or bytes from memory (the fuzz target's peer).
    using ReceiveFunction = std::function<std::size_t(char* buffer, std::size_t size,
                                                      std::chrono::milliseconds waitLimit)>;

    HttpReplyReader(NetConnection& connection, const TransportOptions& options);
    HttpReplyReader(ReceiveFunction receive, const TransportOptions& options);

    // The reply body exactly as received (a chunked coding undone) for a success status;
    // empty for 204. Throws HttpProtocolError for a redirect, any reply with a Location
    // header and every status outside 200-299 (304 included), carrying the body read
    // within the short wait for it; SocketError / TimeoutError when the connection closes
    // early, a wait runs out or the exchange passes its deadline; MalformedReplyError for
    // a framing that cannot be read, a head or trailer of more than 256 lines or 64 KiB,
    // more than 100 interim replies, or a reply larger than the limit.
    std::string ReadReply();

private:
    struct Head;

    Head ReadHead();
    // The body in whichever framing the head announces, appended to `body` as it
    // arrives, so a caller that stops on an exception keeps what was read so far.
    void ReadBody(const Head& head, std::string& body);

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

    // Reads more bytes into the buffer; false when the peer has closed.
    bool Fill();
    std::size_t Buffered() const { return buffer_.size() - position_; }
    // Throws when `have` + `more` bytes would pass the reply size limit.
    void CheckSize(std::size_t have, std::size_t more) const;

    ReceiveFunction receive_;
    TransportOptions options_;
    std::chrono::milliseconds waitLimit_;
    bool replyBegun_ = false;
    std::string buffer_;
    std::size_t position_ = 0;
};
