/*
 * Reads the three environment variables that decide the grabber, then picks one: a recognised
 * forced value wins, otherwise a Wayland session gets the portal and any other session gets X11.
 */
#include "capture/GrabberChoice.h"

#include <cstdlib>

namespace {

// An unset variable comes back empty, so unset and set-to-empty are treated alike.
std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

GrabberEnvironment GrabberEnvironment::FromProcess() {
    return {Variable("OCRSNAP_SCREEN_GRABBER"), Variable("WAYLAND_DISPLAY"),
            Variable("XDG_SESSION_TYPE")};
}

bool IsWaylandSession(const GrabberEnvironment& environment) {
    return !environment.waylandDisplay.empty() || environment.sessionType == "wayland";
}

GrabberKind ChooseGrabber(const GrabberEnvironment& environment, std::string* warning) {
    if (environment.forced == "x11")
        return GrabberKind::X11;
    if (environment.forced == "portal")
        return GrabberKind::Portal;
    // An unrecognised value only sets the warning when the caller passed a pointer, then falls
    // through to the session's choice.
    if (!environment.forced.empty() && warning)
        *warning = "OCRSNAP_SCREEN_GRABBER=" + environment.forced +
                   " is neither x11 nor portal; the grabber follows the session";
    return IsWaylandSession(environment) ? GrabberKind::Portal : GrabberKind::X11;
}
