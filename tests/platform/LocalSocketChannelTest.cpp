// The channel of the one running copy: a local socket in an owner-only folder. The running
// copy is a channel of this process served from its event loop; the later starts claim
// from threads of their own, as separate processes would (each has its own descriptors,
// so the lock works between them as between processes).
#include "platform/LocalSocketChannel.h"

#include "support/Polling.h"
#include "support/ScopedEnv.h"
#include "support/TempFolder.h"

#include <QCoreApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Outcome = InstanceChannel::ClaimOutcome;

// How long a test waits for what the threads and the event loop do.
constexpr int kWaitMs = 15000;

template <class T> bool Ready(const std::future<T>& future) {
    return future.wait_for(0s) == std::future_status::ready;
}

// A raw peer of the running copy: connects to the socket and talks as told.
class RawPeer {
public:
    explicit RawPeer(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawPeer() { ::close(fd_); }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    bool Connected() const { return connected_; }
    void Send(const std::string& text) const {
        (void)::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
    }
    // Everything the copy sends until it closes the connection, or nothing when it has not
    // closed it after the time given.
    std::optional<std::string> ReadToEnd(std::chrono::milliseconds timeout) const {
        timeval limit{static_cast<time_t>(timeout.count() / 1000),
                      static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        std::string got;
        char buffer[256];
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            // A copy that closes without reading what was sent resets the connection.
            if (n == 0 || (n < 0 && errno == ECONNRESET))
                return got;
            if (n < 0)
                return std::nullopt;
            got.append(buffer, static_cast<size_t>(n));
        }
    }

private:
    int fd_;
    bool connected_ = false;
};

class LocalSocketChannelTest : public testing::Test {
protected:
    std::unique_ptr<LocalSocketChannel> Channel(std::chrono::milliseconds answer = 10s) const {
        return std::make_unique<LocalSocketChannel>(folder, "desk", answer);
    }

    // A running copy that records the requests it is handed.
    std::unique_ptr<LocalSocketChannel> RunningCopy() {
        auto copy = Channel();
        EXPECT_EQ(copy->Claim(InstanceRequest::Activate), Outcome::Claimed);
        copy->Serve([this](InstanceRequest request) { handled.push_back(request); });
        return copy;
    }

    // A later start, claiming from a thread of its own while this thread serves.
    std::future<Outcome> LaterStart(InstanceRequest request,
                                    std::chrono::milliseconds answer = 10s) const {
        return std::async(std::launch::async,
                          [this, request, answer] { return Channel(answer)->Claim(request); });
    }

    TempFolder temp{"channel-test"};
    std::string folder = temp.Path() + "/ocrsnap";
    std::vector<InstanceRequest> handled;
};

TEST_F(LocalSocketChannelTest, LaterStartsHandTheirRequestsToTheRunningCopy) {
    auto copy = RunningCopy();
    struct stat info {};
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::lstat(copy->SocketPath().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));

    const std::vector<InstanceRequest> requests = {
        InstanceRequest::Activate,
        InstanceRequest::Recognise,
        InstanceRequest::RecogniseLastRegion,
        {InstanceAction::Recognise, "JAP"},
        {InstanceAction::RecogniseLastRegion, "CHN_ENG"}};
    for (const InstanceRequest& request : requests) {
        auto start = LaterStart(request);
        ASSERT_TRUE(QTest::qWaitFor([&] { return Ready(start); }, kWaitMs));
        EXPECT_EQ(start.get(), Outcome::HandedOver);
    }
    // Each request reaches the handler after its sender was answered.
    ASSERT_TRUE(QTest::qWaitFor([&] { return handled.size() == requests.size(); }, kWaitMs));
    EXPECT_EQ(handled, requests);

    // Once the copy has ended, the next start is the running copy.
    copy.reset();
    EXPECT_NE(::lstat((folder + "/desk.socket").c_str(), &info), 0) << "the socket was left";
    EXPECT_EQ(Channel()->Claim(InstanceRequest::Recognise), Outcome::Claimed);
}

TEST_F(LocalSocketChannelTest, SocketOfACopyThatDiedIsTakenOver) {
    // A socket that nobody listens on, as a killed copy leaves it.
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string path = folder + "/desk.socket";
    {
        const int dead = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(dead, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(dead);
    }
    auto copy = RunningCopy();
    auto start = LaterStart(InstanceRequest::Recognise);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Ready(start); }, kWaitMs));
    EXPECT_EQ(start.get(), Outcome::HandedOver);
}

