/*
 * Runs the built kvt program as a child process and collects its exit status and its two output
 * streams into one value. Tests compare the result and stream it into gtest failure messages.
 */
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <ostream>

// kvt run as a process, as a user runs it, with what it printed and its exit status.
struct KvtResult
{
    // Stays -1 when kvt timed out, crashed or was killed, so a test that expects a real status
    // fails.
    int status = -1;
    QString out;
    QString err;
};

// The default environment is the test's own; tests that need a different HOME or platform pass
// their own environment.
inline KvtResult Kvt(const QStringList &arguments, int timeoutMs = 120000,
                     const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(KV_BIN_DIR "/kvt"), arguments);
    KvtResult result;
    // On a time-out the process is killed and reaped before returning, so no kvt outlives the
    // test; anything it printed is discarded.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        result.err = QStringLiteral("kvt did not finish");
        return result;
    }
    // An abnormal exit such as a signal maps to -1 rather than to QProcess's exit code.
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// Lets a failing assertion print the whole run, as in ASSERT_EQ(r.status, 0) << r.
inline std::ostream &operator<<(std::ostream &os, const KvtResult &r)
{
    return os << "status " << r.status << "\nstdout:\n" << r.out.toStdString() << "stderr:\n" << r.err.toStdString();
}
