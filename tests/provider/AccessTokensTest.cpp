/*
 * Checks AccessTokens, which issues signed tokens for a key id and an expiry and reads them back.
 * A reading gives a state of Valid, Expired or Invalid, and the key id for the first two. Each
 * test builds its own AccessTokens from a 64-character signing key. Two instances with the same
 * key accept each other's tokens, while a different key makes them Invalid. KeyIdOf derives a
 * stable id from an API key and secret pair. The parameterised suite alters one dot-separated
 * field of a good token, or the whole token, and expects Invalid with an empty key id.
 */
#include <chrono>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "provider/AccessTokens.h"

namespace {

using Clock = AccessTokens::Clock;
using std::chrono::seconds;

const std::string kSigningKey(64, 'a');
// A fixed instant passed to Issue and Read instead of the real clock, so expiry results are the
// same on every run.
const Clock::time_point kNow = Clock::time_point(seconds(1'800'000'000));

TEST(AccessTokens, ATokenHoldsItsKeyIdUntilItExpires) {
    const AccessTokens tokens(kSigningKey);
    const std::string keyId = tokens.KeyIdOf("api", "secret");
    const std::string token = tokens.Issue(keyId, kNow + seconds(60));
    // Tokens may hold only ASCII letters, digits and dots; the alphabet is split over two string
    // literals that the compiler joins.
    EXPECT_EQ(token.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuv"
                                      "wxyz."),
              std::string::npos)
        << token;

    const AccessTokens::Reading early = tokens.Read(token, kNow);
    EXPECT_EQ(early.state, TokenState::Valid);
    EXPECT_EQ(early.keyId, keyId);
    EXPECT_EQ(tokens.Read(token, kNow + seconds(59)).state, TokenState::Valid);
    // The expiry instant itself already reads as Expired: a token made for kNow + 60 s is valid up
    // to 59 s and expired at 60 s, yet its key id is still reported.
    EXPECT_EQ(tokens.Read(token, kNow + seconds(60)).state, TokenState::Expired);
    EXPECT_EQ(tokens.Read(token, kNow + seconds(60)).keyId, keyId);

    // Another instance with the same key, as a replica or a restart has, takes it too.
    EXPECT_EQ(AccessTokens(kSigningKey).Read(token, kNow).state, TokenState::Valid);
    // The same token under a different signing key reads as Invalid rather than Expired.
    EXPECT_EQ(AccessTokens(std::string(64, 'b')).Read(token, kNow).state, TokenState::Invalid);
}

TEST(AccessTokens, EachTokenIsNew) {
    const AccessTokens tokens(kSigningKey);
    const std::string keyId = tokens.KeyIdOf("api", "secret");
    // Two tokens for the same key id and expiry must differ, so something besides these inputs
    // goes into each token.
    EXPECT_NE(tokens.Issue(keyId, kNow), tokens.Issue(keyId, kNow));
    // Issue without an expiry uses Clock::now() plus kLifetime; reading 5 s before that end leaves
    // room for the time the test itself takes.
    EXPECT_EQ(
        tokens.Read(tokens.Issue(keyId), Clock::now() + AccessTokens::kLifetime - seconds(5)).state,
        TokenState::Valid);
}

TEST(AccessTokens, KeyIdDependsOnBothKeysAndTellsNothingOfThem) {
    const AccessTokens tokens(kSigningKey);
    const std::string id = tokens.KeyIdOf("apikey0123", "secret0123");
    EXPECT_EQ(id, tokens.KeyIdOf("apikey0123", "secret0123"));
    EXPECT_NE(id, tokens.KeyIdOf("apikey0123", "secret0124"));
    // Moving characters from the API key to the secret keeps their concatenation
    // "apikey0123secret0123" the same, so a different id shows the two parts are kept apart.
    EXPECT_NE(id, tokens.KeyIdOf("apikey012", "3secret0123"));
    EXPECT_NE(id, AccessTokens(std::string(64, 'b')).KeyIdOf("apikey0123", "secret0123"));
    // Neither key appears in the id as plain text.
    EXPECT_EQ(id.find("apikey"), std::string::npos);
    EXPECT_EQ(id.find("secret"), std::string::npos);
}

// A token altered by one of these is not a token of the key.
struct Alteration {
    const char* name;
    friend void PrintTo(const Alteration& c, std::ostream* os) { *os << c.name; }
    int field; // 0 to 4, or -1 for the whole token
    // Receives the chosen field's text, or the whole token when field is -1, and returns its
    // replacement.
    std::string (*alter)(const std::string&);
};

class AlteredToken : public testing::TestWithParam<Alteration> {};

TEST_P(AlteredToken, IsInvalid) {
    const AccessTokens tokens(kSigningKey);
    const std::string token = tokens.Issue(tokens.KeyIdOf("api", "secret"), kNow + seconds(60));
    std::string altered;
    if (GetParam().field < 0) {
        altered = GetParam().alter(token);
    } else {
        // Steps past `field` dots to the start of the chosen field; for field 2 of "v.k.e.n.m",
        // begin goes 0, 2, 4.
        std::size_t begin = 0;
        for (int i = 0; i < GetParam().field; ++i)
            begin = token.find('.', begin) + 1;
        // For the last field find gives npos, so the end is clamped to the token length.
        const std::size_t end = std::min(token.find('.', begin), token.size());
        altered = token.substr(0, begin) + GetParam().alter(token.substr(begin, end - begin)) +
                  token.substr(end);
    }
    // An alteration that changed nothing would test a good token, so the case stops here.
    ASSERT_NE(altered, token);
    const AccessTokens::Reading reading = tokens.Read(altered, kNow);
    EXPECT_EQ(reading.state, TokenState::Invalid) << altered;
    // An invalid reading must not carry the key id.
    EXPECT_EQ(reading.keyId, "");
}

// Sets the last character to '1', or to '2' when it already is '1', so the result always differs
// from the input.
std::string FlipLast(const std::string& text) {
    std::string flipped = text;
    flipped.back() = flipped.back() == '1' ? '2' : '1';
    return flipped;
}

INSTANTIATE_TEST_SUITE_P(
    Tokens, AlteredToken,
    testing::Values(Alteration{"Version", 0,
                               [](const std::string&) {
                                   return std::string("2");
                               }},
                    Alteration{"KeyId", 1, FlipLast}, Alteration{"LaterExpiry", 2, FlipLast},
                    Alteration{"ExpiryWithSign", 2,
                               [](const std::string& f) {
                                   // A leading plus leaves the number's value unchanged; the token
                                   // must still be refused.
                                   return "+" + f;
                               }},
                    Alteration{"Nonce", 3, FlipLast}, Alteration{"Mac", 4, FlipLast},
                    Alteration{"MacInCapitals", 4,
                               [](const std::string& f) {
                                   std::string upper = f;
                                   for (char& c : upper)
                                       c = static_cast<char>(
                                           std::toupper(static_cast<unsigned char>(c)));
                                   // A field without lowercase letters is unchanged by
                                   // uppercasing, so its first character is replaced by 'A'
                                   // instead.
                                   return upper == f ? "A" + f.substr(1) : upper;
                               }},
                    Alteration{"ShortMac", 4,
                               [](const std::string& f) {
                                   // Drops the first character of the MAC field.
                                   return f.substr(1);
                               }},
                    Alteration{"ExtraField", -1,
                               [](const std::string& t) {
                                   return t + ".0";
                               }},
                    Alteration{"NoMac", -1,
                               [](const std::string& t) {
                                   // Cuts the token at its last dot, removing the final field
                                   // together with its separator.
                                   return t.substr(0, t.rfind('.'));
                               }},
                    Alteration{"Empty", -1,
                               [](const std::string&) {
                                   return std::string();
                               }},
                    Alteration{"TrailingSpace", -1,
                               [](const std::string& t) {
                                   // A trailing space must not be trimmed away before the token is
                                   // checked.
                                   return t + " ";
                               }}),
    [](const testing::TestParamInfo<Alteration>& info) { return std::string(info.param.name); });

} // namespace
