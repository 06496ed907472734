/*
 * Runs provider replicas as child processes on loopback, optionally with HAProxy in front of them,
 * and throws std::runtime_error, with every log attached, when a process fails to start. The
 * constructor starts the replicas one after another. The first replica's ready file supplies the
 * CA file and the default key pair for the whole cluster. Each replica first starts on port 0 and
 * reads its real port back from its ready file. Restart reuses that stored port. StartHaproxy
 * builds its configuration from the stored ports, so it can only run once every replica is up.
 */
#include "ServiceCluster.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "provider/ProviderTestSupport.h"
#include "support/ChildProcess.h"
#include "support/Polling.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A replica loads two Tesseract models per engine; on a loaded machine that takes a while.
constexpr auto kStartLimit = 60s;

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what);
}

// A path that cannot be opened gives an empty string, because the iterators over a failed stream
// meet at once.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// True only if a TCP listener on loopback accepts the connection. The socket is closed in both
// cases, so a probe leaves no connection open.
bool Accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// The shipped configuration, made to run here: the frontend on `port` of loopback, the
// replicas' CA, one server line per replica, and the log on stderr.
std::string HaproxyConfiguration(int port, const std::string& caFile,
                                 const std::vector<int>& replicaPorts) {
    // An empty file is refused just like an unreadable one, since the two look the same here.
    const std::string shipped = ReadFile(OCRSNAP_HAPROXY_CONFIG);
    if (shipped.empty())
        Fail("cannot read " + std::string(OCRSNAP_HAPROXY_CONFIG));
    std::istringstream lines(shipped);
    std::string config;
    bool serversWritten = false;
    for (std::string line; std::getline(lines, line);) {
        // Servers going down and up are told on HAProxy's stderr, in its log file here.
        if (line.find("log /dev/log") != std::string::npos)
            line = "    log stderr format raw local0 notice";
        if (line.find("bind :443") != std::string::npos)
            line = "    bind 127.0.0.1:" + std::to_string(port);
        // Replaces only the path after "ca-file ", which is 8 characters long. It runs up to the
        // next space, or to the end of the line. For example, in "ca-file /etc/ca.pem verify
        // required" only "/etc/ca.pem" changes.
        if (const std::size_t at = line.find("ca-file "); at != std::string::npos) {
            const std::size_t end = line.find(' ', at + 8);
            line.replace(at + 8, end == std::string::npos ? std::string::npos : end - at - 8,
                         caFile);
        }
        if (line.starts_with("    server ")) {
            if (serversWritten)
                continue;
            serversWritten = true;
            line.clear();
            for (std::size_t i = 0; i < replicaPorts.size(); ++i)
                line += "    server replica" + std::to_string(i + 1) +
                        " 127.0.0.1:" + std::to_string(replicaPorts[i]) + "\n";
            // Drops the last newline, because the line gets one back when it is added to config.
            line.pop_back();
        }
        config += line + "\n";
    }
    if (!serversWritten)
        Fail("the shipped HAProxy configuration has no server line");
    return config;
}

// Debian's haproxy lies in /usr/sbin, which a user's PATH may lack.
std::string HaproxyProgram() {
    return fs::exists("/usr/sbin/haproxy") ? "/usr/sbin/haproxy" : "haproxy";
}

} // namespace

