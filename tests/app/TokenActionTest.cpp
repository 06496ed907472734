// The token action in the main window, against a provider on loopback over TLS: the
// fetch at start-up, a click on "获取", what the status bar shows and what the window
// keeps of the token.
#include "AppTestSupport.h"
#include "WindowProviderSupport.h"
#include "settings/KeyringTestSupport.h"
#include "support/PrivateBus.h"

#include "app/LabeledEdit.h"
#include "app/MainForm.h"
#include "app/StatusBar.h"
#include "platform/WorkerThread.h"

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

const std::string kToken = "24.6c5e1f0a9b.2592000.1700000000.282335-12345";
const std::string kOtherToken = "25.ffee00.2592000.1800000000.282335-67890";

class TokenAction : public testing::Test {
protected:
    void TearDown() override {
        // No completion may arrive after the test: every worker has ended.
        EXPECT_TRUE(QTest::qWaitFor([] { return WorkerThread::AliveCount() == 0; }, 30000));
        form.reset();
    }

    void Create() {
        form = std::make_unique<TmainForm>();
        mainForm = form.get();
    }

    // Waits until the running token action has ended.
    bool WaitForToken() {
        return QTest::qWaitFor([&] { return form->btnTestToken->isEnabled(); }, 30000);
    }

    std::string Status() const { return form->statInfo->PanelText(1).toStdString(); }
    std::string ShownToken() const { return form->statInfo->PanelText(3).toStdString(); }

    std::string LastBody(LoopbackServer& server) const {
        const auto requests = server.Requests();
        return requests.empty() ? std::string() : RequestBody(requests.back());
    }

    TempConfigHome config;
    ErrorRecorder errors;
    TestProvider provider;
    std::unique_ptr<TmainForm> form;
};

TEST_F(TokenAction, StartUpFetchesWithTheDefaultCredentialsAndShowsTheTokenMasked) {
    ScopedEnv api("OCRSNAP_DEFAULT_API_KEY", "DefaultApiKey0123456789ab");
    ScopedEnv secret("OCRSNAP_DEFAULT_SECRET_KEY", "DefaultSecretKey0123456789abcdef");
    LoopbackServer& server = provider.Serve(ProviderReply(kToken, "[]"));
    Create();
    // The worker runs; its completion needs the event loop, which has not run yet.
    EXPECT_FALSE(form->btnTestToken->isEnabled());
    EXPECT_EQ(Status(), "获取授权中");
    EXPECT_EQ(ShownToken(), "");

    ASSERT_TRUE(WaitForToken());
    EXPECT_EQ(Status(), "授权成功");
    EXPECT_EQ(ShownToken(), "24.6c5…");
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(RequestLine(server.Requests()[0]), "POST /oauth/2.0/token HTTP/1.0");
    EXPECT_EQ(RequestBody(server.Requests()[0]),
              "grant_type=client%5Fcredentials&client_id=DefaultApiKey0123456789ab&"
              "client_secret=DefaultSecretKey0123456789abcdef&");
    EXPECT_TRUE(errors.texts.isEmpty()) << errors.texts.join('\n').toStdString();
}

