#pragma once

#include <QString>

#include <exception>
#include <functional>

// The stand-in for the toolkit's default exception display: an exception that leaves an
// event handler of any window (the main window or the overlay) is shown in an error box
// with its message, titled with the program's name (the program file's name), after
// which the event loop and the program go on.

// The shown text: the message, with a period added only when its last character sorts
// after "." (so a message that ends in a quote or a period is shown as it is).
QString ErrorMessageText(const QString& message);

// Replaces the error box; an empty function restores it. Tests use this to read the text
// without a modal box.
using ErrorDisplayFunction = std::function<void(const QString& title, const QString& text)>;
void SetErrorDisplay(ErrorDisplayFunction display);

// Shows the error and returns once the user has closed the box.
void ShowException(const std::exception& error);
void ShowUnknownException();

// Runs one event handler; whatever it throws is shown and goes no further, so the event
// loop and the caller go on.
template <class Handler> void RunHandler(Handler&& handler) noexcept {
    try {
        handler();
    } catch (const std::exception& error) {
        ShowException(error);
    } catch (...) {
        ShowUnknownException();
    }
}
