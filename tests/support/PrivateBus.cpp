#include "support/PrivateBus.h"

#include "support/Polling.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The daemon's socket exists from its bind() on, but takes connections only once it listens.
bool TakesConnections(const std::string& socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

} // namespace

PrivateBus::PrivateBus() {
    const std::string socket = folder_.Path() + "/bus";
    const std::string config = folder_.Path() + "/bus.conf";
    std::ofstream(config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:path="
        << socket
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";
    daemon_ = std::make_unique<ChildProcess>(std::vector<std::string>{"dbus-daemon", "--nofork",
                                                                      "--nopidfile",
                                                                      "--config-file=" + config},
                                             EnvironmentWith({}, {}), folder_.Path() + "/bus.log");
    if (!daemon_->Started() ||
        !WaitUntil(std::chrono::seconds(10), [&] { return TakesConnections(socket); }))
        throw std::runtime_error("the private D-Bus daemon did not start");
    address_ = "unix:path=" + socket;
}

PrivateBus::~PrivateBus() = default;
