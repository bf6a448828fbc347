#include "modbus/CommLog.h"

namespace {
// A transaction stays on one line: line breaks inside a text (a raw reply that failed its
// shape check) are shown the way the log shows the CR LF of a frame.
QString OnOneLine(QString text)
{
    text.replace(QLatin1Char('\r'), QLatin1String("/x0D"));
    text.replace(QLatin1Char('\n'), QLatin1String("/x0A"));
    return text;
}
} // namespace

CommLog::CommLog(QObject *parent) : QObject(parent) {}

void CommLog::AppendSendLine(const QString &text)
{
    const QString line = OnOneLine(text);
    if (lines_.size() > LinesKeptBeforeAppend) {
        lines_.removeFirst();
        red_.removeFirst();
        emit FirstLineRemoved();
    }
    lines_.append(line);
    red_.append(false);
    emit LineAppended(line);
}

void CommLog::AppendToLastLine(const QString &text, bool red)
{
    const QString suffix = OnOneLine(text);
    if (lines_.isEmpty()) {
        lines_.append(QString());
        red_.append(false);
        emit LineAppended(QString());
    }
    lines_.last() += suffix;
    if (red)
        red_.last() = true;
    emit LastLineExtended(suffix, red);
}

void CommLog::Clear()
{
    lines_.clear();
    red_.clear();
    emit Cleared();
}