// Twelve starts at once: one becomes the running copy, and while it starts up (the
// program makes its window before its event loop runs) the other eleven wait for it,
// more than it serves at a time. Every one is taken in the end.
TEST_F(LocalSocketChannelTest, StartsAtTheSameMomentMakeOneRunningCopyThatTakesEveryRequest) {
    constexpr int kStarts = 12;
    std::vector<std::unique_ptr<LocalSocketChannel>> channels;
    std::vector<std::future<Outcome>> outcomes;
    for (int i = 0; i < kStarts; ++i)
        channels.push_back(Channel());
    for (auto& channel : channels)
        outcomes.push_back(std::async(
            std::launch::async, [&channel] { return channel->Claim(InstanceRequest::Recognise); }));
    int copy = -1;
    ASSERT_TRUE(WaitUntil(std::chrono::milliseconds(kWaitMs), [&] {
        for (int i = 0; i < kStarts && copy < 0; ++i)
            if (Ready(outcomes[i]))
                copy = i;
        return copy >= 0;
    }));
    ASSERT_EQ(outcomes[copy].get(), Outcome::Claimed);
    std::this_thread::sleep_for(1s); // starting up: the others connect and wait
    channels[copy]->Serve([this](InstanceRequest r) { handled.push_back(r); });

    int handedOver = 0;
    std::vector<bool> seen(kStarts, false);
    seen[copy] = true;
    const auto allAnswered = [&] {
        for (int i = 0; i < kStarts; ++i) {
            if (seen[i] || !Ready(outcomes[i]))
                continue;
            seen[i] = true;
            const Outcome outcome = outcomes[i].get();
            EXPECT_EQ(outcome, Outcome::HandedOver) << "start " << i;
            handedOver += outcome == Outcome::HandedOver;
        }
        return std::count(seen.begin(), seen.end(), true) == kStarts;
    };
    ASSERT_TRUE(QTest::qWaitFor(allAnswered, kWaitMs));
    EXPECT_EQ(handedOver, kStarts - 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return handled.size() == kStarts - 1; }, kWaitMs));
}

// Peers of the same user that connect and say nothing: a start that comes while they hold
// every place waits for one and is taken, and so is a peer that sends its line at once.
TEST_F(LocalSocketChannelTest, SilentPeersHoldingEveryPlaceDoNotKeepStartsOut) {
    auto copy = RunningCopy();
    std::vector<std::unique_ptr<RawPeer>> silent;
    for (std::size_t i = 0; i < LocalSocketChannel::kMaxConnections; ++i) {
        silent.push_back(std::make_unique<RawPeer>(copy->SocketPath()));
        ASSERT_TRUE(silent.back()->Connected());
    }
    QTest::qWait(100); // all taken in

    RawPeer prompt(copy->SocketPath());
    ASSERT_TRUE(prompt.Connected());
    prompt.Send("activate\n");
    auto promptGot = std::async(std::launch::async, [&prompt] { return prompt.ReadToEnd(10s); });
    auto start = LaterStart(InstanceRequest::Recognise);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Ready(start) && Ready(promptGot); }, kWaitMs));
    EXPECT_EQ(start.get(), Outcome::HandedOver);
    EXPECT_EQ(promptGot.get(), std::optional<std::string>("ok\n"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return handled.size() == 2; }, kWaitMs));
    EXPECT_EQ(std::count(handled.begin(), handled.end(), InstanceRequest::Recognise), 1);
}

