#include <cstdio>
#include <cstdlib>
#include <map>
#include <ostream>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ProviderTestSupport.h"
#include "base/PrivateFile.h"
#include "provider/CertificateMaker.h"
#include "provider/ProviderCredentials.h"
#include "provider/RandomText.h"
#include "support/ScopedEnv.h"
#include "support/TestFiles.h"

namespace {

constexpr const char* kFiles[] = {"ca.crt", "ca.key", "server.crt", "server.key", "keys.env"};

std::map<std::string, std::string> ReadAll(const std::string& directory) {
    std::map<std::string, std::string> contents;
    for (const char* file : kFiles)
        contents[file] = ReadWholeFile(directory + "/" + file);
    return contents;
}

bool IsAlphanumeric(const std::string& text) {
    return text.find_first_not_of(
               "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") ==
           std::string::npos;
}

void ExpectRefusedAndUntouched(const std::string& directory, const std::string& reason) {
    const auto before = ReadAll(directory);
    try {
        ProviderCredentials::LoadOrCreate(directory);
        ADD_FAILURE() << "the folder was accepted";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find(reason), std::string::npos) << error.what();
    }
    EXPECT_EQ(ReadAll(directory), before) << "a refused folder is left as it was";
}

// Verifies the server certificate against the authority for one host name or address.
bool VerifiesFor(const std::string& directory, const std::string& name, bool isAddress) {
    const X509Handle authority =
        CertificateMaker::CertificateFromPem(ReadWholeFile(directory + "/ca.crt"));
    const X509Handle server =
        CertificateMaker::CertificateFromPem(ReadWholeFile(directory + "/server.crt"));
    std::unique_ptr<X509_STORE, OpenSslDeleter<X509_STORE_free>> store(X509_STORE_new());
    X509_STORE_add_cert(store.get(), authority.get());
    std::unique_ptr<X509_STORE_CTX, OpenSslDeleter<X509_STORE_CTX_free>> context(
        X509_STORE_CTX_new());
    X509_STORE_CTX_init(context.get(), store.get(), server.get(), nullptr);
    X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(context.get());
    X509_VERIFY_PARAM_set_purpose(parameters, X509_PURPOSE_SSL_SERVER);
    if (isAddress)
        X509_VERIFY_PARAM_set1_ip_asc(parameters, name.c_str());
    else
        X509_VERIFY_PARAM_set1_host(parameters, name.c_str(), 0);
    return X509_verify_cert(context.get()) == 1;
}

class ProviderCredentialsTest : public testing::Test {
protected:
    TempFolder home{"ocrsnap-provider"};
    ScopedEnv dataHome{"XDG_DATA_HOME", home.Path() + "/data"};
    const std::string directory = home.Path() + "/data/ocrsnap/provider";
};

TEST_F(ProviderCredentialsTest, DefaultFolderFollowsXdgDataHome) {
    EXPECT_EQ(ProviderCredentials::DefaultDirectory(), directory);
}

TEST_F(ProviderCredentialsTest, DefaultFolderIgnoresARelativeXdgDataHome) {
    const ScopedEnv relative("XDG_DATA_HOME", "relative/data");
    const ScopedEnv userHome("HOME", home.Path());
    EXPECT_EQ(ProviderCredentials::DefaultDirectory(),
              home.Path() + "/.local/share/ocrsnap/provider");
}

TEST_F(ProviderCredentialsTest, FirstStartMakesOwnerOnlyFilesAndKeys) {
    const ProviderCredentials credentials =
        ProviderCredentials::LoadOrCreate(ProviderCredentials::DefaultDirectory());
    EXPECT_TRUE(credentials.WasCreated());
    EXPECT_EQ(credentials.Directory(), directory);
    EXPECT_EQ(ModeOf(directory), 0700u);
    EXPECT_EQ(ModeOf(home.Path() + "/data/ocrsnap"), 0700u);
    for (const char* file : kFiles)
        EXPECT_EQ(ModeOf(directory + "/" + file), 0600u) << file;

    EXPECT_EQ(credentials.ApiKey().size(), 24u);
    EXPECT_EQ(credentials.SecretKey().size(), 32u);
    EXPECT_TRUE(IsAlphanumeric(credentials.ApiKey())) << credentials.ApiKey();
    EXPECT_TRUE(IsAlphanumeric(credentials.SecretKey())) << credentials.SecretKey();

    // The keys file is what a shell script sources to learn the keys.
    const std::string keys = ReadWholeFile(credentials.KeysPath());
    EXPECT_NE(keys.find("\nAPI_KEY=" + credentials.ApiKey() + "\n"), std::string::npos) << keys;
    EXPECT_NE(keys.find("\nSECRET_KEY=" + credentials.SecretKey() + "\n"), std::string::npos)
        << keys;
}

