#pragma once

#include "platform/WorkerThread.h"

#include <string>
#include <utility>

// Reads the secret key from the desktop keyring in a thread of its own, for the start: the
// window meanwhile is drawn and answers, also while the keyring waits for the user at its
// unlock prompt (each call gives up after SecretKeyring's timeout). Touches no widget: the
// result is its field, read by the completion handler in the GUI thread.
class KeyringSecretReader : public WorkerThread {
public:
    explicit KeyringSecretReader(std::string settingsKey) : settingsKey_(std::move(settingsKey)) {}

    // The keyring's entry; empty when it holds none or no keyring answered.
    std::string secretKey;

protected:
    void Execute() override;

private:
    std::string settingsKey_;
};
