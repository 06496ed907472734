#pragma once

#include "platform/ErrorDisplay.h"

#include <QString>
#include <QStringList>

// Catches what the error box would show, for the lifetime of the object.
class ErrorRecorder {
public:
    ErrorRecorder() {
        SetErrorDisplay([this](const QString& title, const QString& text) {
            titles.push_back(title);
            texts.push_back(text);
        });
    }
    ~ErrorRecorder() { SetErrorDisplay({}); }
    ErrorRecorder(const ErrorRecorder&) = delete;
    ErrorRecorder& operator=(const ErrorRecorder&) = delete;

    QStringList titles;
    QStringList texts;
};
