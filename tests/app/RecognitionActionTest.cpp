// The recognition action in the main window: "识别" hides the window, the overlay comes
// 500 ms later over a screen of known pixels (a fake grabber), the test plays the user in
// the overlay's modal loop, and the confirmed region goes to a provider on loopback over
// TLS with the token held at that moment.
#define QTEST_QPA_MOUSE_HANDLING
#include "AppTestSupport.h"
#include "WindowProviderSupport.h"
#include "support/PayloadPicture.h"
#include "support/TestPattern.h"

#include "app/MainForm.h"
#include "app/StatusBar.h"
#include "capture/BDBitmapData.h"
#include "overlay/FrmCutPic.h"
#include "platform/WorkerThread.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

namespace {

// The provider hands kToken out at start-up and kLaterToken in a second token action; panel 3 of
// the status bar shows the first six characters and an ellipsis, "24.6c5…" and "25.lat…".
const std::string kToken = "24.6c5e1f0a9b.2592000.1700000000.282335-12345";
const std::string kLaterToken = "25.later0.2592000.1800000000.282335-67890";
// Put into the text box before a click, to show that the click empties it.
const QString kEarlierText = QStringLiteral("text of an earlier recognition");

class RecognitionAction : public testing::Test {
protected:
    // The current grabber is swapped for a pattern screen as large as the primary screen. grabber_
    // stays a plain pointer so grabs can be counted, while ownership moves into ScreenGrabber, and
    // previous_ is kept so TearDown can put it back. InitScreenMetrics is called again after every
    // swap of the grabber.
    void SetUp() override {
        const QScreen* screen = QGuiApplication::primaryScreen();
        ASSERT_NE(screen, nullptr);
        screen_ = screen->geometry().size(); // the test display is not scaled
        auto fake = PatternScreen(screen_.width(), screen_.height());
        grabber_ = fake.get();
        previous_ = ScreenGrabber::SetCurrent(std::move(fake));
        InitScreenMetrics();
    }

    // The form is destroyed only once no worker thread is alive, waiting up to 30 s, and only
    // after that is the previous grabber restored.
    void TearDown() override {
        EXPECT_TRUE(QTest::qWaitFor([] { return WorkerThread::AliveCount() == 0; }, 30000));
        form.reset();
        ScreenGrabber::SetCurrent(std::move(previous_));
        InitScreenMetrics();
        // The clipboard is the display's, which the cases after this one share.
        if (clipboardBefore_.isEmpty())
            QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
        else
            QGuiApplication::clipboard()->setText(clipboardBefore_, QClipboard::Clipboard);
    }

    // The window with a token fetched at start-up, shown, then `reply` as the provider's
    // answer to the recognition.
    void CreateWithToken(const std::string& reply) {
        // The first reply answers the token request at start-up. The one served next answers every
        // later request, including a token action repeated while the overlay is up, and ocrServer
        // points at it so its requests can be counted.
        provider.Serve(ProviderReply(kToken, "[]"));
        form = std::make_unique<TmainForm>();
        mainForm = form.get();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        // An enabled button means the start-up token action has finished; its status must be
        // success before a recognition is tried.
        ASSERT_TRUE(QTest::qWaitFor([&] { return form->btnTestToken->isEnabled(); }, 30000));
        ASSERT_EQ(Status(), "授权成功");
        ocrServer = &provider.Serve(reply);
    }

    // Runs `script` in the overlay's modal loop once the overlay is shown and exposed.
    // Notes whether the main window was hidden then.
    void WhenOverlayShows(std::function<void()> script) {
        // The click's handler runs the overlay in a modal loop, so nothing after the click runs
        // until it returns. A 20 ms timer parented to the form fires inside that loop, waits until
        // the overlay is visible and exposed so that synthetic events reach it, then stops and
        // deletes itself, which makes each call run its script once.
        auto* poll = new QTimer(form.get());
        poll->setInterval(20);
        QObject::connect(poll, &QTimer::timeout, form.get(), [this, poll, script] {
            if (FrmCutPic == nullptr || !FrmCutPic->isVisible() ||
                FrmCutPic->windowHandle() == nullptr || !FrmCutPic->windowHandle()->isExposed())
                return;
            poll->stop();
            poll->deleteLater();
            ++overlayShows;
            // Sampled at the moment the overlay is exposed, not after the action has ended.
            mainHiddenUnderOverlay = !form->isVisible();
            script();
        });
        poll->start();
    }

