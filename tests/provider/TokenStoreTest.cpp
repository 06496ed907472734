/*
 * Checks TokenStore: each Issue returns a distinct token that IsValid accepts. An empty or
 * truncated token, an expired token and a token of another store are rejected. Past its capacity
 * the store forgets its oldest tokens first.
 */
#include <chrono>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "provider/TokenStore.h"

namespace {

TEST(TokenStore, KnowsTheTokensItIssued) {
    TokenStore store;
    const std::string first = store.Issue();
    const std::string second = store.Issue();
    EXPECT_NE(first, second);
    EXPECT_TRUE(store.IsValid(first));
    EXPECT_TRUE(store.IsValid(second));
    EXPECT_FALSE(store.IsValid(""));
    EXPECT_FALSE(store.IsValid(first.substr(1)));
    // The default lifetime of 2592000 s is 30 × 24 × 3600, that is thirty days.
    EXPECT_EQ(store.Lifetime(), std::chrono::seconds(2592000));
}

TEST(TokenStore, TokensOfAnotherStoreAreUnknown) {
    TokenStore earlier;
    TokenStore later;
    EXPECT_FALSE(later.IsValid(earlier.Issue()));
}

TEST(TokenStore, ExpiredTokenIsInvalid) {
    // A zero lifetime makes a token expired as soon as it is issued.
    TokenStore store(std::chrono::seconds(0));
    EXPECT_FALSE(store.IsValid(store.Issue()));
}

TEST(TokenStore, ForgetsTheOldestBeyondItsCapacity) {
    // With capacity 3 and four tokens issued, only the first is forgotten; the second is still
    // valid.
    TokenStore store(TokenStore::kDefaultLifetime, 3);
    const std::string oldest = store.Issue();
    const std::string second = store.Issue();
    store.Issue();
    const std::string newest = store.Issue();
    EXPECT_FALSE(store.IsValid(oldest));
    EXPECT_TRUE(store.IsValid(second));
    EXPECT_TRUE(store.IsValid(newest));
}

} // namespace
