/*
 * Keeps the accepted key pairs as an immutable list behind a shared pointer. Load builds a fresh
 * list from the clients file, with the default pair first and each pair's key id taken from
 * AccessTokens, and Reload swaps that list in under the mutex. Readers get the pointer through
 * Current under the same mutex, then walk their own snapshot without the lock, so a reload never
 * changes a list that a lookup is reading.
 */
#include "provider/ClientKeys.h"

#include <stdexcept>

#include <openssl/crypto.h>

namespace {

// CRYPTO_memcmp takes the same time wherever the bytes differ. A length mismatch returns false
// before any compare, so only the length can show in the timing.
bool EqualInConstantTime(const std::string& given, const std::string& expected) {
    return given.size() == expected.size() &&
           CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

} // namespace

ClientKeys::ClientKeys(const AccessTokens& tokens, ClientKeyPair defaultPair,
                       std::string clientsFile)
    : tokens_(tokens), defaultPair_(std::move(defaultPair)), clientsFile_(std::move(clientsFile)),
      entries_(Load()) {}

std::shared_ptr<const ClientKeys::Entries> ClientKeys::Load() const {
    std::vector<ClientKeyPair> pairs = ClientsFile::Read(clientsFile_);
    for (const ClientKeyPair& pair : pairs) {
        if (pair.apiKey == defaultPair_.apiKey)
            throw std::runtime_error(clientsFile_ + ": the API key of " + pair.name +
                                     " is that of the default key pair (keys.env)");
    }
    pairs.insert(pairs.begin(), defaultPair_);
    auto entries = std::make_shared<Entries>();
    for (ClientKeyPair& pair : pairs) {
        std::string keyId = tokens_.KeyIdOf(pair.apiKey, pair.secretKey);
        entries->push_back(Entry{std::move(pair), std::move(keyId)});
    }
    return entries;
}

std::size_t ClientKeys::Reload() {
    // The file is read outside the lock, so a slow read blocks no lookup. If Load throws, entries_
    // is left as it was.
    std::shared_ptr<const Entries> entries = Load();
    const std::lock_guard lock(mutex_);
    entries_ = std::move(entries);
    return entries_->size();
}

std::shared_ptr<const ClientKeys::Entries> ClientKeys::Current() const {
    const std::lock_guard lock(mutex_);
    return entries_;
}

ClientKeys::Result ClientKeys::Authenticate(const std::string* apiKey,
                                            const std::string* secretKey) const {
    const std::shared_ptr<const Entries> entries = Current();
    const Entry* match = nullptr;
    // Every pair is compared, not only up to the first match.
    for (const Entry& entry : *entries) {
        // match keeps the last equal entry. Load and Parse keep API keys unique, so at most one
        // entry can match.
        if (apiKey != nullptr && EqualInConstantTime(*apiKey, entry.keys.apiKey))
            match = &entry;
    }
    if (match == nullptr)
        return {Check::UnknownClient, {}};
    if (secretKey == nullptr || !EqualInConstantTime(*secretKey, match->keys.secretKey))
        return {Check::WrongSecret, {}};
    return {Check::Accepted, match->keyId};
}

bool ClientKeys::IsKnown(const std::string& keyId) const {
    const std::shared_ptr<const Entries> entries = Current();
    for (const Entry& entry : *entries) {
        if (entry.keyId == keyId)
            return true;
    }
    return false;
}

std::size_t ClientKeys::Count() const {
    return Current()->size();
}