    // Clicks "识别" and lets the action run until "识别" is enabled again.
    void ClickAndWait() {
        // The click is synchronous. Right after it the window is hidden and tmrOcr is pending,
        // since the overlay comes from that timer. "识别" becoming enabled again marks the end of
        // the whole action, overlay and worker included.
        form->btnSnapShot->click();
        ASSERT_FALSE(form->btnSnapShot->isEnabled()) << "the click was refused: " << Status();
        ASSERT_FALSE(form->isVisible());
        ASSERT_TRUE(form->tmrOcr->isActive());
        ASSERT_TRUE(QTest::qWaitFor([&] { return form->btnSnapShot->isEnabled(); }, 30000));
    }

    // Positions are the overlay's client coordinates, which are the screen's.
    static void Drag(QPoint from, QPoint to) {
        // The move to the midpoint gives the overlay one step in between; from (100,100) to
        // (300,200) it passes (200,150).
        QTest::mousePress(FrmCutPic, Qt::LeftButton, {}, from);
        QTest::mouseMove(FrmCutPic, (from + to) / 2);
        QTest::mouseMove(FrmCutPic, to);
        QTest::mouseRelease(FrmCutPic, Qt::LeftButton, {}, to);
    }
    static void DragAndConfirm(QRect region) {
        // The drag ends at topLeft plus size, one past QRect's bottomRight; for (120,80,200,90) it
        // runs from (120,80) to (320,170). The double click in the centre confirms the region.
        Drag(region.topLeft(), region.topLeft() + QPoint(region.width(), region.height()));
        QTest::mouseDClick(FrmCutPic, Qt::LeftButton, {}, region.center());
    }

    // Panel 1 holds the status of the last action.
    std::string Status() const { return form->statInfo->PanelText(1).toStdString(); }

    static QString Clipboard() { return QGuiApplication::clipboard()->text(QClipboard::Clipboard); }

    // The payload the provider received, as a picture, against the screen captured.
    void ExpectPayloadOf(const std::string& body, QRect region) {
        std::string error;
        const QImage decoded = DecodePayload(FormDecode(FormField(body, "image")), &error);
        ASSERT_FALSE(decoded.isNull()) << error;
        EXPECT_EQ(decoded.size(), region.size());
        const int lastGrab = grabber_->Grabs() - 1; // the pattern's variant on the screen
        const QImage screen = PatternImage(screen_.width(), screen_.height(), lastGrab);
        const double exact = MeanDifference(decoded, screen, region.left(), region.top());
        EXPECT_LT(exact, 4.0) << "the payload does not show the region of the captured screen";
        EXPECT_GT(MeanDifference(decoded, screen, region.left() + 1, region.top()), 3 * exact + 4);
    }

    TempConfigHome config;
    ErrorRecorder errors;
    TestProvider provider;
    LoopbackServer* ocrServer = nullptr;
    std::unique_ptr<TmainForm> form;
    int overlayShows = 0;
    bool mainHiddenUnderOverlay = false;
    QSize screen_;
    FakeScreen* grabber_ = nullptr;
    std::unique_ptr<ScreenGrabber> previous_;
    // A default member initialiser runs when the fixture is constructed, before any case touches
    // the clipboard.
    const QString clipboardBefore_ = Clipboard();
};

TEST_F(RecognitionAction, ClickWithoutTokenIsRefused) {
    provider.Serve(JsonReply("{\"error\":\"invalid_client\"}"));
    form = std::make_unique<TmainForm>();
    mainForm = form.get();
    form->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->btnTestToken->isEnabled(); }, 30000));
    ASSERT_EQ(Status(), "授权失败");
    form->mmoTemp->setPlainText(kEarlierText);

    // Without a token the click empties the text box and sets the status, but neither hides the
    // window nor starts the timer.
    form->btnSnapShot->click();
    EXPECT_EQ(form->mmoTemp->toPlainText(), QString());
    EXPECT_EQ(Status(), "请先获取授权");
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->btnSnapShot->isEnabled());
    EXPECT_FALSE(form->tmrOcr->isActive());
    // 700 ms is longer than the 500 ms delay of the overlay, so no grab by then means the overlay
    // never came.
    QTest::qWait(700);
    EXPECT_EQ(grabber_->Grabs(), 0) << "the overlay was shown";
}

