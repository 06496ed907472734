#pragma once

#include <QString>
#include <QStringList>

// Runs one disabled test of this test program in a child process with extra environment
// variables ("NAME=value"), and returns its exit code (negative when it could not be
// started, did not end within two minutes or crashed); the child's output goes to `output`.
// For tests that need a process of another kind: another Qt platform, a scaled interface.
int RunChildTest(const QString& testName, const QStringList& environment, QString* output);
