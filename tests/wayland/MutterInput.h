#pragma once

#include "InputInjector.h"

#include <QDBusConnection>
#include <QString>

// Input through Mutter's remote-desktop API on the session bus (the GNOME test-bed): a
// RemoteDesktop session with a ScreenCast session that records one monitor, whose stream
// takes absolute pointer positions in that monitor's coordinates; keys go as keysyms. The
// session lives as long as this object and its bus connection (Mutter ends it when its
// caller leaves the bus), so the object keeps a connection of its own.
//
// A headless Mutter handles queued input when it draws a frame: a window that does not
// repaint may see the last events of a burst only with its next frame.
class MutterInput : public InputInjector {
public:
    // Records the monitor with this connector name; empty: the primary monitor. Throws
    // when Mutter refuses or does not answer.
    explicit MutterInput(const QString& connector = {});
    ~MutterInput() override;
    MutterInput(const MutterInput&) = delete;
    MutterInput& operator=(const MutterInput&) = delete;

    void MoveTo(QPoint point) override;
    void Press() override;
    void Release() override;
    void KeyDown(uint32_t keysym) override;
    void KeyUp(uint32_t keysym) override;

private:
    void Call(const QString& method, const QVariantList& arguments);

    QDBusConnection bus_;
    QString session_;
    QString stream_;
};
