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
#include <vector>

class QObject;
class QSocketNotifier;

// The instance channel as a local stream socket in a folder that only this user may open,
// with a line protocol: a start sends one request line ("activate", "recognise" or
// "recognise last-region") and the running copy answers "ok" once it has taken it, or
// "unknown request".
//
// Both ends check that the peer runs as the same user (SO_PEERCRED). A lock file beside
// the socket (flock) is held while a start that found no copy looks again, removes the
// socket of a dead one and begins to listen, and while the running copy removes its socket
// at the end: two starts at once never both listen, and no start removes a socket that
// another has just made. Nobody waits for the lock for ever: a start for kLockTimeout, the
// ending copy for kCloseLockTimeout.
//
// The running copy answers within its event loop. It reads at most kMaxRequestLength
// bytes within kRequestTimeout from each peer, and drops a peer that sends more or says
// nothing in that time without an answer. A peer is read as soon as it is taken from the
// socket's queue, and a start, which sends its line as soon as it is connected, is mostly
// answered then and there; at most kMaxConnections peers that have not sent their whole
// line yet are waited for, and one beyond them is dropped, so that peers which say nothing
// never keep starts out. A start whose connection is closed without an answer, or that
// finds the queue full, tries again after a pause that grows each time, until
// kAnswerTimeout after it began. Every descriptor is close-on-exec, so programs that the
// copy starts (the browser of the help page) never hold the channel.
class LocalSocketChannel : public InstanceChannel {
public:
    // How long a start waits in all for the running copy to take its request.
    static constexpr std::chrono::milliseconds kAnswerTimeout{10000};
    // How long one try of a start waits for a place in the queue of a busy copy.
    static constexpr std::chrono::milliseconds kConnectTimeout{500};
    static constexpr std::chrono::milliseconds kRequestTimeout{2000};
    // How long a start that found no copy waits for the lock before it gives up on the
    // channel, and how long the ending copy waits for it before it leaves its socket for
    // the next start to remove.
    static constexpr std::chrono::milliseconds kLockTimeout{3000};
    static constexpr std::chrono::milliseconds kCloseLockTimeout{1000};
    static constexpr std::size_t kMaxRequestLength = 64;
    static constexpr std::size_t kMaxConnections = 8;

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
    void StopServing() override;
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
    static std::string RequestLine(const InstanceRequest& request);
    static std::optional<InstanceRequest> ParseRequestLine(std::string_view line);

private:
    class Connection;
    enum class Delivery { Taken, Closed, NotTaken };
    enum class Reach {
        Connected,  // to the running copy
        Busy,       // a copy listens, but its queue has no room for another connection
        Absent,     // no socket
        LeftBehind, // a socket that nobody listens on
    };

    // The lock of the channel, held until the descriptor is closed; nothing when another
    // process has held it for all of `limit`.
    std::optional<FileDescriptor> LockWithin(std::chrono::milliseconds limit) const;
    // A connection to the running copy, when `*reach` says Connected.
    FileDescriptor Connect(Reach* reach) const;
    void Listen();
    Delivery HandOver(const FileDescriptor& copy, const InstanceRequest& request,
                      std::chrono::steady_clock::time_point deadline) const;
    void AcceptConnections();
    void PauseAccepting();
    void ConnectionEnded(Connection* connection);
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
    QSocketNotifier* listeningNotifier_ = nullptr; // a child of serving_
    // The peers waited for, children of serving_.
    std::vector<Connection*> connections_;
};