TEST_F(ProviderCredentialsTest, LaterStartReusesEverything) {
    const ProviderCredentials first = ProviderCredentials::LoadOrCreate(directory);
    const auto files = ReadAll(directory);
    const ProviderCredentials second = ProviderCredentials::LoadOrCreate(directory);
    EXPECT_FALSE(second.WasCreated());
    EXPECT_EQ(second.ApiKey(), first.ApiKey());
    EXPECT_EQ(second.SecretKey(), first.SecretKey());
    EXPECT_EQ(ReadAll(directory), files);
}

TEST_F(ProviderCredentialsTest, EachFolderGetsKeysOfItsOwn) {
    TempFolder other{"ocrsnap-provider"};
    const ProviderCredentials mine = ProviderCredentials::LoadOrCreate(directory);
    const ProviderCredentials theirs = ProviderCredentials::LoadOrCreate(other.Path());
    EXPECT_NE(mine.ApiKey(), theirs.ApiKey());
    EXPECT_NE(mine.SecretKey(), theirs.SecretKey());
    EXPECT_NE(ReadWholeFile(mine.CaCertificatePath()), ReadWholeFile(theirs.CaCertificatePath()));
}

TEST_F(ProviderCredentialsTest, ServerCertificateIsForLoopbackNamesOnly) {
    ProviderCredentials::LoadOrCreate(directory);
    EXPECT_TRUE(VerifiesFor(directory, "127.0.0.1", true));
    EXPECT_TRUE(VerifiesFor(directory, "::1", true));
    EXPECT_TRUE(VerifiesFor(directory, "localhost", false));
    EXPECT_FALSE(VerifiesFor(directory, "127.0.0.2", true));
    EXPECT_FALSE(VerifiesFor(directory, "example.com", false));
}

TEST_F(ProviderCredentialsTest, AuthorityMaySignButServerCertificateMayNot) {
    ProviderCredentials::LoadOrCreate(directory);
    const X509Handle authority =
        CertificateMaker::CertificateFromPem(ReadWholeFile(directory + "/ca.crt"));
    const X509Handle server =
        CertificateMaker::CertificateFromPem(ReadWholeFile(directory + "/server.crt"));
    EXPECT_EQ(X509_check_ca(authority.get()), 1);
    EXPECT_EQ(X509_check_ca(server.get()), 0);
}

TEST_F(ProviderCredentialsTest, FolderWithSomeFilesMissingIsRefusedAndLeftAlone) {
    ProviderCredentials::LoadOrCreate(directory);
    ASSERT_EQ(std::remove((directory + "/server.key").c_str()), 0);
    WritePrivateFile(directory + "/server.key.placeholder", "");
    const auto before = ReadWholeFile(directory + "/ca.crt");
    try {
        ProviderCredentials::LoadOrCreate(directory);
        ADD_FAILURE() << "the folder was accepted";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("server.key missing"), std::string::npos)
            << error.what();
    }
    EXPECT_EQ(ReadWholeFile(directory + "/ca.crt"), before);
    EXPECT_NE(::access((directory + "/server.key").c_str(), F_OK), 0) << "nothing is made anew";
}

struct BadKeysCase {
    const char* name;
    friend void PrintTo(const BadKeysCase& c, std::ostream* os) { *os << c.name; }
    std::string content;
    std::string reason;
};

class MalformedKeysFile : public ProviderCredentialsTest,
                          public testing::WithParamInterface<BadKeysCase> {};

TEST_P(MalformedKeysFile, IsRefusedAndLeftAlone) {
    ProviderCredentials::LoadOrCreate(directory);
    WritePrivateFile(directory + "/keys.env", GetParam().content);
    ExpectRefusedAndUntouched(directory, GetParam().reason);
}

const std::string kApiKey = "ABCDEFGHIJKLMNOPQRSTUVWX";
const std::string kSecretKey = "abcdefghijklmnopqrstuvwxyz012345";