// A peer that keeps the queue full of silent connections, and makes a new one for each
// that is dropped, still lets every start through in time.
TEST_F(LocalSocketChannelTest, SilentPeersThatKeepComingDoNotStarveStarts) {
    auto copy = RunningCopy();
    const std::string path = copy->SocketPath();
    std::atomic<bool> stop = false;
    std::atomic<int> made = 0;
    auto flood = std::async(std::launch::async, [&] {
        // As many as the copy serves and its queue holds: the queue stays full.
        constexpr std::size_t kFlood = LocalSocketChannel::kMaxConnections + 24;
        std::vector<int> peers;
        while (!stop) {
            while (peers.size() < kFlood) {
                const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
                sockaddr_un address{};
                address.sun_family = AF_UNIX;
                path.copy(address.sun_path, sizeof address.sun_path - 1);
                if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                    ::close(fd);
                    break; // the queue is full
                }
                peers.push_back(fd);
                ++made;
            }
            // Dropped ones are made again.
            std::vector<pollfd> waits;
            for (const int fd : peers)
                waits.push_back({fd, POLLIN, 0});
            ::poll(waits.data(), waits.size(), 5);
            for (const pollfd& wait : waits)
                if (wait.revents != 0) {
                    ::close(wait.fd);
                    peers.erase(std::find(peers.begin(), peers.end(), wait.fd));
                }
        }
        for (const int fd : peers)
            ::close(fd);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return made > 24; }, kWaitMs));

    constexpr int kStarts = 3;
    std::vector<std::future<Outcome>> starts;
    for (int i = 0; i < kStarts; ++i)
        starts.push_back(LaterStart(InstanceRequest::Activate));
    const bool answered = QTest::qWaitFor(
        [&] { return std::all_of(starts.begin(), starts.end(), [](auto& s) { return Ready(s); }); },
        kWaitMs);
    stop = true;
    flood.get();
    ASSERT_TRUE(answered);
    for (auto& start : starts)
        EXPECT_EQ(start.get(), Outcome::HandedOver);
}

TEST_F(LocalSocketChannelTest, ClosingRemovesItsOwnSocketOnly) {
    auto copy = RunningCopy();
    const std::string path = copy->SocketPath();
    // Someone has put another file where the socket was.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    {
        const int other = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(other, 0);
        ::close(other);
    }
    copy.reset();
    struct stat info {};
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
}

TEST_F(LocalSocketChannelTest, PeersThatSayNothingOrTooMuchAreDroppedWhileRequestsPass) {
    auto copy = RunningCopy();
    RawPeer silent(copy->SocketPath());
    RawPeer flooding(copy->SocketPath());
    RawPeer unknown(copy->SocketPath());
    ASSERT_TRUE(silent.Connected() && flooding.Connected() && unknown.Connected());
    flooding.Send(std::string(LocalSocketChannel::kMaxRequestLength, 'x'));
    unknown.Send("format c:\n");

    // A request passes while the silent peer waits.
    auto start = LaterStart(InstanceRequest::Recognise);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Ready(start); }, kWaitMs));
    EXPECT_EQ(start.get(), Outcome::HandedOver);

    auto read = [](const RawPeer& peer) {
        return std::async(std::launch::async, [&peer] { return peer.ReadToEnd(5s); });
    };
    auto unknownGot = read(unknown);
    auto floodingGot = read(flooding);
    auto silentGot = read(silent);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Ready(unknownGot) && Ready(floodingGot) && Ready(silentGot); }, kWaitMs));
    EXPECT_EQ(unknownGot.get(), std::optional<std::string>("unknown request\n"));
    EXPECT_EQ(floodingGot.get(), std::optional<std::string>("")) << "dropped without an answer";
    EXPECT_EQ(silentGot.get(), std::optional<std::string>(""))
        << "not dropped after " << LocalSocketChannel::kRequestTimeout.count() << " ms";
    EXPECT_EQ(handled, std::vector<InstanceRequest>{InstanceRequest::Recognise});
}