TEST_F(RecognitionAction, CancelByEscOrRightPressBringsTheWindowBackUnchanged) {
    ASSERT_NO_FATAL_FAILURE(CreateWithToken(ProviderReply(kToken, "[{\"words\":\"never\"}]")));
    const std::pair<const char*, std::function<void()>> cancels[] = {
        {"Esc",
         [] {
             QTest::keyClick(FrmCutPic, Qt::Key_Escape);
         }},
        {"right press",
         [] {
             // The press closes the overlay; the release follows as a hand lets go.
             QTest::mousePress(FrmCutPic, Qt::RightButton, {}, {400, 300});
             QTest::mouseRelease(FrmCutPic, Qt::RightButton, {}, {400, 300});
         }},
        {"Esc after a drag",
         [] {
             Drag({100, 100}, {300, 200});
             QTest::keyClick(FrmCutPic, Qt::Key_Escape);
         }},
    };
    QGuiApplication::clipboard()->setText(QStringLiteral("the user's own"));
    // overlayShows adds up over the iterations, so the expected count rises by one each time
    // round.
    int shows = 0;
    for (const auto& [name, cancel] : cancels) {
        SCOPED_TRACE(name);
        // A status set by hand has to survive the cancel, which shows that a cancel writes no
        // status.
        form->statInfo->SetPanelText(1, QStringLiteral("before"));
        WhenOverlayShows(cancel);
        ClickAndWait();
        EXPECT_EQ(overlayShows, ++shows);
        EXPECT_TRUE(mainHiddenUnderOverlay);
        EXPECT_TRUE(form->isVisible());
        EXPECT_FALSE(form->tmrOcr->isActive());
        EXPECT_EQ(Status(), "before");
        EXPECT_EQ(form->mmoTemp->toPlainText(), QString()); // cleared by the click only
    }
    EXPECT_TRUE(ocrServer->Requests().empty());
    // A cancel must leave the clipboard the user had before the action.
    EXPECT_EQ(Clipboard(), QStringLiteral("the user's own"));
    EXPECT_TRUE(errors.texts.isEmpty()) << errors.texts.join('\n').toStdString();
}

// Each item becomes a line, joined by \n with none after the last. The item "a\nb" splits into two
// blocks, so four items make five blocks.
TEST_F(RecognitionAction, ConfirmedRegionIsRecognisedAndTheLinesShownInOrder) {
    ASSERT_NO_FATAL_FAILURE(CreateWithToken(ProviderReply(
        kToken, "[{\"words\":\"第一行\"},{\"words\":\"second line\"},{\"words\":\"a\\nb\"},"
                "{\"words\":\"last\"}]")));
    form->mmoTemp->setPlainText(kEarlierText);
    const QRect region(120, 80, 200, 90);
    WhenOverlayShows([&] {
        DragAndConfirm(region);
        // The window is shown again before the worker starts, and "识别" stays disabled
        // until the worker has ended.
        QTimer::singleShot(0, form.get(), [&] {
            EXPECT_TRUE(form->isVisible());
            EXPECT_FALSE(form->btnSnapShot->isEnabled());
            EXPECT_EQ(Status(), "识别中");
        });
    });
    ClickAndWait();
    EXPECT_TRUE(mainHiddenUnderOverlay);
    EXPECT_EQ(Status(), "识别成功");
    EXPECT_EQ(form->mmoTemp->toPlainText(),
              QStringLiteral("第一行\nsecond line\na\nb\nlast")); // no empty line at the end
    EXPECT_EQ(form->mmoTemp->document()->blockCount(), 5);

    ASSERT_EQ(ocrServer->Requests().size(), 1u);
    const std::string request = ocrServer->Requests()[0];
    // A single POST in HTTP/1.0 to the accurate_basic path.
    EXPECT_EQ(RequestLine(request), "POST /rest/2.0/ocr/v1/accurate_basic HTTP/1.0");
    const std::string body = RequestBody(request);
    EXPECT_EQ(body.rfind("access_token=", 0), 0u) << body.substr(0, 80);
    EXPECT_EQ(FormDecode(FormField(body, "access_token")), kToken);
    EXPECT_NE(body.find("&image="), std::string::npos);
    // The form body ends with a trailing '&' after detect_direction=true.
    EXPECT_TRUE(body.ends_with("&detect_direction=true&")) << body.substr(body.size() - 40);
    // The image field carries at least one percent-encoded CR LF pair.
    EXPECT_NE(FormField(body, "image").find("%0D%0A"), std::string::npos);
    ExpectPayloadOf(body, region);
    EXPECT_TRUE(errors.texts.isEmpty()) << errors.texts.join('\n').toStdString();
}

