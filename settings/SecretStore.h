#pragma once

#include <string>

// A place outside the settings file where a secret text is kept, such as the desktop's
// keyring. Each entry is found by the name of the value it stands for ("KEY").
//
// "Absent" covers every way the store can fail to answer: none running, a locked or
// refusing one, one that does not answer in time. The caller then keeps the secret where
// it kept it before, so an absent store never loses a secret.
class SecretStore {
public:
    enum class LookupStatus { Found, NotFound, Absent };
    struct LookupResult {
        LookupStatus Status = LookupStatus::Absent;
        std::string Secret; // when Found
    };

    virtual ~SecretStore() = default;

    virtual LookupResult Lookup(const std::string& name) = 0;
    // True when the store now holds `secret` under `name`, replacing what it held.
    virtual bool Store(const std::string& name, const std::string& secret) = 0;
    // True when the store answered and holds no entry for `name` any more.
    virtual bool Remove(const std::string& name) = 0;
};
