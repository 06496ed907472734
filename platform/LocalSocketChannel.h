#pragma once

#include "base/FileDescriptor.h"
#include "platform/InstanceChannel.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

class QObject;

// The instance channel as a local stream socket in a folder that only this user may open,
// with a line protocol: a start sends one request line ("activate", "recognise" or
// "recognise last-region") and the running copy answers "ok" once it has taken it, or
// "unknown request".
//
// Both ends check that the peer runs as the same user (SO_PEERCRED). A lock file beside
// the socket (flock) is held while a start looks for a running copy, removes the socket of
// a dead one and begins to listen, and while the running copy removes its socket at the
// end: two starts at once never both listen, and no start removes a socket that another
// has just made. The running copy answers within its event loop; it reads at most
// kMaxRequestLength bytes within kRequestTimeout from each peer and keeps at most
// kMaxConnections peers at a time, and drops a peer that sends more, says nothing or comes
// beyond that without an answer. Every descriptor is close-on-exec, so programs that the
// copy starts (the browser of the help page) never hold the channel.
class LocalSocketChannel : public InstanceChannel {
public:
    // How long a start waits for the running copy to take its request.
    static constexpr std::chrono::milliseconds kAnswerTimeout{10000};
    // How long a start waits for a place in the running copy's queue of connections.
    static constexpr std::chrono::milliseconds kConnectTimeout{2000};
    static constexpr std::chrono::milliseconds kRequestTimeout{2000};
    static constexpr std::size_t kMaxRequestLength = 64;
    static constexpr int kMaxConnections = 8;

    // The socket `<folder>/<name>.socket` and its lock `<folder>/<name>.lock`. Claim makes
    // the folder (mode 0700) when it is missing, and refuses one that is not a folder of
    // this user closed to everybody else. `answerTimeout`: how long Claim waits for the
    // running copy to take its request.
    LocalSocketChannel(std::string folder, std::string name,
                       std::chrono::milliseconds answerTimeout = kAnswerTimeout);
    ~LocalSocketChannel() override;
    LocalSocketChannel(const LocalSocketChannel&) = delete;
    LocalSocketChannel& operator=(const LocalSocketChannel&) = delete;

    ClaimOutcome Claim(InstanceRequest request) override;
    void Serve(RequestHandler handler) override;
    void Close() override;

    std::string SocketPath() const { return folder_ + "/" + name_ + ".socket"; }
    std::string LockPath() const { return folder_ + "/" + name_ + ".lock"; }

    // $XDG_RUNTIME_DIR/ocrsnap; <TMPDIR or /tmp>/ocrsnap-<uid> when XDG_RUNTIME_DIR is
    // unset, empty or not an absolute path.
    static std::string DefaultFolder();
    // The desktop this process runs on, from WAYLAND_DISPLAY and DISPLAY (":0.0" and ":0"
    // are one display), as a file name: letters, digits and "._:-" as they are, other
    // bytes as %XX, a long name as a hash. "default" when neither is set.
    static std::string DesktopName();

    // The line of a request without its line break, and back.
    static std::string RequestLine(InstanceRequest request);
    static std::optional<InstanceRequest> ParseRequestLine(std::string_view line);

private:
    class Connection;
    enum class Delivery { Taken, Closed, NotTaken };

    // The lock of the channel, held until the descriptor is closed.
    FileDescriptor Lock() const;
    // A connection to the running copy; none when no copy listens (a socket left behind is
    // removed). `busy` is set when a copy listens but has no room for another connection.
    FileDescriptor ConnectToRunningCopy(bool* busy) const;
    void Listen();
    Delivery HandOver(const FileDescriptor& copy, InstanceRequest request) const;
    void AcceptConnections();
    void PauseAccepting();
    void Dispatch(InstanceRequest request);

    std::string folder_;
    std::string name_;
    std::chrono::milliseconds answerTimeout_;
    FileDescriptor listening_;
    // The socket file made by Listen, so that Close removes that one and no other.
    dev_t socketDevice_ = 0;
    ino_t socketInode_ = 0;
    RequestHandler handler_;
    // Parent of the notifiers and connections of Serve; deleting it stops them all and
    // drops the requests not yet handed to the handler.
    std::unique_ptr<QObject> serving_;
    int connections_ = 0;
};
