/*
 * Keeps the secret key either in the desktop keyring or in the hive's "KEY". Reads look in the
 * hive first, since a copy there is the newest. Writes try the keyring first and remove the hive
 * copy only after the keyring accepted, so a keyring that refuses leaves the secret in the hive.
 */
#include "app/CredentialStore.h"

#include "settings/RegistryException.h"

#include <sys/stat.h>

#include <utility>

std::string CredentialStore::ReadSecretKey() {
    if (std::optional<std::string> inHive = ReadHiveSecretKey())
        return std::move(*inHive);
    return ReadKeyringSecretKey();
}

std::optional<std::string> CredentialStore::ReadHiveSecretKey() {
    // An absent value gives nothing, while a value of the wrong type raises from ReadString.
    if (!registry_.ValueExists(kSecretKeyName))
        return std::nullopt;
    return registry_.ReadString(kSecretKeyName);
}

std::string CredentialStore::ReadKeyringSecretKey() {
    // Null means there is no keyring, and the result is empty.
    if (secrets_ == nullptr)
        return {};
    const SecretStore::LookupResult found = secrets_->Lookup(kSecretKeyName);
    // Any status other than Found gives the empty text.
    if (found.Status == SecretStore::LookupStatus::Found)
        return found.Secret;
    return {};
}

void CredentialStore::WriteSecretKey(const std::string& secretKey) {
    if (secrets_ != nullptr) {
        // An empty secret removes the entry instead of storing an empty one. A false from either
        // call falls through to the hive write.
        const bool kept = secretKey.empty() ? secrets_->Remove(kSecretKeyName)
                                            : secrets_->Store(kSecretKeyName, secretKey);
        if (kept) {
            RemoveHiveCopy();
            return;
        }
    }
    registry_.WriteString(kSecretKeyName, secretKey);
}

void CredentialStore::RemoveHiveCopy() {
    if (registry_.ValueExists(kSecretKeyName) && !registry_.DeleteValue(kSecretKeyName))
        throw ERegistryException(std::string("Failed to delete data for '") + kSecretKeyName + "'");
}

std::optional<std::string> CredentialStore::UnreadableHive() const {
    if (registry_.HasOpenKey())
        return std::nullopt;
    // Keys are only ever kept in a regular file (or one linked to); anything else in its
    // place held none to lose, and a missing folder is no file at all.
    struct stat info {};
    // A failed stat (no file, or no folder) or anything other than a regular file means no keys
    // were lost.
    if (::stat(registry_.HivePath().c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return "The settings file " + registry_.HivePath() + " could not be read (" +
           registry_.OpenFailure() + ") and will not be overwritten";
}
