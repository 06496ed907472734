/*
 * Starts a dbus-daemon of the test's own and learns its address. It writes a session-bus
 * configuration into the object's temporary folder: it listens on a socket in that folder and its
 * policy allows any name to be owned and any destination to be reached. It runs the daemon as a
 * child process with its log in the same folder, then polls that log until the daemon has printed
 * its unix: address.
 */
#include "support/PrivateBus.h"

#include "support/Polling.h"

#include <chrono>
#include <fstream>
#include <stdexcept>

namespace {

// The address the daemon prints once it takes connections (--print-address), or nothing
// while it has not printed it yet.
std::string PrintedAddress(const std::string& logPath) {
    std::ifstream log(logPath);
    std::string line;
    while (std::getline(log, line)) {
        // rfind at position 0 is a prefix test, so only a line that starts with unix: counts and
        // any other log output is skipped.
        if (line.rfind("unix:", 0) == 0)
            return line;
    }
    return {};
}

} // namespace

PrivateBus::PrivateBus() {
    const std::string config = folder_.Path() + "/bus.conf";
    const std::string log = folder_.Path() + "/bus.log";
    // The socket path lies inside the temporary folder, so the bus endpoint goes away with the
    // folder.
    std::ofstream(config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:path="
        << folder_.Path() + "/bus"
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";
    daemon_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"dbus-daemon", "--nofork", "--nopidfile", "--print-address=1",
                                 "--config-file=" + config},
        EnvironmentWith({}, {}), log);
    // Each poll rereads the whole log from the start and leaves address_ empty until the address
    // line appears. Once the constructor returns, Address() holds that full line.
    if (!daemon_->Started() || !WaitUntil(std::chrono::seconds(10), [&] {
            address_ = PrintedAddress(log);
            return !address_.empty();
        }))
        throw std::runtime_error("the private D-Bus daemon did not start");
}

// Members are destroyed in reverse declaration order: daemon_ goes before folder_, so the
// ChildProcess is gone before the folder holding its configuration, log and socket is removed.
PrivateBus::~PrivateBus() = default;