TEST_F(RecognitionAction, EmptyResultIsASuccessWithAnEmptyTextBox) {
    ASSERT_NO_FATAL_FAILURE(CreateWithToken(ProviderReply(kToken, "[]")));
    QGuiApplication::clipboard()->setText(QStringLiteral("the user's own"));
    WhenOverlayShows([] { DragAndConfirm({50, 50, 100, 60}); });
    ClickAndWait();
    EXPECT_EQ(Status(), "识别成功");
    EXPECT_EQ(form->mmoTemp->toPlainText(), QString());
    EXPECT_EQ(Clipboard(), QStringLiteral("the user's own")) << "no text replaces nothing";
}

struct FailedReply {
    const char* name;
    std::string reply;
};

// The fixture's setup and helpers, with a FailedReply as parameter.
class RecognitionFailure : public RecognitionAction,
                           public testing::WithParamInterface<FailedReply> {};

// Each bad reply must give the failure status, an empty text box, the user's clipboard unchanged,
// exactly one request and no error box.
TEST_P(RecognitionFailure, ShowsFailureAndAnEmptyTextBoxAndLeavesTheClipboard) {
    ASSERT_NO_FATAL_FAILURE(CreateWithToken(GetParam().reply));
    QGuiApplication::clipboard()->setText(QStringLiteral("the user's own"));
    WhenOverlayShows([] { DragAndConfirm({200, 150, 120, 40}); });
    ClickAndWait();
    EXPECT_EQ(Status(), "识别失败");
    EXPECT_EQ(form->mmoTemp->toPlainText(), QString());
    EXPECT_EQ(Clipboard(), QStringLiteral("the user's own"));
    EXPECT_EQ(ocrServer->Requests().size(), 1u);
    EXPECT_TRUE(errors.texts.isEmpty()) << errors.texts.join('\n').toStdString();
}

// ItemWithoutWords fails as a whole, even though its first item has words: nothing of it reaches
// the text box.
INSTANTIATE_TEST_SUITE_P(
    Replies, RecognitionFailure,
    testing::Values(
        FailedReply{"ErrorObject", JsonReply("{\"error_code\":110,\"error_msg\":\"invalid\"}")},
        FailedReply{"ItemWithoutWords",
                    JsonReply("{\"words_result\":[{\"words\":\"kept?\"},{\"location\":1}]}")},
        FailedReply{"NotAnArray", JsonReply("{\"words_result\":\"text\"}")},
        FailedReply{"ServerError", JsonReply("{}", "500 Internal Server Error")}),
    [](const testing::TestParamInfo<FailedReply>& info) { return std::string(info.param.name); });

TEST_F(RecognitionAction, TokenIsTheOneHeldWhenTheOverlayCloses) {
    ASSERT_NO_FATAL_FAILURE(CreateWithToken(ProviderReply(kLaterToken, "[{\"words\":\"x\"}]")));
    WhenOverlayShows([&] {
        // While the overlay is up, a token action replaces the token; its completion runs
        // in the overlay's modal loop. The region is confirmed after that.
        form->btnTestTokenClick(form.get());
        ASSERT_TRUE(QTest::qWaitFor([&] { return form->btnTestToken->isEnabled(); }, 30000));
        EXPECT_EQ(form->statInfo->PanelText(3).toStdString(), "25.lat…");
        DragAndConfirm({10, 10, 60, 30});
    });
    ClickAndWait();
    EXPECT_EQ(Status(), "识别成功");
    const auto requests = ocrServer->Requests();
    // ocrServer answered both the repeated token action and the recognition, in that order.
    ASSERT_EQ(requests.size(), 2u); // the token, then the recognition
    EXPECT_EQ(RequestLine(requests[1]), "POST /rest/2.0/ocr/v1/accurate_basic HTTP/1.0");
    // The recognition sends the token held when the overlay closed, not the one held when "识别" was
    // clicked.
    EXPECT_EQ(FormDecode(FormField(RequestBody(requests[1]), "access_token")), kLaterToken);
}