// Binding to port 0 lets the kernel pick a port. getsockname reads it back in network byte order,
// hence ntohs.
int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        Fail("cannot find a free port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

ServiceCluster::ServiceCluster(const std::string& folder, std::size_t replicas, std::size_t threads,
                               bool withHaproxy)
    : folder_(folder), threads_(threads), replicas_(replicas) {
    for (std::size_t i = 0; i < replicas; ++i) {
        Replica& replica = replicas_[i];
        const std::string name = "replica" + std::to_string(i + 1);
        replica.dataDir = folder_ + "/" + name + "-data";
        replica.readyFile = folder_ + "/" + name + ".ready";
        replica.log = folder_ + "/" + name + ".log";
        // The first replica makes the data folder; the others start from copies of it.
        if (i > 0)
            fs::copy(replicas_[0].dataDir, replica.dataDir, fs::copy_options::recursive);
        // Port 0 leaves the choice of port to the replica. Start reads the chosen port from the
        // ready file.
        Start(replica, 0, threads_);
        if (i == 0) {
            // Only the first replica's ready file is read for these values. The map's at() throws
            // if a name is absent.
            const std::map<std::string, std::string> ready = ReadReadyFile(replica.readyFile);
            caFile_ = ready.at("OCRSNAP_CA_FILE");
            apiKey_ = ready.at("OCRSNAP_DEFAULT_API_KEY");
            secretKey_ = ready.at("OCRSNAP_DEFAULT_SECRET_KEY");
        }
    }
    // HAProxy comes last, because its configuration needs every replica's port.
    if (withHaproxy)
        StartHaproxy();
}

// Defined here rather than in the header, where ChildProcess is only declared: unique_ptr needs
// the complete type to destroy it.
ServiceCluster::~ServiceCluster() = default;

void ServiceCluster::Start(Replica& replica, int port, std::size_t threads) {
    // Removing an old ready file keeps the wait below from succeeding at once on a Restart.
    fs::remove(replica.readyFile);
    replica.process = std::make_unique<ChildProcess>(
        std::vector<std::string>{OCRSNAP_PROVIDER_PROGRAM, "--port", std::to_string(port),
                                 "--threads", std::to_string(threads), "--data-dir",
                                 replica.dataDir, "--ready-file", replica.readyFile},
        EnvironmentWith({"OMP_THREAD_LIMIT="}, {}), replica.log);
    if (!replica.process->Started() ||
        !WaitUntil(kStartLimit, [&] { return fs::exists(replica.readyFile); }))
        Fail("a replica did not start:\n" + Logs());
    const std::string host = ReadReadyFile(replica.readyFile).at("OCRSNAP_PROVIDER_HOST");
    replica.port = std::stoi(host.substr(host.rfind(':') + 1));
}

void ServiceCluster::StartHaproxy() {
    haproxyPort_ = FreeLoopbackPort();
    std::vector<int> ports;
    for (const Replica& replica : replicas_)
        ports.push_back(replica.port);
    const std::string config = folder_ + "/haproxy.cfg";
    // The temporary stream is flushed and closed at the end of this statement, before HAProxy
    // reads the file.
    std::ofstream(config) << HaproxyConfiguration(haproxyPort_, caFile_, ports);
    // HAProxy's -db flag keeps it in the foreground as this child process, instead of going to the
    // background.
    haproxy_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{HaproxyProgram(), "-db", "-f", config}, EnvironmentWith({}, {}),
        folder_ + "/haproxy.log");
    // HAProxy counts as ready once its frontend accepts a TCP connection.
    if (!haproxy_->Started() || !WaitUntil(20s, [&] { return Accepts(haproxyPort_); }))
        Fail("HAProxy did not start:\n" + Logs());
}

void ServiceCluster::Kill(std::size_t replica) {
    ChildProcess& process = *replicas_.at(replica).process;
    ::kill(process.Pid(), SIGKILL);
    if (!process.WaitForExit(20s))
        Fail("a killed replica did not end");
}

void ServiceCluster::Restart(std::size_t replica) {
    Replica& r = replicas_.at(replica);
    // The stored port is passed back in, so HAProxy's server line for this replica stays valid.
    Start(r, r.port, threads_);
}

std::string ServiceCluster::HaproxyLog() const {
    return ReadFile(folder_ + "/haproxy.log");
}

// Each replica's log appears under its path, followed by HAProxy's log. The files are read again
// on each call.
std::string ServiceCluster::Logs() const {
    std::string logs;
    for (const Replica& replica : replicas_)
        logs += replica.log + ":\n" + ReadFile(replica.log);
    return logs + "haproxy:\n" + HaproxyLog();
}
