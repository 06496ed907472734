#pragma once

#include <string>

// Which screen grabber a process uses.
enum class GrabberKind {
    // The X server's own pixels: the X11 backend.
    X11,
    // The XDG desktop portal's Screenshot interface: the only way to see native Wayland
    // windows on a Wayland session, also for a program that runs through XWayland.
    Portal,
};

// The session's values that decide the grabber.
struct GrabberEnvironment {
    std::string forced;         // OCRSNAP_SCREEN_GRABBER: "x11", "portal" or empty
    std::string waylandDisplay; // WAYLAND_DISPLAY
    std::string sessionType;    // XDG_SESSION_TYPE

    // The values of this process's environment.
    static GrabberEnvironment FromProcess();
};

// True on a Wayland session: WAYLAND_DISPLAY is set (not empty) or XDG_SESSION_TYPE is
// "wayland".
bool IsWaylandSession(const GrabberEnvironment& environment);

// The forced grabber when OCRSNAP_SCREEN_GRABBER names one, else the portal on a Wayland
// session and X11 elsewhere. `warning` gets a text for stderr when the variable holds
// something else (the choice then follows the session).
GrabberKind ChooseGrabber(const GrabberEnvironment& environment, std::string* warning = nullptr);
