#pragma once

#include "settings/Registry.h"
#include "settings/SecretStore.h"

#include <optional>
#include <string>

// The two credentials of the main window: the API key in the settings hive as "ID", the
// secret key in the desktop keyring when one answers, and in the hive as "KEY" otherwise.
//
// The hive only holds "KEY" when no keyring answered at the last save, or when the secret
// was stored before the keyring was used; either way it is the newest copy, so it wins
// over a keyring entry when loading. A save with a keyring moves it there: the keyring is
// written first and only then is "KEY" removed from the hive, so a failure between the
// two leaves the secret in the hive.
//
// Errors of the hive are raised as ERegistryException with the messages of Registry.
class CredentialStore {
public:
    static constexpr const char* kApiKeyName = "ID";
    static constexpr const char* kSecretKeyName = "KEY";

    // `secrets` may be null: no keyring at all. Neither is owned.
    CredentialStore(std::string settingsKey, SecretStore* secrets)
        : settingsKey_(std::move(settingsKey)), secrets_(secrets) {}

    // Opens (creating) the settings key of the hive, as Registry::OpenKey does.
    void Open() { registry_.OpenKey(settingsKey_); }
    void Close() { registry_.CloseKey(); }

    // After Open: the message for a hive file that is there but could not be read, so that
    // the keys it may hold were not loaded: "The settings file <path> could not be read
    // (<cause>) and will not be overwritten". Nothing when the key is open, or when there
    // is no file that could hold keys (none at all, or a folder in its place).
    std::optional<std::string> UnreadableHive() const;

    std::string ReadApiKey() { return registry_.ReadString(kApiKeyName); }
    // The hive's "KEY" when it holds one (a value of the wrong type raises), else the
    // keyring's entry, else the empty text.
    std::string ReadSecretKey();
    // The two halves of ReadSecretKey, for a caller that asks the keyring later: the
    // hive's "KEY" (nothing when it holds none), and the keyring's entry (empty when it
    // holds none or no keyring answers).
    std::optional<std::string> ReadHiveSecretKey();
    std::string ReadKeyringSecretKey();

    void WriteApiKey(const std::string& apiKey) { registry_.WriteString(kApiKeyName, apiKey); }
    // Into the keyring when it answers (an empty secret removes its entry), then "KEY" is
    // removed from the hive; into the hive's "KEY" as before when no keyring answers.
    // Raises "Failed to delete data for 'KEY'" when the hive's copy cannot be removed.
    void WriteSecretKey(const std::string& secretKey);

private:
    void RemoveHiveCopy();

    std::string settingsKey_;
    SecretStore* secrets_;
    Registry registry_;
};