// The request is the three lines alone without a language (see above), with one a fourth
// line: the command line's language for its recognition, else the setting's.
TEST_F(RecognitionAction, LanguageOfTheRequestOrOfTheSettingGoesOutAsAFourthLine) {
    // The setting's language, FRE, is the fallback for every recognition without one of its own.
    config.WriteHive(kHiveStart + "\"LanguageType\"=\"FRE\"\r\n");
    ASSERT_NO_FATAL_FAILURE(CreateWithToken(ProviderReply(kToken, "[{\"words\":\"x\"}]")));
    const auto recognise = [&](const char* requestLanguage) {
        // The overlay hook is registered before either path, because both reach the overlay.
        WhenOverlayShows([&] { DragAndConfirm({10, 10, 60, 30}); });
        if (requestLanguage == nullptr) {
            ClickAndWait();
            return;
        }
        // The language given with a request applies to that recognition alone; the third request
        // goes back to FRE.
        form->RecogniseOnRequest(false, requestLanguage);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !form->tmrOcr->isActive() && form->btnSnapShot->isEnabled(); }, 30000));
    };
    recognise(nullptr);
    recognise("JAP");
    recognise(nullptr);
    const auto requests = ocrServer->Requests();
    ASSERT_EQ(requests.size(), 3u);
    const char* languages[] = {"FRE", "JAP", "FRE"};
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const std::string body = RequestBody(requests[i]);
        EXPECT_EQ(body.rfind("access_token=", 0), 0u);
        EXPECT_NE(body.find("&image="), std::string::npos);
        EXPECT_TRUE(body.ends_with(std::string("&detect_direction=true&language_type=") +
                                   languages[i] + "&"))
            << body.substr(body.size() - 60);
        // access_token, image, detect_direction and language_type, each followed by '&', give four
        // ampersands.
        EXPECT_EQ(std::count(body.begin(), body.end(), '&'), 4);
    }
    EXPECT_EQ(Status(), "识别成功");
    EXPECT_TRUE(errors.texts.isEmpty()) << errors.texts.join('\n').toStdString();
}

TEST_F(RecognitionAction, TokenLostMeanwhileGoesOutEmpty) {
    ASSERT_NO_FATAL_FAILURE(CreateWithToken(JsonReply("{\"error\":\"invalid_client\"}")));
    WhenOverlayShows([&] {
        // The repeated token action gets the invalid_client answer, which removes the token held
        // until then.
        form->btnTestTokenClick(form.get());
        ASSERT_TRUE(QTest::qWaitFor([&] { return form->btnTestToken->isEnabled(); }, 30000));
        DragAndConfirm({10, 10, 60, 30});
    });
    ClickAndWait();
    const auto requests = ocrServer->Requests();
    ASSERT_EQ(requests.size(), 2u);
    // The lost token goes out as an empty access_token, directly followed by the image.
    EXPECT_EQ(RequestBody(requests[1]).rfind("access_token=&image=", 0), 0u);
    EXPECT_EQ(Status(), "识别失败"); // the provider's answer has no words_result
}

TEST_F(RecognitionAction, WindowComesBackWhereTheUserLeftIt) {
    ASSERT_NO_FATAL_FAILURE(CreateWithToken(ProviderReply(kToken, "[]")));
    const QPoint moved = form->pos() + QPoint(-70, 45);
    form->move(moved);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->pos() == moved; }));
    WhenOverlayShows([] { QTest::keyClick(FrmCutPic, Qt::Key_Escape); });
    ClickAndWait();
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->isVisible(); }));
    // The 200 ms pause gives any late move from the window manager time to show before the
    // position is compared.
    QTest::qWait(200);
    EXPECT_EQ(form->pos(), moved);
}

