#include "app/CredentialStore.h"

#include "settings/RegistryException.h"

std::string CredentialStore::ReadSecretKey() {
    if (registry_.ValueExists(kSecretKeyName) || secrets_ == nullptr)
        return registry_.ReadString(kSecretKeyName);
    const SecretStore::LookupResult found = secrets_->Lookup(kSecretKeyName);
    if (found.Status == SecretStore::LookupStatus::Found)
        return found.Secret;
    return {};
}

void CredentialStore::WriteSecretKey(const std::string& secretKey) {
    if (secrets_ != nullptr) {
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
