/*
 * Checks ClientsFile, which parses a clients file of one name, API key and secret per line into
 * ClientKeyPair values, and reads such a file from disk. Parse takes the text and a name for error
 * messages. A bad line throws runtime_error naming the source and line number without repeating
 * any key. Read gives an empty list for a missing file and refuses a file that others may read.
 */
#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/PrivateFile.h"
#include "provider/ClientsFile.h"
#include "support/TempFolder.h"

namespace {

const std::string kKey1 = "Qm3x8TzL0aVn4Rk7Wc1Yp9Ud";
const std::string kKey2 = "h2Jd8sKq0LmN3vBx7ZtR4yWc6PgE1aFo";
const std::string kKey3 = "Zy5Xw4Vu3Ts2Rq1Po0Nm9Lk8";

TEST(ClientsFile, ReadsOnePairALineAndSkipsCommentsAndEmptyLines) {
    // Fields are split by any number of spaces or tabs. Lines starting with '#', empty lines and
    // blank lines are skipped, and '-', '_' and '.' are accepted in a secret.
    const std::vector<ClientKeyPair> clients =
        ClientsFile::Parse("# name key secret\n\n  \nroom-12 " + kKey1 + " " + kKey2 +
                               "\n\tteam.b@x\t" + kKey3 + "  " + kKey1 + "-_.\n  # the end",
                           "clients.conf");
    ASSERT_EQ(clients.size(), 2u);
    EXPECT_EQ(clients[0].name, "room-12");
    EXPECT_EQ(clients[0].apiKey, kKey1);
    EXPECT_EQ(clients[0].secretKey, kKey2);
    EXPECT_EQ(clients[1].name, "team.b@x");
    EXPECT_EQ(clients[1].apiKey, kKey3);
    EXPECT_EQ(clients[1].secretKey, kKey1 + "-_.");
}

struct BadLine {
    const char* name;
    friend void PrintTo(const BadLine& c, std::ostream* os) { *os << c.name; }
    std::string line; // the second line of the file, after a good one
    // A part the error message must contain.
    const char* fault;
};

class ClientsFileBadLine : public testing::TestWithParam<BadLine> {};

TEST_P(ClientsFileBadLine, IsNamedByNumberWithoutItsKeys) {
    const std::string text = "first " + kKey1 + " " + kKey2 + "\n" + GetParam().line + "\n";
    try {
        ClientsFile::Parse(text, "/data/clients.conf");
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& error) {
        const std::string message = error.what();
        EXPECT_TRUE(message.starts_with("/data/clients.conf, line 2: ")) << message;
        EXPECT_NE(message.find(GetParam().fault), std::string::npos) << message;
        for (const std::string& key : {kKey1, kKey2, kKey3})
            EXPECT_EQ(message.find(key.substr(0, 12)), std::string::npos) << message;
    }
}

// LongApiKey uses 129 characters, and SameApiKey gives second the API key of first. DefaultName
// takes the name default, which is refused with a message mentioning keys.env.
INSTANTIATE_TEST_SUITE_P(
    Lines, ClientsFileBadLine,
    testing::Values(BadLine{"TwoFields", "second " + kKey3, "found 2 fields"},
                    BadLine{"FourFields", "second " + kKey3 + " " + kKey2 + " x", "found 4 fields"},
                    BadLine{"NameWithSlash", "a/b " + kKey3 + " " + kKey2, "a name must be"},
                    BadLine{"SameName", "first " + kKey3 + " " + kKey2, "first is given twice"},
                    BadLine{"DefaultName", "default " + kKey3 + " " + kKey2, "keys.env"},
                    BadLine{"ShortSecret", "second " + kKey3 + " short", "the secret key must be"},
                    BadLine{"ApiKeyWithEquals", "second " + kKey3 + "= " + kKey2,
                            "the API key must be"},
                    BadLine{"LongApiKey", "second " + std::string(129, 'a') + " " + kKey2,
                            "the API key must be"},
                    BadLine{"SameApiKey", "second " + kKey1 + " " + kKey3,
                            "the API key of second is that of another client"}),
    [](const testing::TestParamInfo<BadLine>& info) { return std::string(info.param.name); });

TEST(ClientsFile, NoFileIsNoClientsAndAFileOthersMayReadIsRefused) {
    const TempFolder folder{"ocrsnap-provider"};
    const std::string path = folder.Path() + "/clients.conf";
    // A file that does not exist is read as no clients, not as an error.
    EXPECT_TRUE(ClientsFile::Read(path).empty());
    WritePrivateFile(path, "first " + kKey1 + " " + kKey2 + "\n");
    EXPECT_EQ(ClientsFile::Read(path).size(), 1u);
    ::chmod(path.c_str(), 0604);
    try {
        ClientsFile::Read(path);
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find(path + ": others may read"), std::string::npos)
            << error.what();
    }
}

} // namespace
