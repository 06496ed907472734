#include "app/CredentialStore.h"

#include "platform/RegistryException.h"

std::string TCredentialStore::ReadSecretKey() {
    if (registry_.ValueExists(SecretKeyName) || secrets_ == nullptr)
        return registry_.ReadString(SecretKeyName);
    const TSecretStore::TLookup found = secrets_->Lookup(SecretKeyName);
    if (found.Status == TSecretStore::TLookupStatus::Found)
        return found.Secret;
    return {};
}

void TCredentialStore::WriteSecretKey(const std::string& secretKey) {
    if (secrets_ != nullptr) {
        const bool kept = secretKey.empty() ? secrets_->Remove(SecretKeyName)
                                            : secrets_->Store(SecretKeyName, secretKey);
        if (kept) {
            RemoveHiveCopy();
            return;
        }
    }
    registry_.WriteString(SecretKeyName, secretKey);
}

void TCredentialStore::RemoveHiveCopy() {
    if (registry_.ValueExists(SecretKeyName) && !registry_.DeleteValue(SecretKeyName))
        throw ERegistryException(std::string("Failed to delete data for '") + SecretKeyName + "'");
}
