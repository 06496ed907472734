#include "platform/ErrorDisplay.h"

#include <QApplication>
#include <QMessageBox>

namespace {

ErrorDisplayFunction& InstalledDisplay() {
    static ErrorDisplayFunction display;
    return display;
}

void Show(const QString& message) {
    // Qt names the application after the program file unless told otherwise, which is
    // the title the error box needs.
    const QString title = QApplication::applicationName();
    const QString text = ErrorMessageText(message);
    if (InstalledDisplay()) {
        InstalledDisplay()(title, text);
        return;
    }
    // Over the window whose handler failed (the overlay, or the main window that stays on
    // top of others), as a box of that window.
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
}

} // namespace

QString ErrorMessageText(const QString& message) {
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

void SetErrorDisplay(ErrorDisplayFunction display) {
    InstalledDisplay() = std::move(display);
}

void ShowException(const std::exception& error) {
    Show(QString::fromUtf8(error.what()));
}

void ShowUnknownException() {
    Show(QStringLiteral("An exception of an unknown kind was raised"));
}
