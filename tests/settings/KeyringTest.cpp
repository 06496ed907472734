// SecretKeyring against a real Secret Service (the test keyring of scripts/test), and
// against buses where none answers: none at all, one without the service, and one where
// the service's name is owned by a process that never replies.
#include "settings/SecretKeyring.h"

#include "KeyringTestSupport.h"

#include "support/PrivateBus.h"
#include "support/TempFolder.h"

#include <libsecret/secret.h>

#include <chrono>
#include <filesystem>
#include <memory>

namespace {

using Status = SecretStore::LookupStatus;

class KeyringOnTestBus : public testing::Test {
protected:
    void SetUp() override {
        if (TestKeyringBus() == nullptr)
            GTEST_SKIP() << "no test keyring: run the tests through scripts/test";
        setenv("DBUS_SESSION_BUS_ADDRESS", TestKeyringBus(), 1);
    }

    std::string settingsKey = UniqueSettingsKey();
};

struct SecretCase {
    const char* title;
    std::string secret;
};

class KeyringRoundTrip : public KeyringOnTestBus, public testing::WithParamInterface<SecretCase> {};

TEST_P(KeyringRoundTrip, StoredSecretIsFoundAgainAndRemoved) {
    SecretKeyring keyring(settingsKey);
    ASSERT_TRUE(keyring.Store("KEY", GetParam().secret));
    const auto found = keyring.Lookup("KEY");
    EXPECT_EQ(found.Status, Status::Found);
    EXPECT_EQ(found.Secret, GetParam().secret);
    // A second object, as the next start of the program would make.
    EXPECT_EQ(SecretKeyring(settingsKey).Lookup("KEY").Secret, GetParam().secret);
    EXPECT_TRUE(keyring.Remove("KEY"));
    EXPECT_EQ(keyring.Lookup("KEY").Status, Status::NotFound);
}

INSTANTIATE_TEST_SUITE_P(Secrets, KeyringRoundTrip,
                         testing::Values(SecretCase{"Plain", "s3cr3t"},
                                         SecretCase{"Chinese", "密钥 秘密"},
                                         SecretCase{"QuotesAndBlanks", " \"a\\b\" '=' "},
                                         SecretCase{"Long", std::string(4096, 'x')}),
                         [](const auto& info) { return std::string(info.param.title); });

TEST_F(KeyringOnTestBus, NothingStoredIsNotFoundAndRemovingItIsFine) {
    SecretKeyring keyring(settingsKey);
    EXPECT_EQ(keyring.Lookup("KEY").Status, Status::NotFound);
    EXPECT_TRUE(keyring.Remove("KEY"));
    EXPECT_FALSE(keyring.TimedOut());
}

TEST_F(KeyringOnTestBus, StoringAgainReplacesTheOneEntry) {
    SecretKeyring keyring(settingsKey);
    ASSERT_TRUE(keyring.Store("KEY", "first"));
    ASSERT_TRUE(keyring.Store("KEY", "second"));
    EXPECT_EQ(keyring.Lookup("KEY").Secret, "second");
    ASSERT_TRUE(keyring.Remove("KEY"));
    EXPECT_EQ(keyring.Lookup("KEY").Status, Status::NotFound); // no older entry left behind
}

TEST_F(KeyringOnTestBus, EntriesOfOtherKeysAndValuesAreApart) {
    SecretKeyring mine(settingsKey);
    SecretKeyring other(settingsKey + ".other");
    ASSERT_TRUE(mine.Store("KEY", "mine"));
    ASSERT_TRUE(other.Store("KEY", "other"));
    EXPECT_EQ(mine.Lookup("ID").Status, Status::NotFound);
    ASSERT_TRUE(other.Remove("KEY"));
    EXPECT_EQ(mine.Lookup("KEY").Secret, "mine");
    EXPECT_TRUE(mine.Remove("KEY"));
}

TEST_F(KeyringOnTestBus, EntryCarriesTheSchemaAttributesAndLabel) {
    SecretKeyring keyring(settingsKey);
    ASSERT_TRUE(keyring.Store("KEY", "labelled"));
    // Found by its attributes alone, whatever schema the search names.
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("key"), settingsKey.data());
    g_hash_table_insert(attributes, const_cast<char*>("value"), const_cast<char*>("KEY"));
    GError* error = nullptr;
    GList* items = secret_service_search_sync(nullptr, nullptr, attributes, SECRET_SEARCH_ALL,
                                              nullptr, &error);
    g_hash_table_unref(attributes);
    ASSERT_EQ(error, nullptr) << error->message;
    ASSERT_EQ(g_list_length(items), 1u);
    auto* item = static_cast<SecretItem*>(items->data);
    gchar* label = secret_item_get_label(item);
    EXPECT_STREQ(label, "ocrsnap secret key");
    g_free(label);
    gchar* schema = secret_item_get_schema_name(item);
    EXPECT_STREQ(schema, "io.github.ocrsnap.Secret");
    g_free(schema);
    g_list_free_full(items, g_object_unref);
    EXPECT_TRUE(keyring.Remove("KEY"));
}

