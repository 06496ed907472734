#include "platform/LocalSocketChannel.h"

#include "base/LanguageTypes.h"

#include <QMetaObject>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::string_view kAnswerTaken = "ok";
constexpr std::string_view kAnswerUnknown = "unknown request";
constexpr int kBacklog = 16;
// The pauses of a start between its tries: the first, and the longest they grow to.
constexpr milliseconds kFirstRetryPause{50};
constexpr milliseconds kLongestRetryPause{1000};
// How often a wait for the lock looks whether it is free.
constexpr milliseconds kLockPollInterval{10};
// A longer desktop name is replaced by its hash, so the socket's path stays short.
constexpr std::size_t kMaxDesktopName = 48;

[[noreturn]] void ThrowSystemError(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// The folder must be ours and closed to everybody else: in a shared temporary folder
// another user could have made it first, or put a link there.
void PrepareFolder(const std::string& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        ThrowSystemError("cannot make the folder " + folder);
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0)
        ThrowSystemError("cannot read the folder " + folder);
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)
        throw std::runtime_error(folder + " is not a folder of this user closed to others");
}

sockaddr_un AddressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        throw std::runtime_error("the socket path " + path + " is too long");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// Whether the peer of a connected local socket runs as this process's user.
bool PeerIsThisUser(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer &&
           peer.uid == ::geteuid();
}

void SendAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            ThrowSystemError("cannot send the request to the running copy");
        }
        text.remove_prefix(static_cast<std::size_t>(sent));
    }
}

std::string PercentEncoded(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
            (byte >= '0' && byte <= '9') || c == '.' || c == '_' || c == ':' || c == '-') {
            out.push_back(c);
        } else {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", byte);
            out += escape;
        }
    }
    return out;
}

// FNV-1a: the same name gives the same hash in every build and on every machine.
std::string HashName(std::string_view text) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
    return std::string("desktop-") + digits;
}

// ":0.0" and ":0" name the same display; the screen number is dropped.
std::string DisplayWithoutScreen(std::string display) {
    const auto colon = display.rfind(':');
    if (colon != std::string::npos) {
        const auto dot = display.find('.', colon);
        if (dot != std::string::npos)
            display.resize(dot);
    }
    return display;
}

// The value of an environment variable, empty when it is unset.
std::string TextOf(const char* value) {
    return value != nullptr ? value : "";
}

milliseconds Left(Clock::time_point deadline) {
    return std::max(milliseconds(0),
                    std::chrono::duration_cast<milliseconds>(deadline - Clock::now()));
}

// The pauses of a start between its tries: twice as long each time, up to
// kLongestRetryPause, and each one shortened by a random part, so that starts which met a
// busy or ending copy at the same moment do not come back at the same moment.
class RetryPause {
public:
    RetryPause()
        : random_(static_cast<std::uint32_t>(::getpid()) ^
                  static_cast<std::uint32_t>(Clock::now().time_since_epoch().count())) {}

    // Sleeps for the next pause; false, without sleeping, when the deadline would pass.
    bool Sleep(Clock::time_point deadline) {
        const milliseconds full = next_;
        next_ = std::min(next_ * 2, kLongestRetryPause);
        std::uniform_int_distribution<milliseconds::rep> half(full.count() / 2, full.count());
        const milliseconds pause(half(random_));
        if (pause >= Left(deadline))
            return false;
        std::this_thread::sleep_for(pause);
        return true;
    }

private:
    std::minstd_rand random_;
    milliseconds next_ = kFirstRetryPause;
};

} // namespace

// One peer of the running copy, from its connection to its request line or its end.
class LocalSocketChannel::Connection : public QObject {
public:
    Connection(FileDescriptor fd, LocalSocketChannel& channel, QObject* parent)
        : QObject(parent), fd_(std::move(fd)), channel_(channel),
          notifier_(new QSocketNotifier(fd_.Get(), QSocketNotifier::Read, this)) {
        connect(notifier_, &QSocketNotifier::activated, this, [this] { Read(); });
        QTimer::singleShot(kRequestTimeout, this, [this] { Finish(); });
    }

    // Reads what the peer has sent so far, as when the notifier says there is something.
    void ReadWaiting() { Read(); }

