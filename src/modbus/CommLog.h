#pragma once

#include "modbus/EngineInterfaces.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

// The lines of the communication log: one line per request sent, the reply or time-out
// appended to the last line, failed transactions marked red. It keeps at most 101 lines.
//
// A line shows at most MaxLineLength characters followed by "... (M more characters)". On a
// noisy line every window of junk is appended to the line of the last request, which would
// otherwise grow without end.
class CommLog : public QObject, public EngineLog
{
    Q_OBJECT

public:
    static constexpr int LinesKeptBeforeAppend = 100;
    static constexpr int MaxLineLength = 2048;

    explicit CommLog(QObject *parent = nullptr);

    void AppendSendLine(const QString &line) override;
    // After a Clear the log has no line for the suffix; it then becomes a line of its own.
    void AppendToLastLine(const QString &suffix, bool red) override;
    void Clear() override;

    int LineCount() const { return int(lines_.size()); }
    QString Line(int index) const { return lines_.at(index); }
    bool IsLineRed(int index) const { return red_.at(index); }
    QString Text() const { return lines_.join(QLatin1Char('\n')); }

signals:
    void FirstLineRemoved();
    void LineAppended(const QString &line);
    // The last line changed after its first `unchangedLength` characters.
    void LastLineChanged(qsizetype unchangedLength);
    void Cleared();

private:
    void StartLine();
    qsizetype ExtendLastLine(const QString &text);

    QStringList lines_;
    QVector<bool> red_;
    qsizetype lastLineOmitted_ = 0; // characters of the last line past the cap
};
