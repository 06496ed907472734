// The transport's reply reader, reading from a peer played from memory.
//
// The input describes the peer:
//   byte 0                    the most bytes one receive gives over the first 64 KiB (0: as
//                             many as the reader asks); 1 is a server that drips its reply
//   then, up to "[repeat]\n"  bytes sent once
//   after "[repeat]\n"        bytes sent again and again, for a server that never stops
// and then the peer closes. A peer that never stops meets the exchange's deadline after
// kDeadlineBytes, as a fast server meets the real one: the receive throws TimeoutError.
// Descriptions longer than kMaxInputSize are left alone (libFuzzer's inputs are 4 KiB).
//
// Properties:
// - the reader ends with the body or a ProviderError, never with another exception;
// - a body it returns is within the reply size limit;
// - the memory it holds stays bounded, however long the peer goes on sending;
// - only the chunks of a chunked body can be read until the deadline (chunk-size lines may
//   carry long extensions): heads, trailers, interim replies and the other framings of a
//   body are bounded, so any other reply ends before it.

#include "fuzz/FuzzCheck.h"
#include "ocr/HttpReplyReader.h"
#include "ocr/TransportErrors.h"

#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace {

constexpr std::string_view kRepeatMark = "[repeat]\n";
// The reply size limit here; the program's is 64 MiB, which would only make runs slower.
constexpr std::size_t kMaxReplySize = 64 * 1024;
constexpr std::size_t kMaxInputSize = 8 * 1024;
// Receives of the described size over this many bytes; then as many as the reader asks.
constexpr std::size_t kPiecesUpTo = 64 * 1024;
// Twice what a reply that ends can take from a peer of kMaxInputSize: its first head (64 KiB
// and a line over that), 100 interim heads (each within two repetitions of the endless part,
// which holds the blank line that ends it) and the body (the size limit, twice with a
// failure's). Reaching it means that the reader was still going.
constexpr std::size_t kDeadlineBytes = 4 * 1024 * 1024;
// What the reader may hold at once: its buffer (a line of up to 64 KiB and one receive), a
// head of up to 64 KiB, the body and the strings' spare room.
constexpr std::size_t kMaxHeldBytes = 1024 * 1024;

class MemoryPeer {
public:
    MemoryPeer(std::size_t pieceSize, std::string_view once, std::string_view again)
        : pieceSize_(pieceSize), once_(once), again_(again) {}

    std::size_t Receive(char* buffer, std::size_t size) {
        if (pieceSize_ > 0 && sent_ < kPiecesUpTo)
            size = std::min(size, pieceSize_);
        std::size_t given = 0;
        while (given < size) {
            if (once_.empty()) {
                if (again_.empty())
                    break;
                if (sent_ >= kDeadlineBytes) {
                    deadlineReached_ = true;
                    throw TimeoutError("the exchange passed its deadline");
                }
                once_ = again_;
            }
            const std::size_t take = std::min(size - given, once_.size());
            std::memcpy(buffer + given, once_.data(), take);
            once_.remove_prefix(take);
            given += take;
            sent_ += take;
        }
        return given;
    }

    bool DeadlineReached() const { return deadlineReached_; }

private:
    std::size_t pieceSize_;
    std::string_view once_;
    std::string_view again_;
    std::size_t sent_ = 0;
    bool deadlineReached_ = false;
};

// Whether a peer that sends `once` and then `again` for ever can keep a reader in the chunks
// of a chunked body: the reply names the coding, and the endless part can make chunk-size
// lines, which need a hex digit.
bool CanRepeatChunks(std::string_view once, std::string_view again) {
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c;
    };
    const auto namesChunked = [&lower](std::string_view text) {
        constexpr std::string_view kChunked = "chunked";
        return std::search(text.begin(), text.end(), kChunked.begin(), kChunked.end(),
                           [&lower](char a, char b) { return lower(a) == b; }) != text.end();
    };
    const bool hexDigit = std::any_of(again.begin(), again.end(), [&lower](char c) {
        return (c >= '0' && c <= '9') || (lower(c) >= 'a' && lower(c) <= 'f');
    });
    return (namesChunked(once) || namesChunked(again)) && hexDigit;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > kMaxInputSize)
        return 0;
    const std::size_t pieceSize = data[0];
    const std::string_view script(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t mark = script.find(kRepeatMark);
    const std::string_view once = script.substr(0, mark);
    const std::string_view again = mark == std::string_view::npos
                                       ? std::string_view()
                                       : script.substr(mark + kRepeatMark.size());

    const std::size_t heldBefore = __sanitizer_get_current_allocated_bytes();
    const auto checkHeld = [heldBefore] {
        const std::size_t held = __sanitizer_get_current_allocated_bytes();
        CheckProperty(held < heldBefore || held - heldBefore <= kMaxHeldBytes,
                      "the reader holds more than 1 MiB of a reply");
    };

    MemoryPeer peer(pieceSize, once, again);
    TransportOptions options;
    options.maxReplySize = kMaxReplySize;
    HttpReplyReader reader(
        [&peer, &checkHeld](char* buffer, std::size_t count, std::chrono::milliseconds) {
            checkHeld();
            return peer.Receive(buffer, count);
        },
        options);
    try {
        const std::string body = reader.ReadReply();
        CheckProperty(body.size() <= kMaxReplySize, "a body larger than the reply size limit");
        checkHeld();
    } catch (const ProviderError&) {
    }
    CheckProperty(!peer.DeadlineReached() || CanRepeatChunks(once, again),
                  "a reply was read until the exchange's deadline outside the chunks of its body");
    return 0;
}
