/*
 * Makes one non-interactive Screenshot request to the desktop portal over D-Bus and turns the
 * outcome into a PortalAnswer. The portal answers in two steps: the call returns a request object
 * path, and the picture's URI arrives later in that request's Response signal.
 * RequestPortalScreenshot therefore subscribes PortalResponseWaiter to the predicted path first
 * and sends the call asynchronously. A local QEventLoop then runs until the Response, a call error
 * or the QTimer deadline. Afterwards the subscription is dropped and the result is mapped to a
 * status and reason.
 */
#include "capture/PortalScreenshot.h"

#include <QCoreApplication>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <QVariantMap>
#include <atomic>

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kScreenshotInterface = QStringLiteral("org.freedesktop.portal.Screenshot");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");

// A token of this process for the request's object path, new for every request.
QString NextHandleToken() {
    // Shared by all calls, across threads too. Process id 4242 gives "ocrsnap_4242_1", then
    // "ocrsnap_4242_2".
    static std::atomic<unsigned> counter{0};
    return QStringLiteral("ocrsnap_%1_%2")
        .arg(QCoreApplication::applicationPid())
        .arg(counter.fetch_add(1) + 1);
}

// The path the portal gives the request: the caller's unique name without its colon and
// with its dots made underscores, then the token.
QString RequestPath(const QDBusConnection& bus, const QString& token) {
    // The unique name ":1.42" becomes "1_42", giving
    // /org/freedesktop/portal/desktop/request/1_42/ocrsnap_4242_1 for the first token.
    QString sender = bus.baseService();
    if (sender.startsWith(QLatin1Char(':')))
        sender.remove(0, 1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

// Error names that mean the portal (or its Screenshot interface) is not there.
bool MeansNoPortal(const QDBusError& error) {
    switch (error.type()) {
    case QDBusError::ServiceUnknown:
    case QDBusError::UnknownObject:
    case QDBusError::UnknownInterface:
    case QDBusError::UnknownMethod:
        return true;
    default:
        // Any other error type counts as no portal only when its name is NameHasNoOwner.
        return error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner");
    }
}

std::string Text(const QString& text) {
    return text.toStdString();
}

} // namespace

// Receives the request's Response signal and ends the wait.
class PortalResponseWaiter : public QObject {
    Q_OBJECT
public:
    explicit PortalResponseWaiter(QEventLoop& loop) : loop_(loop) {}

    bool answered = false;
    uint response = 0;
    QVariantMap results;

public slots:
    void OnResponse(uint code, const QVariantMap& values) {
        // Only the first Response counts; a repeat keeps the stored values and does not quit the
        // loop again.
        if (answered)
            return;
        answered = true;
        response = code;
        results = values;
        loop_.quit();
    }

private:
    QEventLoop& loop_;
};

PortalAnswer RequestPortalScreenshot(const QDBusConnection& bus,
                                     std::chrono::milliseconds timeout) {
    PortalAnswer answer;
    if (!bus.isConnected()) {
        answer.status = PortalAnswer::Status::NoPortal;
        answer.reason = "no session bus: " + Text(bus.lastError().message());
        return answer;
    }
    // A non-const copy, because connect and disconnect are non-const members of QDBusConnection.
    QDBusConnection connection = bus;
    QEventLoop loop;
    PortalResponseWaiter waiter(loop);

    // The signal is subscribed before the call, so an early answer is not missed.
    const QString token = NextHandleToken();
    QString requestPath = RequestPath(connection, token);
    // true subscribes the waiter's OnResponse slot to Response on one request path, false
    // unsubscribes it. Both directions use the same arguments, so the disconnect matches the
    // connect.
    auto listen = [&](const QString& path, bool on) {
        if (on)
            return connection.connect(kPortalService, path, kRequestInterface,
                                      QStringLiteral("Response"), &waiter,
                                      SLOT(OnResponse(uint, QVariantMap)));
        return connection.disconnect(kPortalService, path, kRequestInterface,
                                     QStringLiteral("Response"), &waiter,
                                     SLOT(OnResponse(uint, QVariantMap)));
    };
    listen(requestPath, true);

    QDBusMessage call = QDBusMessage::createMethodCall(
        kPortalService, kPortalPath, kScreenshotInterface, QStringLiteral("Screenshot"));
    // handle_token lets the portal use the path predicted above; interactive and modal are both
    // off.
    const QVariantMap options{{QStringLiteral("handle_token"), token},
                              {QStringLiteral("interactive"), false},
                              {QStringLiteral("modal"), false}};
    // The first argument, the parent window identifier, is left empty.
    call << QString() << options;
    // The same budget bounds the call's reply here and the wait for the Response through the
    // deadline timer below.
    const int timeoutMs = static_cast<int>(timeout.count());
    QDBusPendingCallWatcher watcher(connection.asyncCall(call, timeoutMs));
    bool callFailed = false;
    // Runs inside the loop. A call error ends the wait at once; a good reply only names the
    // request path.
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, [&] {
        QDBusPendingReply<QDBusObjectPath> reply = watcher;
        if (reply.isError()) {
            callFailed = true;
            loop.quit();
            return;
        }
        // Portals older than the handle token choose their own path.
        const QString path = reply.value().path();
        // When the portal chose another path, the subscription moves to it, unless the Response
        // has already been recorded.
        if (path != requestPath && !waiter.answered) {
            listen(requestPath, false);
            requestPath = path;
            listen(requestPath, true);
        }
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(timeout);
    // No loop runs once a Response is recorded. While it runs, user input events stay queued.
    if (!waiter.answered)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    // The last subscribed path is released, so the waiter, a local object, gets nothing after
    // return.
    listen(requestPath, false);

    // A failed call is reported ahead of a missing Response, and a NoReply error maps to TimedOut.
    if (callFailed) {
        const QDBusError error = watcher.error();
        answer.status = MeansNoPortal(error)                  ? PortalAnswer::Status::NoPortal
                        : error.type() == QDBusError::NoReply ? PortalAnswer::Status::TimedOut
                                                              : PortalAnswer::Status::Failed;
        answer.reason = "the desktop portal's Screenshot call failed: " + Text(error.name()) +
                        ": " + Text(error.message());
        return answer;
    }
    if (!waiter.answered) {
        // Nobody will read the picture: the portal may drop the request.
        connection.asyncCall(QDBusMessage::createMethodCall(
            kPortalService, requestPath, kRequestInterface, QStringLiteral("Close")));
        answer.status = PortalAnswer::Status::TimedOut;
        answer.reason =
            "the desktop portal did not answer within " + std::to_string(timeout.count()) + " ms";
        return answer;
    }
    // Response codes as the portal defines them: 0 success, 1 cancelled by the user, 2 ended
    // another way. Any other code keeps the default Failed status.
    switch (waiter.response) {
    case 0:
        answer.uri = Text(waiter.results.value(QStringLiteral("uri")).toString());
        // A success without a uri entry yields an empty string and also keeps the status Failed.
        if (answer.uri.empty()) {
            answer.reason = "the desktop portal answered without a picture";
            return answer;
        }
        answer.status = PortalAnswer::Status::Ok;
        return answer;
    case 1:
        answer.status = PortalAnswer::Status::Refused;
        answer.reason = "the desktop portal refused the screenshot: the user cancelled it "
                        "(response 1)";
        return answer;
    case 2:
        answer.status = PortalAnswer::Status::Refused;
        answer.reason = "the desktop portal refused the screenshot (response 2)";
        return answer;
    default:
        answer.reason = "the desktop portal answered with the unknown response " +
                        std::to_string(waiter.response);
        return answer;
    }
}

#include "PortalScreenshot.moc"
