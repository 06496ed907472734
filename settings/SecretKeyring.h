#pragma once

#include "settings/SecretStore.h"

#include <chrono>
#include <string>

// The desktop keyring behind the Secret Service D-Bus API (GNOME Keyring, KWallet),
// through libsecret. Entries carry the program's own schema "io.github.ocrsnap.Secret"
// with two attributes, "key" (the settings key, e.g. "SOFTWARE\Brimwick") and "value"
// (the value's name, e.g. "KEY"), and the label "ocrsnap secret key".
//
// Every call gives up after `timeout`: a service that has not answered by then counts as
// absent, and so does every later call on the same object, so that one object never holds
// up its caller for much longer than one timeout. The calls run on a main context of
// their own, so the caller's event loop does not run other events meanwhile.
class SecretKeyring : public SecretStore {
public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{2000};
    static constexpr const char* kSchemaName = "io.github.ocrsnap.Secret";
    static constexpr const char* kLabel = "ocrsnap secret key";

    explicit SecretKeyring(std::string settingsKey,
                           std::chrono::milliseconds timeout = kDefaultTimeout);
    // Lets go of the connection to the service, so that nothing stays connected to the
    // session bus between the two moments the program uses the keyring.
    ~SecretKeyring() override;
    SecretKeyring(const SecretKeyring&) = delete;
    SecretKeyring& operator=(const SecretKeyring&) = delete;

    LookupResult Lookup(const std::string& name) override;
    bool Store(const std::string& name, const std::string& secret) override;
    bool Remove(const std::string& name) override;

    // Whether a call has run out of time; from then on every call answers Absent.
    bool TimedOut() const { return timedOut_; }

private:
    std::string settingsKey_;
    std::chrono::milliseconds timeout_;
    bool timedOut_ = false;
};
