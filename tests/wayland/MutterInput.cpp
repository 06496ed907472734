/*
 * Sets up input through Mutter over a private session-bus connection: it creates a RemoteDesktop
 * session, reads its SessionId, creates a ScreenCast session tied to it, records a monitor to
 * obtain a stream path, starts the session and waits for the stream's PipeWireStreamAdded signal.
 * Every input method then goes through Call to the RemoteDesktop session; absolute motion names
 * the stream, so points are in that monitor's pixels. The destructor stops the session and closes
 * the connection.
 */
#include "MutterInput.h"

#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QTest>
#include <QUuid>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

const QString kMutterRemoteDesktop = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
const QString kMutterScreenCast = QStringLiteral("org.gnome.Mutter.ScreenCast");
constexpr int kButtonLeft = 0x110; // BTN_LEFT of the evdev codes
// Used both as the timeout of each blocking D-Bus call and as the wait for the stream to start.
constexpr int kTimeoutMs = 10000;

std::runtime_error MutterError(const QString& what, const QDBusMessage& reply) {
    return std::runtime_error(QStringLiteral("Mutter remote desktop: %1: %2 %3")
                                  .arg(what, reply.errorName(), reply.errorMessage())
                                  .toStdString());
}

QDBusMessage CallOn(QDBusConnection& bus, const QString& service, const QString& path,
                    const QString& interface, const QString& method,
                    const QVariantList& arguments) {
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    // Blocks up to kTimeoutMs; an error reply, including a timeout, is not a ReplyMessage and
    // throws with the method's name and the D-Bus error.
    QDBusMessage reply = bus.call(message, QDBus::Block, kTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage)
        throw MutterError(method, reply);
    return reply;
}

QString PathOf(const QDBusMessage& reply) {
    // The first reply argument read as an object path; a reply without one gives an empty path.
    return reply.arguments().value(0).value<QDBusObjectPath>().path();
}

} // namespace

// Notes the stream's PipeWireStreamAdded signal: Mutter drops absolute motion on a stream
// that has not started yet.
class MutterStreamWatch : public QObject {
    Q_OBJECT
public:
    bool added = false;

public slots:
    void OnAdded(uint) { added = true; }
};

// connectToBus returns an existing connection when the name is reused, so a fresh UUID in the name
// gives each object a connection of its own.
MutterInput::MutterInput(const QString& connector)
    : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                         QStringLiteral("mutter-input-") +
                                             QUuid::createUuid().toString(QUuid::Id128))) {
    if (!bus_.isConnected())
        throw std::runtime_error("Mutter remote desktop: no session bus");
    session_ =
        PathOf(CallOn(bus_, kMutterRemoteDesktop, QStringLiteral("/org/gnome/Mutter/RemoteDesktop"),
                      kMutterRemoteDesktop, QStringLiteral("CreateSession"), {}));
    // Properties.Get wraps the value in a variant, which is unwrapped to a string below.
    QDBusMessage idReply =
        CallOn(bus_, kMutterRemoteDesktop, session_,
               QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
               {kMutterRemoteDesktop + QStringLiteral(".Session"), QStringLiteral("SessionId")});
    const QString sessionId =
        idReply.arguments().value(0).value<QDBusVariant>().variant().toString();
    // The session id links this ScreenCast session to the RemoteDesktop session, so the stream
    // recorded below can carry that session's pointer coordinates.
    const QString castSession =
        PathOf(CallOn(bus_, kMutterScreenCast, QStringLiteral("/org/gnome/Mutter/ScreenCast"),
                      kMutterScreenCast, QStringLiteral("CreateSession"),
                      {QVariantMap{{QStringLiteral("remote-desktop-session-id"), sessionId}}}));
    // RecordMonitor answers with the path of the new stream, which MoveTo names on every motion.
    stream_ = PathOf(CallOn(bus_, kMutterScreenCast, castSession,
                            kMutterScreenCast + QStringLiteral(".Session"),
                            QStringLiteral("RecordMonitor"), {connector, QVariantMap{}}));
    // The watch lives only through the constructor; the signal is connected before Start so an
    // early emission is not missed.
    MutterStreamWatch watch;
    bus_.connect(kMutterScreenCast, stream_, kMutterScreenCast + QStringLiteral(".Stream"),
                 QStringLiteral("PipeWireStreamAdded"), &watch, SLOT(OnAdded(uint)));
    Call(QStringLiteral("Start"), {});
    // qWaitFor runs the event loop while it waits, which is what lets the queued signal reach
    // OnAdded.
    if (!QTest::qWaitFor([&] { return watch.added; }, kTimeoutMs))
        throw std::runtime_error("Mutter remote desktop: the screen cast stream did not start");
    // The first key of a new virtual keyboard is lost while clients get its keymap: a
    // Shift that nobody reads goes first.
    constexpr uint32_t kShift = 0xffe1;
    KeyDown(kShift);
    KeyUp(kShift);
    // The pause gives the throwaway Shift time to be consumed before a test sends its first real
    // key.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

MutterInput::~MutterInput() {
    try {
        // A destructor must not throw, so a failed Stop is swallowed.
        Call(QStringLiteral("Stop"), {});
    } catch (const std::exception&) {
        // The compositor may be gone already.
    }
    // Closing the private connection by its name is what ends the session on Mutter's side.
    QDBusConnection::disconnectFromBus(bus_.name());
}

void MutterInput::MoveTo(QPoint point) {
    // Coordinates are sent as doubles together with the stream path that selects the monitor.
    Call(QStringLiteral("NotifyPointerMotionAbsolute"),
         {stream_, double(point.x()), double(point.y())});
}

void MutterInput::Press() {
    // The boolean is the button state: true pressed, false released.
    Call(QStringLiteral("NotifyPointerButton"), {kButtonLeft, true});
}

void MutterInput::Release() {
    Call(QStringLiteral("NotifyPointerButton"), {kButtonLeft, false});
}

void MutterInput::KeyDown(uint32_t keysym) {
    // The keysym is sent as an unsigned 32-bit value with true for down and false for up.
    Call(QStringLiteral("NotifyKeyboardKeysym"), {keysym, true});
}

void MutterInput::KeyUp(uint32_t keysym) {
    Call(QStringLiteral("NotifyKeyboardKeysym"), {keysym, false});
}

// Every input call targets the RemoteDesktop session's own interface at session_.
void MutterInput::Call(const QString& method, const QVariantList& arguments) {
    CallOn(bus_, kMutterRemoteDesktop, session_, kMutterRemoteDesktop + QStringLiteral(".Session"),
           method, arguments);
}

#include "MutterInput.moc"
