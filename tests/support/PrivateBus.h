#pragma once

#include "support/ChildProcess.h"
#include "support/TempFolder.h"

#include <memory>
#include <string>

// A D-Bus daemon of one test with no services to start: names on it are only those that
// the test's own connections own. Throws when the daemon does not come up.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // "unix:path=...,guid=...", for QDBusConnection::connectToBus and
    // DBUS_SESSION_BUS_ADDRESS.
    const std::string& Address() const { return address_; }

private:
    TempFolder folder_{"ocrsnap-bus"};
    std::string address_;
    std::unique_ptr<ChildProcess> daemon_;
};
