#include "modbus/CommLog.h"

#include <algorithm>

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
    if (lines_.size() > LinesKeptBeforeAppend) {
        lines_.removeFirst();
        red_.removeFirst();
        emit FirstLineRemoved();
    }
    StartLine();
    ExtendLastLine(OnOneLine(text));
    emit LineAppended(lines_.last());
}

void CommLog::AppendToLastLine(const QString &text, bool red)
{
    if (lines_.isEmpty()) {
        StartLine();
        emit LineAppended(QString());
    }
    const qsizetype unchanged = ExtendLastLine(OnOneLine(text));
    if (red)
        red_.last() = true;
    emit LastLineChanged(unchanged);
}

void CommLog::Clear()
{
    lines_.clear();
    red_.clear();
    lastLineOmitted_ = 0;
    emit Cleared();
}

void CommLog::StartLine()
{
    lines_.append(QString());
    red_.append(false);
    lastLineOmitted_ = 0;
}

// Returns how many leading characters of the last line stayed as they were.
qsizetype CommLog::ExtendLastLine(const QString &text)
{
    QString &line = lines_.last();
    const qsizetype unchanged = std::min<qsizetype>(line.size(), MaxLineLength);
    if (lastLineOmitted_ == 0 && line.size() + text.size() <= MaxLineLength) {
        line += text;
        return unchanged;
    }
    if (lastLineOmitted_ == 0) {
        const qsizetype fits = MaxLineLength - line.size();
        line += text.left(fits);
        lastLineOmitted_ = text.size() - fits;
    } else {
        line.truncate(MaxLineLength);
        lastLineOmitted_ += text.size();
    }
    line += QStringLiteral("... (%1 more characters)").arg(lastLineOmitted_);
    return unchanged;
}
