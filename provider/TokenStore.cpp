/*
 * Keeps issued tokens in a map from token to expiry time, plus a queue in issue order that bounds
 * how many are kept; one mutex guards both.
 */
#include "provider/TokenStore.h"

#include "provider/RandomText.h"

namespace {

constexpr std::size_t kTokenLength = 48;

}

TokenStore::TokenStore(std::chrono::seconds lifetime, std::size_t capacity)
    : lifetime_(lifetime), capacity_(capacity == 0 ? 1 : capacity) {}

std::string TokenStore::Issue() {
    std::string token = RandomAlphanumeric(kTokenLength);
    const std::lock_guard lock(mutex_);
    // Makes room before adding, so at most capacity_ tokens are kept.
    while (issueOrder_.size() >= capacity_)
        ForgetOldest();
    expiry_[token] = Clock::now() + lifetime_;
    issueOrder_.push_back(token);
    return token;
}

bool TokenStore::IsValid(const std::string& token) {
    const std::lock_guard lock(mutex_);
    const auto it = expiry_.find(token);
    return it != expiry_.end() && Clock::now() < it->second;
}

void TokenStore::ForgetOldest() {
    expiry_.erase(issueOrder_.front());
    issueOrder_.pop_front();
}
