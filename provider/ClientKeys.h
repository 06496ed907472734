#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "provider/AccessTokens.h"
#include "provider/ClientsFile.h"

// The key pairs that get access tokens: the default pair of keys.env and those of the
// clients file, which Reload() reads again while requests are served (on SIGHUP). A
// token names its pair by key id, so the tokens of a pair removed from the file are no
// longer taken from the reload on. Thread-safe.
class ClientKeys {
public:
    enum class Check {
        Accepted,
        UnknownClient, // no pair has this API key
        WrongSecret,
    };
    struct Result {
        Check check = Check::UnknownClient;
        std::string keyId; // when Accepted
    };

    // Reads the clients file at `clientsFile` (none there: the default pair alone).
    // Throws std::runtime_error as ClientsFile::Read does.
    ClientKeys(const AccessTokens& tokens, ClientKeyPair defaultPair, std::string clientsFile);

    // Reads the clients file again. When it cannot be read, throws std::runtime_error and
    // keeps the pairs of before. Returns the number of pairs, the default one included.
    std::size_t Reload();

    // Looks a pair up by its keys; both are compared in constant time against every
    // pair, so that the time of an answer does not tell how much of a guess was right.
    Result Authenticate(const std::string* apiKey, const std::string* secretKey) const;

    // True while a pair of this key id is known.
    bool IsKnown(const std::string& keyId) const;

    std::size_t Count() const;
    const std::string& ClientsFilePath() const { return clientsFile_; }

private:
    struct Entry {
        ClientKeyPair keys;
        std::string keyId;
    };
    using Entries = std::vector<Entry>;

    std::shared_ptr<const Entries> Load() const;
    std::shared_ptr<const Entries> Current() const;

    const AccessTokens& tokens_;
    const ClientKeyPair defaultPair_;
    const std::string clientsFile_;
    mutable std::mutex mutex_;
    std::shared_ptr<const Entries> entries_;
};