// The lock of the channel, taken as another process would take it, until Release.
class LockHolder {
public:
    explicit LockHolder(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {
        held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX) == 0;
    }
    ~LockHolder() { Release(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool Held() const { return held_ && fd_ >= 0; }
    void Release() {
        if (fd_ >= 0)
            ::close(std::exchange(fd_, -1));
    }

    // Runs `call` on this thread; should it still run after `bound`, the lock is let go so
    // that it can end. Gives whether it ended while the lock was held.
    bool EndsWhileHeld(std::chrono::milliseconds bound, const std::function<void()>& call) {
        std::promise<void> ended;
        auto watchdog = std::async(std::launch::async, [this, bound, done = ended.get_future()] {
            if (done.wait_for(bound) == std::future_status::ready)
                return true;
            Release();
            return false;
        });
        call();
        ended.set_value();
        return watchdog.get();
    }

private:
    int fd_;
    bool held_ = false;
};

// Another process holds the lock and never lets it go (a start that hangs halfway). The
// bounded waits give up on it: a start hands its request over without the lock or, with
// no copy running, gives up on the channel; the ending copy leaves its socket behind.
TEST_F(LocalSocketChannelTest, LockHeldForEverStopsNobody) {
    auto copy = RunningCopy();
    LockHolder holder(copy->LockPath());
    ASSERT_TRUE(holder.Held());

    auto start = LaterStart(InstanceRequest::Recognise);
    EXPECT_TRUE(holder.EndsWhileHeld(LocalSocketChannel::kLockTimeout + 5s, [&] {
        (void)QTest::qWaitFor([&] { return Ready(start); }, kWaitMs);
    })) << "a start waited for the lock although a copy runs";
    EXPECT_EQ(start.get(), Outcome::HandedOver);

    EXPECT_TRUE(holder.EndsWhileHeld(LocalSocketChannel::kCloseLockTimeout + 5s, [&] {
        copy->Close();
    })) << "the ending copy waited for the lock";
    if (holder.Held()) {
        EXPECT_TRUE(std::filesystem::exists(copy->SocketPath())) << "removed without the lock";
    }

    std::string refusal = "(claimed)";
    EXPECT_TRUE(holder.EndsWhileHeld(LocalSocketChannel::kLockTimeout + 5s, [&] {
        try {
            Channel()->Claim(InstanceRequest::Activate);
        } catch (const std::runtime_error& error) {
            refusal = error.what();
        }
    })) << "a start with no copy running waited for the lock";
    EXPECT_NE(refusal.find("has been held for"), std::string::npos) << refusal;

    // Once the holder has gone, the socket left behind is taken over.
    holder.Release();
    EXPECT_EQ(Channel()->Claim(InstanceRequest::Activate), Outcome::Claimed);
}

// The ending copy stops serving before it frees the channel (the settings are written in
// between): a start meanwhile waits, and becomes the running copy once it is free.
TEST_F(LocalSocketChannelTest, StartWhileTheCopyEndsWaitsAndThenTakesOver) {
    auto copy = RunningCopy();
    copy->StopServing();
    auto start = LaterStart(InstanceRequest::Recognise);
    QTest::qWait(500);
    EXPECT_FALSE(Ready(start)) << "the start did not wait";
    copy->Close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Ready(start); }, kWaitMs));
    EXPECT_EQ(start.get(), Outcome::Claimed);
    EXPECT_TRUE(handled.empty());
}

TEST_F(LocalSocketChannelTest, CopyThatDoesNotAnswerLeavesTheRequestNotTaken) {
    // The copy holds the channel but its event loop never runs.
    auto copy = Channel();
    ASSERT_EQ(copy->Claim(InstanceRequest::Activate), Outcome::Claimed);
    EXPECT_EQ(Channel(300ms)->Claim(InstanceRequest::Recognise), Outcome::NotTaken);
}