    // Closes the connection without an answer.
    void Finish() {
        if (!fd_.IsOpen())
            return;
        notifier_->setEnabled(false);
        fd_.Reset();
        deleteLater();
        channel_.ConnectionEnded(this);
    }

private:
    void Read() {
        char buffer[kMaxRequestLength];
        const ssize_t got = ::recv(fd_.Get(), buffer, kMaxRequestLength - received_.size(), 0);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;
        if (got <= 0) {
            Finish(); // gone before its request was complete
            return;
        }
        received_.append(buffer, static_cast<std::size_t>(got));
        const auto end = received_.find('\n');
        if (end == std::string::npos) {
            if (received_.size() >= kMaxRequestLength)
                Finish(); // no request is that long
            return;
        }
        const std::optional<InstanceRequest> request =
            ParseRequestLine(std::string_view(received_).substr(0, end));
        const std::string answer = std::string(request ? kAnswerTaken : kAnswerUnknown) + "\n";
        // The answer is a few bytes into an empty socket buffer; a peer that has gone
        // already loses it.
        (void)::send(fd_.Get(), answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        Finish();
        if (request)
            channel_.Dispatch(*request);
    }

    FileDescriptor fd_;
    LocalSocketChannel& channel_;
    QSocketNotifier* notifier_;
    std::string received_;
};

LocalSocketChannel::LocalSocketChannel(std::string folder, std::string name,
                                       std::chrono::milliseconds answerTimeout)
    : folder_(std::move(folder)), name_(std::move(name)), answerTimeout_(answerTimeout) {}

LocalSocketChannel::~LocalSocketChannel() {
    Close();
}

std::string LocalSocketChannel::DefaultFolder() {
    const std::string runtime = TextOf(std::getenv("XDG_RUNTIME_DIR"));
    if (!runtime.empty() && runtime.front() == '/')
        return runtime + "/ocrsnap";
    std::string temporary = TextOf(std::getenv("TMPDIR"));
    if (temporary.empty() || temporary.front() != '/')
        temporary = "/tmp";
    return temporary + "/ocrsnap-" + std::to_string(::geteuid());
}

std::string LocalSocketChannel::DesktopName() {
    std::string name;
    if (const std::string wayland = TextOf(std::getenv("WAYLAND_DISPLAY")); !wayland.empty())
        name = "wayland-" + PercentEncoded(wayland);
    if (const std::string x11 = TextOf(std::getenv("DISPLAY")); !x11.empty())
        name += (name.empty() ? "x11-" : "_x11-") + PercentEncoded(DisplayWithoutScreen(x11));
    if (name.empty())
        return "default";
    return name.size() <= kMaxDesktopName ? name : HashName(name);
}

namespace {

std::string_view ActionWords(InstanceAction action) {
    switch (action) {
    case InstanceAction::Activate:
        return "activate";
    case InstanceAction::Recognise:
        return "recognise";
    case InstanceAction::RecogniseLastRegion:
        return "recognise last-region";
    }
    return "activate";
}

// A language follows the action's words as " language=CODE". The lines of the plain
// requests are those of copies that knew no languages; such a copy answers a line with a
// language as an unknown request, so the start ends with a message instead of a
// recognition in the wrong language.
constexpr std::string_view kLanguagePrefix = " language=";

} // namespace

std::string LocalSocketChannel::RequestLine(const InstanceRequest& request) {
    std::string line(ActionWords(request.action));
    if (!request.languageType.empty())
        line += std::string(kLanguagePrefix) + request.languageType;
    return line;
}

std::optional<InstanceRequest> LocalSocketChannel::ParseRequestLine(std::string_view line) {
    std::string languageType;
    if (const std::size_t at = line.find(kLanguagePrefix); at != std::string_view::npos) {
        languageType = line.substr(at + kLanguagePrefix.size());
        line = line.substr(0, at);
        if (!IsKnownLanguageType(languageType))
            return std::nullopt;
    }
    for (const InstanceAction action :
         {InstanceAction::Activate, InstanceAction::Recognise, InstanceAction::RecogniseLastRegion})
        if (line == ActionWords(action)) {
            // Only a recognition is read in a language.
            if (action == InstanceAction::Activate && !languageType.empty())
                return std::nullopt;
            return InstanceRequest{action, std::move(languageType)};
        }
    return std::nullopt;
}

std::optional<FileDescriptor> LocalSocketChannel::LockWithin(milliseconds limit) const {
    const std::string path = LockPath();
    FileDescriptor lock(
        ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
    if (!lock.IsOpen())
        ThrowSystemError("cannot open the lock " + path);
    // Its holders keep it for a moment only; one that keeps it longer has hung, and must
    // not make the program hang too.
    const Clock::time_point deadline = Clock::now() + limit;
    while (::flock(lock.Get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            ThrowSystemError("cannot lock " + path);
        const milliseconds left = Left(deadline);
        if (left.count() == 0)
            return std::nullopt;
        std::this_thread::sleep_for(std::min(left, kLockPollInterval));
    }
    return lock;
}

FileDescriptor LocalSocketChannel::Connect(Reach* reach) const {
    const std::string path = SocketPath();
    const sockaddr_un address = AddressOf(path);
    FileDescriptor copy(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!copy.IsOpen())
        ThrowSystemError("cannot make a local socket");
    // A copy whose queue of connections is full keeps a blocking connect waiting: only so
    // long.
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(kConnectTimeout.count() / 1000);
    limit.tv_usec = static_cast<suseconds_t>(kConnectTimeout.count() % 1000 * 1000);
    ::setsockopt(copy.Get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    int result;
    do
        result = ::connect(copy.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    while (result != 0 && errno == EINTR);
    if (result == 0) {
        *reach = Reach::Connected;
        return copy;
    }
    switch (errno) {
    case ENOENT:
        *reach = Reach::Absent;
        return {};
    case ECONNREFUSED:
        *reach = Reach::LeftBehind; // the copy that made it has ended without removing it
        return {};
    case EAGAIN:
    case ETIMEDOUT:
        *reach = Reach::Busy;
        return {};
    default:
        ThrowSystemError("cannot connect to " + path);
    }
}

void LocalSocketChannel::Listen() {
    const std::string path = SocketPath();
    const sockaddr_un address = AddressOf(path);
    FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.IsOpen())
        ThrowSystemError("cannot make a local socket");
    if (::bind(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        ThrowSystemError("cannot make the socket " + path);
    struct stat info {};
    if (::listen(socket.Get(), kBacklog) != 0 || ::lstat(path.c_str(), &info) != 0) {
        const int error = errno;
        ::unlink(path.c_str());
        errno = error;
        ThrowSystemError("cannot listen on " + path);
    }
    socketDevice_ = info.st_dev;
    socketInode_ = info.st_ino;
    listening_ = std::move(socket);
}

LocalSocketChannel::Delivery LocalSocketChannel::HandOver(const FileDescriptor& copy,
                                                          const InstanceRequest& request,
                                                          Clock::time_point deadline) const {
    if (!PeerIsThisUser(copy.Get()))
        throw std::runtime_error("the socket " + SocketPath() + " belongs to another user");
    try {
        SendAll(copy.Get(), RequestLine(request) + "\n");
    } catch (const std::system_error& error) {
        if (error.code() == std::errc::broken_pipe || error.code() == std::errc::connection_reset)
            return Delivery::Closed;
        throw;
    }
    std::string answer;
    while (answer.find('\n') == std::string::npos) {
        const milliseconds left = Left(deadline);
        if (left.count() == 0)
            return Delivery::NotTaken;
        pollfd wait{copy.Get(), POLLIN, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR)
            ThrowSystemError("cannot wait for the running copy");
        if (ready <= 0)
            continue;
        char buffer[kMaxRequestLength];
        const ssize_t got = ::recv(copy.Get(), buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno != ECONNRESET)
            ThrowSystemError("cannot read the answer of the running copy");
        if (got <= 0)
            return Delivery::Closed; // the copy was ending, or had no place for this start
        answer.append(buffer, static_cast<std::size_t>(got));
        if (answer.size() > kMaxRequestLength)
            return Delivery::NotTaken;
    }
    return answer.substr(0, answer.find('\n')) == kAnswerTaken ? Delivery::Taken
                                                               : Delivery::NotTaken;
}

InstanceChannel::ClaimOutcome LocalSocketChannel::Claim(InstanceRequest request) {
    PrepareFolder(folder_);
    const Clock::time_point deadline = Clock::now() + answerTimeout_;
    RetryPause pause;
    for (;;) {
        Reach reach = Reach::Absent;
        FileDescriptor copy = Connect(&reach);
        if (reach == Reach::Absent || reach == Reach::LeftBehind) {
            const std::optional<FileDescriptor> lock = LockWithin(kLockTimeout);
            if (!lock)
                throw std::runtime_error("the lock " + LockPath() + " has been held for " +
                                         std::to_string(kLockTimeout.count() / 1000) +
                                         " s by another process");
            // Again, now that no other start can begin to listen meanwhile.
            copy = Connect(&reach);
            if (reach == Reach::Absent || reach == Reach::LeftBehind) {
                const std::string path = SocketPath();
                if (reach == Reach::LeftBehind && ::unlink(path.c_str()) != 0 && errno != ENOENT)
                    ThrowSystemError("cannot remove the socket left behind at " + path);
                Listen();
                return ClaimOutcome::Claimed;
            }
        } // the lock goes: the copy found is taking requests
        if (reach == Reach::Connected) {
            switch (HandOver(copy, request, deadline)) {
            case Delivery::Taken:
                return ClaimOutcome::HandedOver;
            case Delivery::NotTaken:
                return ClaimOutcome::NotTaken;
            case Delivery::Closed:
                break; // the copy was ending, or had no place for this start
            }
        }
        if (!pause.Sleep(deadline))
            return ClaimOutcome::NotTaken;
    }
}

void LocalSocketChannel::Serve(RequestHandler handler) {
    if (!listening_.IsOpen())
        throw std::logic_error("the channel serves only once it has been claimed");
    handler_ = std::move(handler);
    serving_ = std::make_unique<QObject>();
    listeningNotifier_ =
        new QSocketNotifier(listening_.Get(), QSocketNotifier::Read, serving_.get());
    QObject::connect(listeningNotifier_, &QSocketNotifier::activated, serving_.get(),
                     [this] { AcceptConnections(); });
}

void LocalSocketChannel::AcceptConnections() {
    // As many as the queue holds, then back to the event loop: a peer that connects
    // without end does not keep the window from its events. The notifier fires again.
    for (int accepted = 0; accepted < kBacklog + static_cast<int>(kMaxConnections); ++accepted) {
        FileDescriptor peer(
            ::accept4(listening_.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!peer.IsOpen()) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                PauseAccepting(); // the queue stays; a busy loop would not empty it
            return;
        }
        // Another user's peer is closed without a word.
        if (!PeerIsThisUser(peer.Get()))
            continue;
        auto* connection = new Connection(std::move(peer), *this, serving_.get());
        connections_.push_back(connection);
        // A start sends its line as soon as it is connected, so it is mostly here already
        // and is answered at once, whatever the others do.
        connection->ReadWaiting();
        // One that has said nothing yet keeps a place, if there is one; beyond them it is
        // closed, and a start that was only slow tries again.
        if (connections_.size() > kMaxConnections)
            connections_.back()->Finish();
    }
}

void LocalSocketChannel::PauseAccepting() {
    QSocketNotifier* notifier = listeningNotifier_;
    notifier->setEnabled(false);
    QTimer::singleShot(200, notifier, [notifier] { notifier->setEnabled(true); });
}

void LocalSocketChannel::ConnectionEnded(Connection* connection) {
    connections_.erase(std::remove(connections_.begin(), connections_.end(), connection),
                       connections_.end());
}

void LocalSocketChannel::Dispatch(InstanceRequest request) {
    // Handled from the event loop, not inside the notifier's signal: the handler may open
    // a window or a modal loop.
    QMetaObject::invokeMethod(
        serving_.get(),
        [this, request] {
            if (handler_)
                handler_(request);
        },
        Qt::QueuedConnection);
}

void LocalSocketChannel::StopServing() {
    listeningNotifier_ = nullptr;
    connections_.clear();
    serving_.reset();
}

void LocalSocketChannel::Close() {
    StopServing();
    if (!listening_.IsOpen())
        return;
    const std::string path = SocketPath();
    try {
        // Without the lock the socket stays: a later start finds nobody listening and
        // removes it then.
        if (const std::optional<FileDescriptor> lock = LockWithin(kCloseLockTimeout)) {
            struct stat info {};
            if (::lstat(path.c_str(), &info) == 0 && info.st_dev == socketDevice_ &&
                info.st_ino == socketInode_)
                ::unlink(path.c_str());
        }
    } catch (const std::exception&) {
        // The same without a lock file.
    }
    listening_.Reset();
}
