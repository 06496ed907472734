#pragma once

#include <QDBusConnection>
#include <chrono>
#include <string>

// What the desktop portal answered to one request for a picture of the screen.
struct PortalAnswer {
    enum class Status {
        // The portal wrote the picture: `uri` names the file.
        Ok,
        // No portal with a Screenshot interface on the bus (or no bus at all).
        NoPortal,
        // The user or the desktop said no (response 1 or 2).
        Refused,
        // No answer within the time allowed.
        TimedOut,
        // Any other failure: an error reply, an answer without a picture.
        Failed,
    };
    Status status = Status::Failed;
    std::string uri;
    // Why it failed, in words for the maintainer.
    std::string reason;
};

// Asks org.freedesktop.portal.Screenshot for a non-interactive picture of the whole
// desktop and waits for the request's Response signal. The call and the answer together
// must come within `timeout`; meanwhile a local event loop runs that leaves out user input,
// so the D-Bus traffic (including a portal served by this very process, as in the tests)
// is handled. On a time-out the request is closed, so the portal does not write a picture
// that nobody reads.
PortalAnswer RequestPortalScreenshot(const QDBusConnection& bus, std::chrono::milliseconds timeout);
