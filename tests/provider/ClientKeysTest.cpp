/*
 * Checks ClientKeys, which holds the default key pair plus the pairs read from a clients file. It
 * authenticates API key and secret pairs into key ids made by AccessTokens::KeyIdOf. Authenticate
 * takes pointers, so an absent key or secret is passed as nullptr. Reload rereads the file and
 * returns the new count, keeping the previous pairs when the file is refused.
 */
#include <string>

#include <gtest/gtest.h>

#include "base/PrivateFile.h"
#include "provider/ClientKeys.h"
#include "support/TempFolder.h"

namespace {

const ClientKeyPair kDefault{"default", "DefaultApiKey0123456789a",
                             "DefaultSecret0123456789abcdefghi"};
const std::string kDeskLine = "desk DeskApiKey0123456789 DeskSecret0123456789\n";
const std::string kTeamLine = "team TeamApiKey0123456789 TeamSecret0123456789\n";

// Each test gets its own temporary folder, so clients.conf starts absent, and signs with a fixed
// 64-character key.
class ClientKeysTest : public testing::Test {
protected:
    TempFolder folder{"ocrsnap-provider"};
    std::string path = folder.Path() + "/clients.conf";
    AccessTokens tokens{std::string(64, 'a')};
};

TEST_F(ClientKeysTest, TheDefaultPairAndThoseOfTheFileAreAccepted) {
    WritePrivateFile(path, kDeskLine + kTeamLine);
    const ClientKeys clients(tokens, kDefault, path);
    // Two file lines plus the default pair.
    EXPECT_EQ(clients.Count(), 3u);
    const std::string deskApi = "DeskApiKey0123456789", deskSecret = "DeskSecret0123456789";
    const ClientKeys::Result desk = clients.Authenticate(&deskApi, &deskSecret);
    EXPECT_EQ(desk.check, ClientKeys::Check::Accepted);
    EXPECT_EQ(desk.keyId, tokens.KeyIdOf(deskApi, deskSecret));
    EXPECT_TRUE(clients.IsKnown(desk.keyId));
    EXPECT_EQ(clients.Authenticate(&kDefault.apiKey, &kDefault.secretKey).check,
              ClientKeys::Check::Accepted);

    // Another pair's secret, no secret, an unknown key.
    EXPECT_EQ(clients.Authenticate(&deskApi, &kDefault.secretKey).check,
              ClientKeys::Check::WrongSecret);
    // A known API key without a secret counts as a wrong secret, while a missing or unknown API
    // key counts as an unknown client.
    EXPECT_EQ(clients.Authenticate(&deskApi, nullptr).check, ClientKeys::Check::WrongSecret);
    EXPECT_EQ(clients.Authenticate(&deskSecret, &deskSecret).check,
              ClientKeys::Check::UnknownClient);
    EXPECT_EQ(clients.Authenticate(nullptr, &deskSecret).check, ClientKeys::Check::UnknownClient);
}

TEST_F(ClientKeysTest, ReloadForgetsARemovedPairAndKeepsAllOnABrokenFile) {
    WritePrivateFile(path, kDeskLine + kTeamLine);
    ClientKeys clients(tokens, kDefault, path);
    const std::string deskId = tokens.KeyIdOf("DeskApiKey0123456789", "DeskSecret0123456789");
    const std::string teamId = tokens.KeyIdOf("TeamApiKey0123456789", "TeamSecret0123456789");

    WritePrivateFile(path, kTeamLine);
    // The count includes the default pair, which stays after the desk line is removed.
    EXPECT_EQ(clients.Reload(), 2u);
    EXPECT_FALSE(clients.IsKnown(deskId));
    EXPECT_TRUE(clients.IsKnown(teamId));
    EXPECT_TRUE(clients.IsKnown(tokens.KeyIdOf(kDefault.apiKey, kDefault.secretKey)));

    WritePrivateFile(path, kTeamLine + "broken\n");
    // The extra line without keys makes the whole file fail, and the pairs from before the failed
    // reload are all kept.
    EXPECT_THROW(clients.Reload(), std::runtime_error);
    EXPECT_TRUE(clients.IsKnown(teamId));
    EXPECT_EQ(clients.Count(), 2u);
}

TEST_F(ClientKeysTest, APairWithTheDefaultApiKeyIsRefused) {
    WritePrivateFile(path, "other " + kDefault.apiKey + " OtherSecret0123456789\n");
    try {
        ClientKeys clients(tokens, kDefault, path);
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& error) {
        // The message names the file's client, other, rather than its key.
        EXPECT_NE(std::string(error.what()).find("other is that of the default key pair"),
                  std::string::npos)
            << error.what();
    }
}

} // namespace
