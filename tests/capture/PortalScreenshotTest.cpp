// The round trip with the desktop portal, against a portal of this test on a private bus:
// the answers a portal can give, one it never gives, and a bus without a portal.
#include "capture/PortalScreenshot.h"
#include "support/PrivateBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <QVariantMap>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace {

using namespace std::chrono_literals;

// org.freedesktop.portal.Screenshot as a desktop portal serves it: Screenshot returns the
// request's path at once and the answer comes later as the request's Response signal.
class FakePortal : public QObject {
    Q_OBJECT
public:
    // Picture answers with response 0 and a uri, Cancelled with 1 and Refused with 2. Never sends
    // no Response at all, so the request stays open until the client gives up.
    enum class Answer { Picture, Cancelled, Refused, Never };

    // Connects its own connection, named fake-portal, to the private bus, so the portal is a
    // separate peer from the test's client. It exports its slots at the portal's object path and
    // then claims the portal's bus name.
    FakePortal(const std::string& address, Answer answer)
        : bus_(QDBusConnection::connectToBus(QString::fromStdString(address),
                                             QStringLiteral("fake-portal"))),
          answer_(answer) {
        bus_.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"),
                            QStringLiteral("org.freedesktop.portal.Screenshot"), this,
                            QDBusConnection::ExportAllSlots);
        // Stays false when the name could not be claimed; tests that need the portal assert it
        // before calling.
        registered = bus_.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
    }
    // Releases the name and drops the named connection, so the next test's portal connects afresh
    // under the same connection name.
    ~FakePortal() override {
        bus_.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
    }

    bool registered = false;
    // options, requestPath and closed record the last call as the portal saw it, for the tests to
    // check afterwards.
    QVariantMap options;
    QString requestPath;
    bool closed = false;

public slots:
    // Qt passes the incoming call as the last argument, and that gives the caller's unique name.
    // The request path follows the portal's rule: the name without its leading colon and with dots
    // turned into underscores, then the handle token. A caller :1.7 with token t3 gets
    // .../request/1_7/t3.
    QDBusObjectPath Screenshot(const QString&, const QVariantMap& given, const QDBusMessage& call) {
        options = given;
        QString sender = call.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        requestPath = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                          .arg(sender, given.value(QStringLiteral("handle_token")).toString());
        // The object at the request path answers org.freedesktop.portal.Request, so the client's
        // Close call reaches the Close slot below.
        bus_.registerObject(requestPath, QStringLiteral("org.freedesktop.portal.Request"), this,
                            QDBusConnection::ExportAllSlots);
        // The answer goes out 20 ms later from the event loop, after this call has returned the
        // path.
        if (answer_ != Answer::Never)
            QTimer::singleShot(20, this, [this] { Respond(); });
        return QDBusObjectPath(requestPath);
    }
    // Exported on the request path; the timeout test waits for this flag.
    void Close() { closed = true; }

private:
    // Emits the request's Response signal from the request path with the code and a results map;
    // only response 0 carries a uri.
    void Respond() {
        QDBusMessage signal = QDBusMessage::createSignal(
            requestPath, QStringLiteral("org.freedesktop.portal.Request"),
            QStringLiteral("Response"));
        const uint code = answer_ == Answer::Picture ? 0 : answer_ == Answer::Cancelled ? 1 : 2;
        QVariantMap results;
        if (code == 0)
            results.insert(QStringLiteral("uri"), QStringLiteral("file:///tmp/Screenshot.png"));
        // The arguments go in the order of the Response signal: the uint code first, then the
        // results dictionary.
        signal << code << results;
        bus_.send(signal);
    }

    QDBusConnection bus_;
    Answer answer_;
};

// Each test gets a fresh PrivateBus and a client connection to it named portal-client, and that
// client is what RequestPortalScreenshot is given.
class PortalScreenshot : public testing::Test {
protected:
    void SetUp() override {
        bus = std::make_unique<PrivateBus>();
        client = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(
            QString::fromStdString(bus->Address()), QStringLiteral("portal-client")));
        ASSERT_TRUE(client->isConnected());
    }
    // The client handle is dropped before its named connection is closed; the PrivateBus goes with
    // the fixture after this.
    void TearDown() override {
        client.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("portal-client"));
    }

    std::unique_ptr<PrivateBus> bus;
    std::unique_ptr<QDBusConnection> client;
};