TEST_F(RecognitionAction, RequestAtStartWaitsForTheTokenAndLastRegionNeedsNoOverlay) {
    // Here one reply serves both the start-up token and the recognitions, so ocrServer counts the
    // token request too.
    ocrServer = &provider.Serve(
        ProviderReply(kToken, "[{\"words\":\"第一行\"},{\"words\":\"second line\"}]"));
    QGuiApplication::clipboard()->setText(QStringLiteral("the user's own"));
    form = std::make_unique<TmainForm>();
    mainForm = form.get();
    form->show();
    bool shownAtGrab = true;
    // onGrab records whether the window was visible at each grab; only the last value is checked.
    grabber_->onGrab = [&] {
        shownAtGrab = form->isVisible();
    };
    const QRect region(100, 60, 160, 90);
    WhenOverlayShows([&] {
        // Inside the overlay panel 3 already shows the token, which proves that the waiting
        // request opened the overlay only after the token had come.
        EXPECT_EQ(form->statInfo->PanelText(3).toStdString(), "24.6c5…")
            << "the overlay came before the token";
        DragAndConfirm(region);
    });
    // Asked for before the start-up token has come: the request waits for it.
    form->RecogniseOnRequest(false);
    // Right after the request nothing has started: no timer, the window still shown and "识别" still
    // enabled.
    EXPECT_FALSE(form->tmrOcr->isActive());
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->btnSnapShot->isEnabled());
    // Waits until exactly `requests` requests have arrived, "识别" is enabled again and the status
    // reads success.
    auto recognised = [&](size_t requests) {
        return QTest::qWaitFor(
            [&] {
                return ocrServer->Requests().size() == requests && form->btnSnapShot->isEnabled() &&
                       Status() == "识别成功";
            },
            30000);
    };
    ASSERT_TRUE(recognised(2)) << Status();
    EXPECT_EQ(overlayShows, 1);
    EXPECT_EQ(form->mmoTemp->toPlainText(), QStringLiteral("第一行\nsecond line"));
    // A non-empty result replaces what the user had on the clipboard.
    EXPECT_EQ(Clipboard(), QStringLiteral("第一行\nsecond line"));
    ExpectPayloadOf(RequestBody(ocrServer->Requests()[1]), region);

    // The same rectangle of a fresh capture, with the window hidden but no overlay shown.
    // A request while that runs finds "识别" disabled and does nothing.
    QGuiApplication::clipboard()->setText(QStringLiteral("the user's own"));
    const int grabs = grabber_->Grabs();
    // true reuses the last confirmed region: the window hides at once and "识别" is disabled without
    // any overlay.
    form->RecogniseOnRequest(true);
    EXPECT_FALSE(form->btnSnapShot->isEnabled());
    EXPECT_FALSE(form->isVisible());
    // This second request finds "识别" disabled and is dropped.
    form->RecogniseOnRequest(false);
    ASSERT_TRUE(recognised(3)) << Status();
    EXPECT_EQ(overlayShows, 1);
    // Exactly one more grab for the reused region, taken while the window was hidden.
    EXPECT_EQ(grabber_->Grabs(), grabs + 1);
    EXPECT_FALSE(shownAtGrab);
    ExpectPayloadOf(RequestBody(ocrServer->Requests()[2]), region);
    EXPECT_EQ(Clipboard(), QStringLiteral("第一行\nsecond line"));
    // 700 ms with no fourth request shows that the dropped request did not start a recognition
    // later.
    QTest::qWait(700);
    EXPECT_EQ(ocrServer->Requests().size(), 3u);
    EXPECT_TRUE(errors.texts.isEmpty()) << errors.texts.join('\n').toStdString();
}

TEST_F(RecognitionAction, RequestAtStartIsRefusedWhenTheTokenFails) {
    provider.Serve(JsonReply("{\"error\":\"invalid_client\"}"));
    form = std::make_unique<TmainForm>();
    mainForm = form.get();
    form->show();
    // Made before the token has come; it waits for the token action and is refused once that
    // fails.
    form->RecogniseOnRequest(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->btnTestToken->isEnabled(); }, 30000));
    EXPECT_EQ(Status(), "请先获取授权");
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->btnSnapShot->isEnabled());
    EXPECT_FALSE(form->tmrOcr->isActive());
}

TEST_F(RecognitionAction, LastRegionWithoutAnEarlierSelectionShowsTheOverlay) {
    ASSERT_NO_FATAL_FAILURE(CreateWithToken(ProviderReply(kToken, "[]")));
    WhenOverlayShows([] { QTest::keyClick(FrmCutPic, Qt::Key_Escape); });
    // With no region confirmed before, asking for the last region falls back to the overlay.
    form->RecogniseOnRequest(true);
    ASSERT_FALSE(form->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->btnSnapShot->isEnabled(); }, 30000));
    EXPECT_EQ(overlayShows, 1);
    EXPECT_TRUE(ocrServer->Requests().empty());

    // A cancelled show leaves no region behind either.
    WhenOverlayShows([] { QTest::keyClick(FrmCutPic, Qt::Key_Escape); });
    // The cancelled show left no region, so the overlay comes a second time.
    form->RecogniseOnRequest(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->btnSnapShot->isEnabled(); }, 30000));
    EXPECT_EQ(overlayShows, 2);
}

} // namespace