INSTANTIATE_TEST_SUITE_P(
    Contents, MalformedKeysFile,
    testing::Values(
        BadKeysCase{"Empty", "", "lacks API_KEY"},
        BadKeysCase{"NoSecretKey", "API_KEY=" + kApiKey + "\n", "lacks SECRET_KEY"},
        BadKeysCase{"ShortApiKey", "API_KEY=ABC\nSECRET_KEY=" + kSecretKey + "\n",
                    "line 1: API_KEY must be 24 letters and digits"},
        BadKeysCase{"SecretKeyWithPunctuation",
                    "API_KEY=" + kApiKey + "\nSECRET_KEY=" + kSecretKey.substr(1) + "-\n",
                    "line 2: SECRET_KEY must be 32 letters and digits"},
        BadKeysCase{"UnknownLine", "API_KEY=" + kApiKey + "\nPASSWORD=x\n",
                    "line 2: expected API_KEY=... or SECRET_KEY=..."},
        BadKeysCase{"KeyTwice",
                    "API_KEY=" + kApiKey + "\nAPI_KEY=" + kApiKey + "\nSECRET_KEY=" + kSecretKey,
                    "line 2: API_KEY is given twice"}),
    [](const testing::TestParamInfo<BadKeysCase>& info) { return info.param.name; });

TEST_F(ProviderCredentialsTest, HandWrittenKeysFileIsRead) {
    ProviderCredentials::LoadOrCreate(directory);
    WritePrivateFile(directory + "/keys.env",
                     "# mine\n\nSECRET_KEY=" + kSecretKey + "\nAPI_KEY=" + kApiKey + "\n");
    const ProviderCredentials credentials = ProviderCredentials::LoadOrCreate(directory);
    EXPECT_EQ(credentials.ApiKey(), kApiKey);
    EXPECT_EQ(credentials.SecretKey(), kSecretKey);
}

TEST_F(ProviderCredentialsTest, ServerKeyOfAnotherCertificateIsRefused) {
    ProviderCredentials::LoadOrCreate(directory);
    WritePrivateFile(directory + "/server.key", ReadWholeFile(directory + "/ca.key"));
    ExpectRefusedAndUntouched(directory, "server.key is not the key of");
}

TEST_F(ProviderCredentialsTest, ServerCertificateOfAnotherAuthorityIsRefused) {
    TempFolder other{"ocrsnap-provider"};
    ProviderCredentials::LoadOrCreate(directory);
    ProviderCredentials::LoadOrCreate(other.Path());
    for (const char* file : {"server.crt", "server.key"})
        WritePrivateFile(directory + "/" + file, ReadWholeFile(other.Path() + "/" + file));
    ExpectRefusedAndUntouched(directory, "server.crt is not signed by");
}

TEST_F(ProviderCredentialsTest, DamagedCertificateIsRefused) {
    ProviderCredentials::LoadOrCreate(directory);
    WritePrivateFile(directory + "/ca.crt", "-----BEGIN CERTIFICATE-----\nAAAA\n");
    ExpectRefusedAndUntouched(directory, "ca.crt: reading a certificate failed");
}

// A FIFO where keys.env (or another of the files) belongs would keep the start waiting in
// its open for a writer.
TEST_F(ProviderCredentialsTest, FifoInPlaceOfAFileIsRefusedWithoutWaiting) {
    ProviderCredentials::LoadOrCreate(directory);
    for (const char* file : {"keys.env", "server.crt"}) {
        SCOPED_TRACE(file);
        const std::string path = directory + "/" + file;
        const std::string before = ReadWholeFile(path);
        ASSERT_EQ(std::remove(path.c_str()), 0);
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        std::string refusal;
        EXPECT_TRUE(EndsWithoutAWriter(path, [&] {
            try {
                ProviderCredentials::LoadOrCreate(directory);
            } catch (const std::runtime_error& error) {
                refusal = error.what();
            }
        })) << "the start waited for a writer";
        EXPECT_NE(refusal.find(path + ", which is not a regular file"), std::string::npos)
            << refusal;
        ASSERT_EQ(std::remove(path.c_str()), 0);
        WritePrivateFile(path, before);
    }
}

TEST(RandomAlphanumeric, GivesLettersAndDigitsOfTheLengthAsked) {
    const std::string text = RandomAlphanumeric(4000);
    ASSERT_EQ(text.size(), 4000u);
    EXPECT_TRUE(IsAlphanumeric(text));
    // Over 4000 characters each of the 62 shows up (the chance of one missing is ~1e-26).
    EXPECT_EQ(std::set<char>(text.begin(), text.end()).size(), 62u);
    EXPECT_EQ(RandomAlphanumeric(0), "");
}

} // namespace