TEST_F(PortalScreenshot, APictureComesBackAsItsUri) {
    FakePortal portal(bus->Address(), FakePortal::Answer::Picture);
    ASSERT_TRUE(portal.registered);
    // Five seconds is far more than the portal's 20 ms delay.
    const PortalAnswer answer = RequestPortalScreenshot(*client, 5s);
    EXPECT_EQ(answer.status, PortalAnswer::Status::Ok) << answer.reason;
    EXPECT_EQ(answer.uri, "file:///tmp/Screenshot.png");
    // Non-interactive, with a token of its own that names the request.
    EXPECT_EQ(portal.options.value(QStringLiteral("interactive")), QVariant(false));
    const QString token = portal.options.value(QStringLiteral("handle_token")).toString();
    EXPECT_FALSE(token.isEmpty());
    // The token sent in the options is the last part of the request path, so it names the request
    // the client waits on.
    EXPECT_TRUE(portal.requestPath.endsWith(QLatin1Char('/') + token));
}

TEST_F(PortalScreenshot, EachRequestHasItsOwnToken) {
    FakePortal portal(bus->Address(), FakePortal::Answer::Picture);
    ASSERT_EQ(RequestPortalScreenshot(*client, 5s).status, PortalAnswer::Status::Ok);
    const QString first = portal.requestPath;
    ASSERT_EQ(RequestPortalScreenshot(*client, 5s).status, PortalAnswer::Status::Ok);
    // It is the same client, so the sender part of the path is the same: a different path means a
    // different token.
    EXPECT_NE(portal.requestPath, first);
}

// A response the portal sends and a text that the reason must contain.
struct RefusalCase {
    FakePortal::Answer answer;
    const char* reason;
};

class PortalRefusal : public PortalScreenshot, public testing::WithParamInterface<RefusalCase> {};

TEST_P(PortalRefusal, EndsAsARefusalWithItsReason) {
    FakePortal portal(bus->Address(), GetParam().answer);
    const PortalAnswer answer = RequestPortalScreenshot(*client, 5s);
    EXPECT_EQ(answer.status, PortalAnswer::Status::Refused);
    EXPECT_TRUE(answer.uri.empty());
    // The check uses find, not equality, because the reason may carry more text around the part
    // named in the case.
    EXPECT_NE(answer.reason.find(GetParam().reason), std::string::npos) << answer.reason;
}

INSTANTIATE_TEST_SUITE_P(Responses, PortalRefusal,
                         testing::Values(RefusalCase{FakePortal::Answer::Cancelled,
                                                     "cancelled it (response 1)"},
                                         RefusalCase{FakePortal::Answer::Refused,
                                                     "refused the screenshot (response 2)"}));

TEST_F(PortalScreenshot, APortalThatNeverAnswersTimesOutAndTheRequestIsClosed) {
    FakePortal portal(bus->Address(), FakePortal::Answer::Never);
    QElapsedTimer timer;
    timer.start();
    // The portal never answers, so the call can end only through its own 700 ms limit.
    const PortalAnswer answer = RequestPortalScreenshot(*client, 700ms);
    EXPECT_EQ(answer.status, PortalAnswer::Status::TimedOut);
    // The wait must last close to the limit, with 50 ms of slack below it, and stay well under
    // five seconds.
    EXPECT_GE(timer.elapsed(), 650);
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_NE(answer.reason.find("did not answer within 700 ms"), std::string::npos);
    // qWaitFor runs the event loop for up to five seconds, long enough for the client's Close call
    // to reach the fake portal.
    EXPECT_TRUE(QTest::qWaitFor([&] { return portal.closed; }, 5000))
        << "the request was left open";
}

TEST_F(PortalScreenshot, ABusWithoutAPortalSaysSo) {
    // No FakePortal here, so nothing owns the portal's name, and the bus's ServiceUnknown error
    // must appear in the reason.
    const PortalAnswer answer = RequestPortalScreenshot(*client, 5s);
    EXPECT_EQ(answer.status, PortalAnswer::Status::NoPortal);
    EXPECT_NE(answer.reason.find("ServiceUnknown"), std::string::npos) << answer.reason;
}

TEST(PortalScreenshotWithoutBus, NoBusIsNoPortal) {
    // The socket path does not exist, so this connection is never connected; the answer must be
    // NoPortal with a reason about the missing bus.
    const QDBusConnection none = QDBusConnection::connectToBus(
        QStringLiteral("unix:path=/nonexistent/ocrsnap-no-bus"), QStringLiteral("no-bus"));
    const PortalAnswer answer = RequestPortalScreenshot(none, 1s);
    EXPECT_EQ(answer.status, PortalAnswer::Status::NoPortal);
    EXPECT_NE(answer.reason.find("no session bus"), std::string::npos) << answer.reason;
    // Removes the named, unconnected connection so that the name is free again.
    QDBusConnection::disconnectFromBus(QStringLiteral("no-bus"));
}

} // namespace

#include "PortalScreenshotTest.moc"
