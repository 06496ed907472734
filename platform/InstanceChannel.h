#pragma once

#include <functional>
#include <memory>
#include <string>

// What a start of the program asks of the copy that already runs on the desktop.
enum class InstanceAction {
    Activate,            // a plain start: raise and activate the main window
    Recognise,           // start a recognition, as a click on "识别" does
    RecogniseLastRegion, // recognise the last confirmed rectangle again, without the overlay
};

// A start's request: the action, and for a recognition the language to ask the provider
// for (one of base/LanguageTypes.h; empty for the settings' choice or the provider's
// default).
struct InstanceRequest {
    InstanceAction action = InstanceAction::Activate;
    std::string languageType;

    bool operator==(const InstanceRequest&) const = default;

    // The plain requests, without a language.
    static const InstanceRequest Activate;
    static const InstanceRequest Recognise;
    static const InstanceRequest RecogniseLastRegion;
};

inline const InstanceRequest InstanceRequest::Activate{InstanceAction::Activate, {}};
inline const InstanceRequest InstanceRequest::Recognise{InstanceAction::Recognise, {}};
inline const InstanceRequest InstanceRequest::RecogniseLastRegion{
    InstanceAction::RecogniseLastRegion, {}};

// The channel by which one copy of the program per user and desktop takes the requests of
// later starts: a later start hands its request over and ends, so two copies never fight
// over the settings or fetch two tokens. The local socket backend (LocalSocketChannel) is
// the default; a D-Bus name on the session bus could stand beside it.
class InstanceChannel {
public:
    enum class ClaimOutcome {
        Claimed,    // this process is the running copy now
        HandedOver, // the running copy has taken the request
        NotTaken,   // a copy holds the channel but did not take the request: no answer in
                    // time, or a request it does not know
    };
    using RequestHandler = std::function<void(InstanceRequest request)>;

    virtual ~InstanceChannel() = default;

    // Makes this process the running copy, or hands `request` to the copy that runs. A
    // channel left behind by a copy that ended without closing it (a crash, a kill) is
    // taken over. Two starts at the same moment cannot both become the running copy.
    // Every wait is bounded: a copy that does not take the request in time gives NotTaken.
    // Throws (std::system_error for a failed system call) when the channel cannot be used
    // at all; the caller may then run as a copy of its own.
    virtual ClaimOutcome Claim(InstanceRequest request) = 0;

    // Once Claim has given Claimed and the QCoreApplication exists: the requests of later
    // starts go to `handler` in the GUI thread from its event loop (and from any modal
    // loop), each one after its sender has been told that it was taken.
    virtual void Serve(RequestHandler handler) = 0;

    // Stops taking requests but keeps the channel: later starts wait for it (within their
    // time) while the copy ends, and find no copy once it is closed. Requests taken but not
    // yet handed to the handler are dropped.
    virtual void StopServing() = 0;

    // Stops taking requests and frees the channel for a later copy; the destructor does it
    // too. Requests taken but not yet handed to the handler are dropped.
    virtual void Close() = 0;

    // The channel of this user on the desktop of this process (the local socket backend).
    // Throws like Claim when no folder for it can be found.
    static std::unique_ptr<InstanceChannel> ForThisDesktop();
};
