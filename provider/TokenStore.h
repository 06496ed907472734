#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

// The access tokens this run of the provider has issued. They live in memory only, so
// a token from an earlier run is unknown. Thread-safe.
class TokenStore {
public:
    using Clock = std::chrono::steady_clock;

    // Thirty days, as the token reply's "expires_in" tells the client.
    static constexpr std::chrono::seconds kDefaultLifetime{2592000};
    // The oldest tokens are forgotten beyond this many, so that a client asking for
    // tokens in a loop cannot fill the memory.
    static constexpr std::size_t kDefaultCapacity = 100000;

    explicit TokenStore(std::chrono::seconds lifetime = kDefaultLifetime,
                        std::size_t capacity = kDefaultCapacity);

    // Makes, records and returns a new random token.
    std::string Issue();

    // True for a token issued by this store that has neither expired nor been forgotten.
    bool IsValid(const std::string& token);

    std::chrono::seconds Lifetime() const { return lifetime_; }

private:
    void ForgetOldest();

    const std::chrono::seconds lifetime_;
    const std::size_t capacity_;
    std::mutex mutex_;
    std::unordered_map<std::string, Clock::time_point> expiry_;
    std::deque<std::string> issueOrder_;
};
