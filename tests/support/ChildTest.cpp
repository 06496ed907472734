/*
 * Runs a single test of this same binary in a child process, selected with a gtest filter, and
 * maps the ways it can fail to negative codes.
 */
#include "support/ChildTest.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

int RunChildTest(const QString& testName, const QStringList& environment, QString* output) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Each "NAME=value" is split at its first '=' and overrides the inherited variable of that
    // name.
    for (const QString& entry : environment) {
        const qsizetype eq = entry.indexOf('=');
        env.insert(entry.left(eq), entry.mid(eq + 1));
    }
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_also_run_disabled_tests"),
                 QStringLiteral("--gtest_filter=") + testName});
    if (!child.waitForStarted(10000)) {
        if (output)
            *output = QStringLiteral("could not start the child: ") + child.errorString();
        return -1;
    }
    // The output is read even after a timeout, so a hung child still leaves what it printed before
    // it was killed.
    child.waitForFinished(120000);
    if (output)
        *output = QString::fromLocal8Bit(child.readAll());
    if (child.state() != QProcess::NotRunning) {
        child.kill();
        child.waitForFinished();
        return -2;
    }
    // -3 for a crash, so a child that dies by a signal is never read as passing.
    return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -3;
}
