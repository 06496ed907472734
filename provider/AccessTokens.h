#pragma once

#include <chrono>
#include <string>

// What a token is worth when it comes back with a recognition.
enum class TokenState {
    Valid,
    Invalid, // not a token of this signing key: malformed, altered or made elsewhere
    Expired,
};

// Access tokens that carry what they grant, so that no replica needs to remember them:
//
//   1.<key id>.<expiry>.<nonce>.<mac>
//
// "1" is the form of the token; the key id names the key pair the token was issued for
// (KeyIdOf), without telling anything of the keys; the expiry is in seconds since 1970;
// the nonce makes each token unique; the mac is HMAC-SHA-256 of everything before it with
// the signing key of the data folder, in hexadecimal. Every replica with the same signing
// key accepts the same tokens, before and after restarts. Letters, digits and dots only:
// the program stores and sends a token as it is.
//
// Reading a token tells whether the signing key made it and whether it is still in time;
// whether its key pair is still known is the caller's to check.
class AccessTokens {
public:
    using Clock = std::chrono::system_clock;

    // Thirty days, as the token reply's "expires_in" tells the client.
    static constexpr std::chrono::seconds kLifetime{2592000};

    explicit AccessTokens(std::string signingKey);

    // The key id of a key pair: changing either key gives another id, so that the tokens
    // of the old pair are no longer taken.
    std::string KeyIdOf(const std::string& apiKey, const std::string& secretKey) const;

    // A new token for the key id that expires at `expiry`. Throws std::runtime_error when
    // the random number generator fails.
    std::string Issue(const std::string& keyId, Clock::time_point expiry) const;

    // Issue(keyId, now + kLifetime).
    std::string Issue(const std::string& keyId) const;

    struct Reading {
        TokenState state = TokenState::Invalid;
        std::string keyId; // set unless the token is Invalid
    };
    Reading Read(const std::string& token, Clock::time_point now = Clock::now()) const;

private:
    std::string Mac(const std::string& text) const;

    const std::string signingKey_;
};
