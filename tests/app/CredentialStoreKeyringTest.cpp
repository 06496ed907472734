// Where the credentials go: the API key into the hive file, the secret key into the
// desktop keyring when one answers (the test keyring of scripts/test), and into the hive
// as before when none does. Also the move of a secret from the hive into the keyring.
#include "app/CredentialStore.h"
#include "app/LabeledEdit.h"
#include "app/MainForm.h"
#include "settings/RegistryException.h"
#include "settings/SecretKeyring.h"

#include "AppTestSupport.h"
#include "support/TestKeyring.h"

#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using Status = SecretStore::LookupStatus;

// Points the session bus at the test keyring for one test, and back afterwards. A process
// stays connected to the first bus it used, so these tests want a process each, as ctest
// gives them; run in one process with the other tests, those see the test keyring.
class UseTestKeyringBus : public ScopedEnv {
public:
    UseTestKeyringBus() : ScopedEnv("DBUS_SESSION_BUS_ADDRESS", TestKeyringBus()) {}
};

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class CredentialStoreWithKeyring : public testing::Test {
protected:
    void SetUp() override {
        if (TestKeyringBus() == nullptr)
            GTEST_SKIP() << "no test keyring: run the tests through scripts/test";
        bus_ = std::make_unique<UseTestKeyringBus>();
    }
    void TearDown() override {
        if (bus_ != nullptr)
            keyring.Remove("KEY");
        bus_.reset();
    }

    void Save(const std::string& apiKey, const std::string& secretKey) {
        CredentialStore store(settingsKey, &keyring);
        store.Open();
        store.WriteApiKey(apiKey);
        store.WriteSecretKey(secretKey);
        store.Close();
    }
    std::pair<std::string, std::string> Load() {
        SecretKeyring fresh(settingsKey); // as the next start of the program
        CredentialStore store(settingsKey, &fresh);
        store.Open();
        std::pair<std::string, std::string> loaded{store.ReadApiKey(), store.ReadSecretKey()};
        store.Close();
        return loaded;
    }

    std::unique_ptr<UseTestKeyringBus> bus_;
    TempConfigHome config;
    std::string settingsKey = UniqueSettingsKey();
    SecretKeyring keyring{settingsKey};
};

TEST_F(CredentialStoreWithKeyring, SecretGoesToTheKeyringAndOnlyTheApiKeyToTheFile) {
    Save("api-id-4711", "secret-0815");
    const std::string hive = config.ReadHive();
    EXPECT_TRUE(Contains(hive, "api-id-4711")) << hive;
    EXPECT_FALSE(Contains(hive, "secret-0815")) << hive;
    EXPECT_FALSE(Contains(hive, "\"KEY\"")) << hive;
    EXPECT_EQ(keyring.Lookup("KEY").Secret, "secret-0815");
    EXPECT_EQ(Load(), std::make_pair(std::string("api-id-4711"), std::string("secret-0815")));
}

TEST_F(CredentialStoreWithKeyring, SecretOfTheHiveMovesIntoTheKeyringAtTheNextSave) {
    config.WriteHive(HiveStart(settingsKey) + "\"ID\"=\"id\"\r\n\"KEY\"=\"plain-secret\"\r\n");
    const auto loaded = Load();
    EXPECT_EQ(loaded.second, "plain-secret");
    EXPECT_EQ(keyring.Lookup("KEY").Status, Status::NotFound); // loading moves nothing
    Save(loaded.first, loaded.second);
    EXPECT_EQ(config.ReadHive(), HiveStart(settingsKey) + "\"ID\"=\"id\"\r\n");
    EXPECT_EQ(keyring.Lookup("KEY").Secret, "plain-secret");
    EXPECT_EQ(Load().second, "plain-secret");
}

TEST_F(CredentialStoreWithKeyring, EmptySecretRemovesTheKeyringEntry) {
    Save("id", "to-be-cleared");
    ASSERT_EQ(keyring.Lookup("KEY").Status, Status::Found);
    Save("id", "");
    EXPECT_EQ(keyring.Lookup("KEY").Status, Status::NotFound);
    EXPECT_FALSE(Contains(config.ReadHive(), "\"KEY\""));
    EXPECT_EQ(Load().second, "");
}

TEST_F(CredentialStoreWithKeyring, EmptySecretAlsoRemovesAHiveCopy) {
    config.WriteHive(HiveStart(settingsKey) + "\"KEY\"=\"old\"\r\n");
    Save("", "");
    EXPECT_EQ(config.ReadHive(), HiveStart(settingsKey) + "\"ID\"=\"\"\r\n");
    EXPECT_EQ(Load().second, "");
}

// A save while no keyring answered left the newer secret in the hive: it wins.
TEST_F(CredentialStoreWithKeyring, HiveCopyWinsOverAnOlderKeyringEntry) {
    ASSERT_TRUE(keyring.Store("KEY", "older"));
    config.WriteHive(HiveStart(settingsKey) + "\"KEY\"=\"newer\"\r\n");
    EXPECT_EQ(Load().second, "newer");
    config.WriteHive(HiveStart(settingsKey) + "\"KEY\"=\"\"\r\n"); // cleared meanwhile
    EXPECT_EQ(Load().second, "");
}

TEST_F(CredentialStoreWithKeyring, HiveKeyOfAnotherTypeStillRaises) {
    ASSERT_TRUE(keyring.Store("KEY", "in-keyring"));
    config.WriteHive(HiveStart(settingsKey) + "\"ID\"=\"id\"\r\n\"KEY\"=dword:00000001\r\n");
    CredentialStore store(settingsKey, &keyring);
    store.Open();
    EXPECT_EQ(store.ReadApiKey(), "id");
    try {
        store.ReadSecretKey();
        ADD_FAILURE() << "no exception";
    } catch (const ERegistryException& error) {
        EXPECT_STREQ(error.what(), "Invalid data type for 'KEY'");
    }
}

