#pragma once

#include "modbus/EngineInterfaces.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

// The lines of the communication log: one line per request sent, the reply or time-out
// appended to the last line, failed transactions marked red. It keeps at most 101 lines.
class CommLog : public QObject, public EngineLog
{
    Q_OBJECT

public:
    static constexpr int LinesKeptBeforeAppend = 100;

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
    void LastLineExtended(const QString &suffix, bool red);
    void Cleared();

private:
    QStringList lines_;
    QVector<bool> red_;
};