// Runs one keyring call in a process of its own on the bus at `busAddress`; returns what
// it printed, and how long it took.
std::string Probe(const std::vector<std::string>& arguments,
                  const std::vector<std::pair<std::string, std::string>>& environment,
                  std::chrono::milliseconds* took = nullptr) {
    std::vector<std::string> argv{KEYRING_PROBE};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto start = std::chrono::steady_clock::now();
    PipedChild probe(argv, environment);
    std::string line = probe.ReadLine();
    if (took != nullptr)
        *took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
    return line;
}

struct NoServiceCase {
    const char* title;
    std::vector<std::string> arguments;
};

class KeyringWithoutService : public testing::TestWithParam<NoServiceCase> {
protected:
    TempFolder folder{"keyring-test"};
};

TEST_P(KeyringWithoutService, NoBusAtAllIsAbsent) {
    // A bus address whose socket does not exist; no display and an empty runtime folder,
    // so no bus can be found or started another way either.
    EXPECT_EQ(Probe(GetParam().arguments,
                    {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + folder.Path() + "/no-bus"},
                     {"DISPLAY", ""},
                     {"XDG_RUNTIME_DIR", folder.Path()}}),
              "absent");
}

TEST_P(KeyringWithoutService, BusWithoutSecretServiceIsAbsent) {
    PrivateBus bus;
    ASSERT_FALSE(bus.Address().empty());
    EXPECT_EQ(Probe(GetParam().arguments, {{"DBUS_SESSION_BUS_ADDRESS", bus.Address()}}), "absent");
}

TEST_P(KeyringWithoutService, ServiceThatNeverAnswersIsAbsentAfterTheTimeout) {
    PrivateBus bus;
    ASSERT_FALSE(bus.Address().empty());
    PipedChild silent({KEYRING_PROBE, "silent-owner", "org.freedesktop.secrets"},
                      {{"DBUS_SESSION_BUS_ADDRESS", bus.Address()}});
    ASSERT_EQ(silent.ReadLine(), "ready");
    std::chrono::milliseconds took{};
    EXPECT_EQ(Probe(GetParam().arguments, {{"DBUS_SESSION_BUS_ADDRESS", bus.Address()}}, &took),
              "absent");
    // It waited for the service (a refusal would come at once) and gave up after about
    // 2 s, not after the 25 s of a D-Bus call's own timeout.
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    EXPECT_LT(took, std::chrono::milliseconds(10000));
}

INSTANTIATE_TEST_SUITE_P(Calls, KeyringWithoutService,
                         testing::Values(NoServiceCase{"Lookup", {"lookup", "SOFTWARE\\Brimwick"}},
                                         NoServiceCase{"Store",
                                                       {"store", "SOFTWARE\\Brimwick", "secret"}},
                                         NoServiceCase{"Remove", {"remove", "SOFTWARE\\Brimwick"}}),
                         [](const auto& info) { return std::string(info.param.title); });

} // namespace
