#include "app/ErrorDisplay.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace {

ErrorDisplayFunction& Display() {
    static ErrorDisplayFunction display;
    return display;
}

void Show(const QString& message) {
    // Qt names the application after the program file unless told otherwise, which is
    // the title the error box needs.
    const QString title = QCoreApplication::applicationName();
    const QString text = ErrorMessageText(message);
    if (Display()) {
        Display()(title, text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok);
    box.exec();
}

} // namespace

QString ErrorMessageText(const QString& message) {
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

void SetErrorDisplay(ErrorDisplayFunction display) {
    Display() = std::move(display);
}

void ShowException(const std::exception& error) {
    Show(QString::fromUtf8(error.what()));
}

void ShowUnknownException() {
    Show(QStringLiteral("An exception of an unknown kind was raised"));
}
