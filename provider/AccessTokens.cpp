/*
 * Issues and checks self-describing access tokens. Issue joins the version, key id, expiry seconds
 * and a random nonce with dots and appends their HMAC-SHA-256 under the signing key. Read splits a
 * token and checks the shape of every field. It then recomputes the MAC over everything before the
 * last dot and compares it in constant time, and only then judges the expiry. KeyIdOf derives key
 * ids with the same key, so ids and tokens depend only on the signing key and their inputs.
 */
#include "provider/AccessTokens.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "provider/RandomText.h"

namespace {

constexpr std::string_view kVersion = "1";
constexpr std::size_t kKeyIdLength = 24; // hexadecimal digits, 96 bits
constexpr std::size_t kNonceLength = 16; // letters and digits, 95 bits
constexpr std::size_t kMacLength = 64;   // hexadecimal digits, the whole HMAC-SHA-256
// Eighteen digits always fit a long long, whose largest value has nineteen, so the parse in Read
// cannot overflow.
constexpr std::size_t kMaxExpiryDigits = 18;

std::string Hex(const unsigned char* bytes, std::size_t count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        // High nibble first: the byte 0x3F gives "3f".
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0xF]);
    }
    return text;
}

std::string HmacSha256Hex(const std::string& key, std::string_view text) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    unsigned int length = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac.data(),
             &length) == nullptr)
        throw std::runtime_error("HMAC-SHA-256 failed");
    // SHA-256 gives 32 bytes, so the text is the 64 digits that kMacLength expects.
    return Hex(mac.data(), length);
}

bool AllOf(std::string_view text, std::string_view alphabet) {
    return text.find_first_not_of(alphabet) == std::string_view::npos;
}

constexpr std::string_view kLowerHex = "0123456789abcdef";
constexpr std::string_view kAlphanumeric =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// The token's five fields, or fewer when it has not the shape of a token.
std::vector<std::string_view> Fields(std::string_view token) {
    std::vector<std::string_view> fields;
    // Splitting stops at six pieces, so any token with five or more dots gives six fields and is
    // refused, however many dots it has.
    while (fields.size() < 6) {
        const std::size_t dot = token.find('.');
        fields.push_back(token.substr(0, dot));
        if (dot == std::string_view::npos)
            break;
        token.remove_prefix(dot + 1);
    }
    return fields;
}

} // namespace

AccessTokens::AccessTokens(std::string signingKey) : signingKey_(std::move(signingKey)) {}

std::string AccessTokens::Mac(const std::string& text) const {
    return HmacSha256Hex(signingKey_, text);
}

std::string AccessTokens::KeyIdOf(const std::string& apiKey, const std::string& secretKey) const {
    // Keyed with the signing key, so that the id tells nothing of the keys; the NULs keep
    // ("ab", "c") and ("a", "bc") apart.
    std::string text = "key id";
    text.push_back('\0');
    text += apiKey;
    text.push_back('\0');
    text += secretKey;
    // Keeps the first 24 hex digits, 96 of the MAC's 256 bits. The "key id" label keeps these MACs
    // apart from token MACs, whose text starts with the version.
    return Mac(text).substr(0, kKeyIdLength);
}

std::string AccessTokens::Issue(const std::string& keyId, Clock::time_point expiry) const {
    const long long seconds =
        std::chrono::duration_cast<std::chrono::seconds>(expiry.time_since_epoch()).count();
    // For an expiry 2592000 seconds after 1970, the signed text is "1.<key id>.2592000.<nonce>".
    const std::string text = std::string(kVersion) + "." + keyId + "." + std::to_string(seconds) +
                             "." + RandomAlphanumeric(kNonceLength);
    return text + "." + Mac(text);
}

std::string AccessTokens::Issue(const std::string& keyId) const {
    return Issue(keyId, Clock::now() + kLifetime);
}

AccessTokens::Reading AccessTokens::Read(const std::string& token, Clock::time_point now) const {
    const std::vector<std::string_view> fields = Fields(token);
    // Every shape failure returns the default Reading: Invalid, with an empty key id.
    if (fields.size() != 5)
        return {};
    const std::string_view version = fields[0], keyId = fields[1], expiry = fields[2],
                           nonce = fields[3], mac = fields[4];
    if (version != kVersion || keyId.size() != kKeyIdLength || !AllOf(keyId, kLowerHex) ||
        expiry.empty() || expiry.size() > kMaxExpiryDigits || !AllOf(expiry, "0123456789") ||
        nonce.size() != kNonceLength || !AllOf(nonce, kAlphanumeric) || mac.size() != kMacLength)
        return {};
    // The mac field is exactly 64 characters and comes last, so dropping 65 characters (its dot
    // and itself) leaves exactly the signed text.
    const std::string signedText(token.data(), token.size() - kMacLength - 1);
    // The expected text is lowercase hex, so a mac written in capitals never matches.
    const std::string expected = Mac(signedText);
    // In constant time, so that the time of a refusal does not tell how much of a forged
    // mac was right.
    if (CRYPTO_memcmp(expected.data(), mac.data(), kMacLength) != 0)
        return {};
    long long seconds = 0;
    // The shape check lets through only 1 to 18 digits, so this parse always succeeds.
    std::from_chars(expiry.data(), expiry.data() + expiry.size(), seconds);
    const long long nowSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    // A token expires at its expiry second: with the expiry equal to now, it is Expired.
    return {seconds > nowSeconds ? TokenState::Valid : TokenState::Expired, std::string(keyId)};
}