// A keyring of the test's making: answers as told, and runs a check when it stores.
class ScriptedStore : public SecretStore {
public:
    LookupResult Lookup(const std::string&) override { return lookup; }
    bool Store(const std::string&, const std::string& secret) override {
        if (onStore)
            onStore();
        stored = secret;
        return answers;
    }
    bool Remove(const std::string&) override {
        removed = true;
        return answers;
    }

    bool answers = true;
    LookupResult lookup;
    std::function<void()> onStore;
    std::string stored;
    bool removed = false;
};

class CredentialStoreOrder : public testing::Test {
protected:
    void Save(SecretStore* secrets, const std::string& apiKey, const std::string& secretKey) {
        CredentialStore store("SOFTWARE\\Brimwick", secrets);
        store.Open();
        store.WriteApiKey(apiKey);
        store.WriteSecretKey(secretKey);
        store.Close();
    }

    TempConfigHome config;
    ScriptedStore secrets;
};

TEST_F(CredentialStoreOrder, KeyringIsWrittenWhileTheHiveStillHoldsTheSecret) {
    config.WriteHive(kHiveStart + "\"KEY\"=\"moving\"\r\n");
    bool hiveHeldIt = false;
    secrets.onStore = [&] {
        hiveHeldIt = Contains(config.ReadHive(), "\"KEY\"=\"moving\"");
    };
    Save(&secrets, "id", "moving");
    EXPECT_TRUE(hiveHeldIt);
    EXPECT_EQ(secrets.stored, "moving");
    EXPECT_EQ(config.ReadHive(), kHiveStart + "\"ID\"=\"id\"\r\n");
}

struct FallbackCase {
    const char* title;
    bool noStoreAtAll; // a null store instead of one that refuses
    std::string secret;
};

class CredentialStoreFallback : public CredentialStoreOrder,
                                public testing::WithParamInterface<FallbackCase> {};

// A keyring that refuses (locked, unanswered, none at all) never loses the secret: it
// stays in the hive, written as before.
TEST_P(CredentialStoreFallback, SecretStaysInTheHive) {
    const FallbackCase& c = GetParam();
    config.WriteHive(kHiveStart + "\"KEY\"=\"old\"\r\n");
    secrets.answers = false;
    Save(c.noStoreAtAll ? nullptr : &secrets, "id", c.secret);
    EXPECT_EQ(config.ReadHive(), kHiveStart + "\"KEY\"=\"" + c.secret + "\"\r\n\"ID\"=\"id\"\r\n");
    CredentialStore store("SOFTWARE\\Brimwick", c.noStoreAtAll ? nullptr : &secrets);
    store.Open();
    EXPECT_EQ(store.ReadSecretKey(), c.secret);
}

INSTANTIATE_TEST_SUITE_P(Stores, CredentialStoreFallback,
                         testing::Values(FallbackCase{"RefusingStore", false, "new"},
                                         FallbackCase{"RefusingRemove", false, ""},
                                         FallbackCase{"NoStore", true, "new"}),
                         [](const auto& info) { return std::string(info.param.title); });

TEST_F(CredentialStoreOrder, KeyringEntryIsReadWhenTheHiveHasNone) {
    config.WriteHive(kHiveStart + "\"ID\"=\"id\"\r\n");
    secrets.lookup = {Status::Found, "from-keyring"};
    CredentialStore store("SOFTWARE\\Brimwick", &secrets);
    store.Open();
    EXPECT_EQ(store.ReadSecretKey(), "from-keyring");
    secrets.lookup = {Status::Absent, {}};
    EXPECT_EQ(store.ReadSecretKey(), "");
}

// The window itself with the test keyring: its settings key is the program's, and this is
// the one test that uses that entry of the test keyring.
TEST_F(CredentialStoreOrder, MainWindowKeepsTheSecretInTheKeyring) {
    if (TestKeyringBus() == nullptr)
        GTEST_SKIP() << "no test keyring: run the tests through scripts/test";
    UseTestKeyringBus bus;
    ErrorRecorder errors;
    SecretKeyring keyring("SOFTWARE\\Brimwick");
    ASSERT_TRUE(keyring.Remove("KEY"));

    auto form = std::make_unique<TmainForm>();
    QTest::keyClicks(form->lbledtID, "window-api-id");
    QTest::keyClicks(form->lbledtKey, "window-secret");
    form.reset();
    EXPECT_TRUE(Contains(config.ReadHive(), "window-api-id"));
    EXPECT_FALSE(Contains(config.ReadHive(), "window-secret"));
    EXPECT_EQ(keyring.Lookup("KEY").Secret, "window-secret");

    // A window closed before its event loop ran had not read the keyring yet: its save
    // reads it first, so its empty edit removes nothing.
    form = std::make_unique<TmainForm>();
    EXPECT_TRUE(SettingsChanged);
    form.reset();
    EXPECT_EQ(keyring.Lookup("KEY").Secret, "window-secret");

    form = std::make_unique<TmainForm>();
    EXPECT_EQ(form->lbledtID->text(), "window-api-id");
    // The keyring is read once the event loop runs, after the window is shown.
    EXPECT_EQ(form->lbledtKey->text(), "");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !form->lbledtKey->text().isEmpty(); }, 5000));
    EXPECT_EQ(form->lbledtKey->text(), "window-secret");
    EXPECT_TRUE(SettingsChanged);
    form->lbledtKey->clear();
    form.reset();
    EXPECT_EQ(keyring.Lookup("KEY").Status, Status::NotFound);
    EXPECT_TRUE(errors.texts.isEmpty()) << errors.texts.join("; ").toStdString();
}

} // namespace