// A keyring that never answers holds up neither the window nor its events: the secret key
// is read in a thread once the window is shown, and the token is fetched when the keyring
// has been given up (after its 2 s), with the default secret key.
TEST_F(TokenAction, KeyringThatDoesNotAnswerHoldsUpNeitherTheWindowNorItsEvents) {
    ScopedEnv api("OCRSNAP_DEFAULT_API_KEY", "DefApi");
    ScopedEnv secret("OCRSNAP_DEFAULT_SECRET_KEY", "DefSecret");
    PrivateBus bus;
    ASSERT_FALSE(bus.Address().empty());
    PipedChild silent({KEYRING_PROBE, "silent-owner", "org.freedesktop.secrets"},
                      {{"DBUS_SESSION_BUS_ADDRESS", bus.Address()}});
    ASSERT_EQ(silent.ReadLine(), "ready");
    ScopedEnv onBus("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str());
    LoopbackServer& server = provider.Serve(ProviderReply(kToken, "[]"));
    Create();
    form->show();

    // A wait of 100 ms ends long before the keyring's 2 s would have, had the read held
    // up the event loop.
    QElapsedTimer clock;
    clock.start();
    QTest::qWait(100);
    EXPECT_LT(clock.elapsed(), 1500);
    EXPECT_FALSE(form->btnTestToken->isEnabled());
    EXPECT_EQ(Status(), "获取授权中");
    EXPECT_TRUE(server.Requests().empty()); // the exchange waits for the keyring

    ASSERT_TRUE(WaitForToken());
    EXPECT_EQ(Status(), "授权成功");
    EXPECT_EQ(LastBody(server),
              "grant_type=client%5Fcredentials&client_id=DefApi&client_secret=DefSecret&");
    EXPECT_TRUE(errors.texts.isEmpty()) << errors.texts.join('\n').toStdString();
}

TEST_F(TokenAction, StoredKeysAreTheOnesSentAtStartUp) {
    config.WriteHive(kHiveStart + "\"ID\"=\"storedId\"\r\n\"KEY\"=\"storedKey\"\r\n");
    LoopbackServer& server = provider.Serve(ProviderReply(kToken, "[]"));
    Create();
    ASSERT_TRUE(WaitForToken());
    EXPECT_EQ(LastBody(server),
              "grant_type=client%5Fcredentials&client_id=storedId&client_secret=storedKey&");
}

// Each edit stands for its default only when it is empty; blanks are sent as they are.
struct TypedKeys {
    const char* name;
    const char* apiKey;
    const char* secretKey;
    const char* clientId;     // as it goes out, form-encoded
    const char* clientSecret; // as it goes out, form-encoded
};

class TokenActionTyped : public TokenAction, public testing::WithParamInterface<TypedKeys> {};

TEST_P(TokenActionTyped, ClickSendsTheTypedKeysOrTheDefaultForAnEmptyEdit) {
    ScopedEnv api("OCRSNAP_DEFAULT_API_KEY", "DefApi");
    ScopedEnv secret("OCRSNAP_DEFAULT_SECRET_KEY", "DefSecret");
    LoopbackServer& server = provider.Serve(ProviderReply(kToken, "[]"));
    Create();
    ASSERT_TRUE(WaitForToken());

    const TypedKeys& keys = GetParam();
    form->lbledtID->setText(QString::fromUtf8(keys.apiKey));
    form->lbledtKey->setText(QString::fromUtf8(keys.secretKey));
    QTest::mouseClick(form->btnTestToken, Qt::LeftButton);
    EXPECT_FALSE(form->btnTestToken->isEnabled());
    EXPECT_EQ(Status(), "获取授权中");
    ASSERT_TRUE(WaitForToken());
    EXPECT_EQ(Status(), "授权成功");
    ASSERT_EQ(server.Requests().size(), 2u);
    EXPECT_EQ(LastBody(server), std::string("grant_type=client%5Fcredentials&client_id=") +
                                    keys.clientId + "&client_secret=" + keys.clientSecret + "&");
}

INSTANTIATE_TEST_SUITE_P(
    Keys, TokenActionTyped,
    testing::Values(TypedKeys{"BothTyped", "myApi", "mySecret", "myApi", "mySecret"},
                    TypedKeys{"SecretEmpty", "myApi", "", "myApi", "DefSecret"},
                    TypedKeys{"ApiEmpty", "", "mySecret", "DefApi", "mySecret"},
                    TypedKeys{"ApiOfBlanks", "   ", "mySecret", "+++", "mySecret"},
                    TypedKeys{"SecretWithBlanksAround", "myApi", " s k ", "myApi", "+s+k+"}),
    [](const testing::TestParamInfo<TypedKeys>& info) { return std::string(info.param.name); });

TEST_F(TokenAction, LaterFailureEmptiesPanelThreeAndTheStore) {
    provider.Serve(ProviderReply(kToken, "[]"));
    Create();
    ASSERT_TRUE(WaitForToken());
    ASSERT_EQ(ShownToken(), "24.6c5…");

    // An error object of status 200 carries no token.
    provider.Serve(JsonReply("{\"error\":\"invalid_client\",\"error_description\":\"unknown\"}"));
    form->btnTestToken->click();
    ASSERT_TRUE(WaitForToken());
    EXPECT_EQ(Status(), "授权失败");
    EXPECT_EQ(ShownToken(), "");
    // The store is empty too: recognition refuses to start.
    form->mmoTemp->setPlainText(QStringLiteral("earlier text"));
    form->btnSnapShot->click();
    EXPECT_EQ(Status(), "请先获取授权");
    EXPECT_EQ(form->mmoTemp->toPlainText(), QString());
    EXPECT_TRUE(form->btnSnapShot->isEnabled());
    EXPECT_FALSE(form->tmrOcr->isActive());

    // A new success fills both again.
    provider.Serve(ProviderReply(kOtherToken, "[]"));
    form->btnTestToken->click();
    ASSERT_TRUE(WaitForToken());
    EXPECT_EQ(Status(), "授权成功");
    EXPECT_EQ(ShownToken(), "25.ffe…");
}

TEST_F(TokenAction, DeeplyNestedReplyShowsTheFailureAndTheWindowGoesOn) {
    // A token nested 100000 arrays deep would be written out as text one level at a time.
    provider.Serve(JsonReply("{\"access_token\":" + std::string(100000, '[') +
                             std::string(100000, ']') + "}"));
    Create();
    ASSERT_TRUE(WaitForToken());
    EXPECT_EQ(Status(), "授权失败");
    EXPECT_EQ(ShownToken(), "");

    provider.Serve(ProviderReply(kToken, "[]"));
    form->btnTestToken->click();
    ASSERT_TRUE(WaitForToken());
    EXPECT_EQ(Status(), "授权成功");
}

TEST_F(TokenAction, ButtonStaysDisabledWhileTheExchangeRuns) {
    // The provider accepts and says nothing: the exchange waits.
    provider.Serve(ServerScript{ServerScript::Action::Silent, {}});
    Create();
    QTest::qWait(500);
    EXPECT_FALSE(form->btnTestToken->isEnabled());
    EXPECT_EQ(Status(), "获取授权中");
    EXPECT_EQ(WorkerThread::AliveCount(), 1);
    // A click on a disabled button does nothing.
    QTest::mouseClick(form->btnTestToken, Qt::LeftButton);
    EXPECT_EQ(WorkerThread::AliveCount(), 1);

    provider.StopCurrent(); // the connection drops: the exchange fails
    ASSERT_TRUE(WaitForToken());
    EXPECT_EQ(Status(), "授权失败");
    EXPECT_EQ(ShownToken(), "");
}

TEST_F(TokenAction, UnreachableProviderEndsInFailureNotInADisabledButton) {
    // A port where nothing listens: the connection is refused at once.
    const std::uint16_t port = LoopbackServer::ClosedPort();
    ASSERT_NE(port, 0);
    ScopedEnv host("OCRSNAP_PROVIDER_HOST", "localhost:" + std::to_string(port));
    Create();
    ASSERT_TRUE(WaitForToken());
    EXPECT_EQ(Status(), "授权失败");
    EXPECT_EQ(ShownToken(), "");
}

struct MaskCase {
    const char* token;
    const char* shown;
};

TEST(MaskedToken, ShowsAtMostSixCharactersAndNeverTheWholeToken) {
    const MaskCase cases[] = {
        {"", ""},
        {"a", "…"},
        {"ab", "a…"},
        {"abcd", "ab…"},
        {"abcdefghijkl", "abcdef…"},
        {"24.6c5e1f0a9b.2592000.1700000000.282335-12345", "24.6c5…"},
        {"令牌令牌令牌令牌", "令牌令牌…"}, // characters, not bytes
    };
    for (const MaskCase& c : cases)
        EXPECT_EQ(TmainForm::MaskedToken(c.token).toStdString(), c.shown) << c.token;
}

} // namespace
