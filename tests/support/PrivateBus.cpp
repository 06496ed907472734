#include "support/PrivateBus.h"

#include "support/Polling.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>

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
        !WaitUntil(std::chrono::seconds(10), [&] { return std::filesystem::exists(socket); }))
        throw std::runtime_error("the private D-Bus daemon did not start");
    address_ = "unix:path=" + socket;
}

PrivateBus::~PrivateBus() = default;
