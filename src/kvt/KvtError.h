#pragma once

#include <QString>
#include <stdexcept>

// The exit statuses of kvt.
enum ExitStatus {
    ExitOk = 0,
    ExitNoAnswer = 1, // the drive did not answer, answered badly, or values differ (compare)
    ExitBadInput = 2, // bad usage or input: nothing was sent
    ExitRefused = 3,  // the drive refused (exception reply) or a value is out of range
};

// What ends a kvt command: its text goes to stderr, its status is the exit status.
class KvtError : public std::runtime_error
{
public:
    KvtError(ExitStatus status, const QString &text) : std::runtime_error(text.toStdString()), m_status(status) {}
    ExitStatus status() const { return m_status; }
    QString text() const { return QString::fromStdString(what()); }

private:
    ExitStatus m_status;
};