TEST_F(LocalSocketChannelTest, FolderThatOthersMayOpenOrThatIsALinkIsRefused) {
    const std::string open = temp.Path() + "/open";
    ASSERT_EQ(::mkdir(open.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0755), 0); // whatever the umask
    const std::string link = temp.Path() + "/link";
    const std::string target = temp.Path() + "/target";
    ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    const std::string file = temp.Path() + "/file";
    ASSERT_EQ(::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
    for (const std::string& bad : {open, link, file}) {
        SCOPED_TRACE(bad);
        LocalSocketChannel channel(bad, "desk");
        EXPECT_THROW(channel.Claim(InstanceRequest::Activate), std::runtime_error);
    }
    // Nothing was made in the link's target.
    EXPECT_NE(::access((target + "/desk.socket").c_str(), F_OK), 0);
}

// Runs `body` in a child process that runs as the user "nobody"; gives its exit code.
int AsAnotherUser(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(100);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

// The folder keeps other users away from the socket; behind it, both ends check who the
// peer is. To reach those checks the test opens the way for a moment.
TEST_F(LocalSocketChannelTest, PeerOfAnotherUserIsNotTrusted) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a peer as another user";
    auto copy = RunningCopy();
    const std::string path = copy->SocketPath();
    ASSERT_EQ(::chmod(temp.Path().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0711), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0777), 0);
    auto peer = std::async(std::launch::async, [&] {
        return AsAnotherUser([&] {
            RawPeer stranger(path);
            if (!stranger.Connected())
                return 2;
            stranger.Send("recognise\n");
            const auto got = stranger.ReadToEnd(5s);
            return got == std::optional<std::string>("") ? 0 : 3; // closed without a word
        });
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return Ready(peer); }, kWaitMs));
    EXPECT_EQ(peer.get(), 0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(handled.empty());
    copy.reset();

    // A socket made by another user is not handed requests.
    const std::string strangers = temp.Path() + "/strangers";
    ASSERT_EQ(::mkdir(strangers.c_str(), 0700), 0);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t owner = ::fork();
    if (owner == 0) {
        // Bound as root in the owner-only folder, listening as nobody: the socket's peer
        // is nobody.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        (strangers + "/desk.socket").copy(address.sun_path, sizeof address.sun_path - 1);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::setgid(65534) != 0 || ::setuid(65534) != 0 || ::listen(fd, 4) != 0)
            ::_exit(1);
        (void)::write(ready[1], "r", 1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    LocalSocketChannel start(strangers, "desk");
    EXPECT_THROW(start.Claim(InstanceRequest::Recognise), std::runtime_error);
    ::kill(owner, SIGKILL);
    ::waitpid(owner, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST(LocalSocketChannelNames, DesktopNameComesFromTheDisplays) {
    struct Case {
        const char* wayland;
        const char* x11;
        std::string name;
    };
    const std::string longName(80, 'w');
    const Case cases[] = {
        {nullptr, ":0", "x11-:0"},
        {nullptr, ":0.0", "x11-:0"},
        {"", "localhost:10.2", "x11-localhost:10"},
        {"wayland-0", ":1", "wayland-wayland-0_x11-:1"},
        {"/run/user/7/wayland 1", nullptr, "wayland-%2Frun%2Fuser%2F7%2Fwayland%201"},
        {nullptr, nullptr, "default"},
        {"", "", "default"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland);
        const ScopedEnv x11("DISPLAY", c.x11);
        EXPECT_EQ(LocalSocketChannel::DesktopName(), c.name);
    }
    const ScopedEnv wayland("WAYLAND_DISPLAY", longName);
    const ScopedEnv x11("DISPLAY", nullptr);
    const std::string hashed = LocalSocketChannel::DesktopName();
    EXPECT_EQ(hashed.size(), std::string("desktop-").size() + 16) << hashed;
    EXPECT_EQ(hashed.rfind("desktop-", 0), 0u) << hashed;
    const ScopedEnv otherX11("DISPLAY", ":9");
    EXPECT_NE(LocalSocketChannel::DesktopName(), hashed);
}

TEST(LocalSocketChannelNames, FolderIsInTheRuntimeFolderOrAPrivateTemporaryOne) {
    const std::string own = "/ocrsnap-" + std::to_string(::geteuid());
    struct Case {
        const char* runtime;
        const char* temporary;
        std::string folder;
    };
    const Case cases[] = {
        {"/run/user/1000", "/var/tmp", "/run/user/1000/ocrsnap"},
        {nullptr, nullptr, "/tmp" + own},
        {"", "/var/tmp", "/var/tmp" + own},
        {"relative/run", "relative/tmp", "/tmp" + own},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime);
        const ScopedEnv temporary("TMPDIR", c.temporary);
        EXPECT_EQ(LocalSocketChannel::DefaultFolder(), c.folder);
    }
}

} // namespace

// The plain requests keep the lines of copies that knew no languages, so either side of
// an update reads the other's; a line with a language is one an older copy refuses.
TEST(LocalSocketChannelLines, RequestsAndLinesGoBothWaysAndOthersAreRefused) {
    const std::pair<InstanceRequest, const char*> lines[] = {
        {InstanceRequest::Activate, "activate"},
        {InstanceRequest::Recognise, "recognise"},
        {InstanceRequest::RecogniseLastRegion, "recognise last-region"},
        {{InstanceAction::Recognise, "KOR"}, "recognise language=KOR"},
        {{InstanceAction::RecogniseLastRegion, "ITA"}, "recognise last-region language=ITA"},
    };
    for (const auto& [request, line] : lines) {
        SCOPED_TRACE(line);
        EXPECT_EQ(LocalSocketChannel::RequestLine(request), line);
        EXPECT_EQ(LocalSocketChannel::ParseRequestLine(line), request);
        EXPECT_LE(std::string(line).size() + 1, LocalSocketChannel::kMaxRequestLength);
    }
    for (const char* line :
         {"recognise language=", "recognise language=kor", "recognise language=KOR ",
          "activate language=KOR", "recognise language=KOR language=KOR", "recognise  language=KOR",
          "language=KOR", "recognise last-region language=XX"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(LocalSocketChannel::ParseRequestLine(line), std::nullopt);
    }
}
