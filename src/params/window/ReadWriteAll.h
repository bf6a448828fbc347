#pragma once

#include "modbus/ReplyWindowFit.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

class DbfQuery;
class LampIndicators;
class ParamPage;
class ParamReplies;
class ParameterWalk;
class TInputBox;
class QWidget;
struct EngineState;
struct WalkResult;
struct WindowState;

// Read all and write all on the parameter walk: they plan each row of the parameter
// table shown (its request built from the walked row itself, never the modify dialog's),
// store what the drive answered into that row and show where the walk stands and how it
// ended. A request the modify dialog queues meanwhile goes out first. A row that got no
// valid reply is sent again, at most four times in all, unless "Continue when
// communication errors happen " is checked; a row left behind is named when the walk
// finishes. After a read all that did not read every row, the rows it did not read are
// marked in the grid until they are read again.
class ReadWriteAll
{
public:
    ReadWriteAll(WindowState &shared, ParameterWalk &walk, EngineState &engine, DbfQuery &query, ParamPage &page,
                 TInputBox &dialog, LampIndicators &lamps, ParamReplies &replies);

    // What the first page tells: whether "Broadcast" is checked, and where the period
    // scan carries on (the drive being walked). Empty: no broadcast, nothing to tell.
    std::function<bool()> BroadcastChecked;
    std::function<void(int)> SetScanAddress;
    // The port and its settings ("COM1, ASCII 9600 7 N 1"), named when no drive answers.
    std::function<QString()> LineDescription;
    // The line's speed: whether the reply time-out holds a row's exchange, and what the walk
    // would take with fast polling. Unset: neither is told.
    std::function<ReplyWindowFit::LineSpeed()> LineSpeedNow;
    // Pages and tool buttons locked while a walk runs; the common parameter fields,
    // enabled again when a walk is cancelled.
    QList<QWidget *> lockedWhileWalking;
    QList<QWidget *> commonParameterEdits;
    // Optional: how long storing each value read took (store, post, re-open), for the
    // benchmarks.
    std::function<void(double ms)> ReadStoredIn;

    void ReadAllClick();
    void WriteAllClick();
    // Shows why no walk may start now (a walk runs, the scan runs, broadcast, the drive
    // runs) and returns false then. `action` says what the user was about to do, as the
    // refusal for a running walk names it ("compare").
    bool StartConditionsMet(const QString &action = QStringLiteral("start another walk"));
    // False, with a message that names the walk running and how to stop it, while a walk
    // runs: nothing may then change the table it walks (`action`: "import functions").
    bool TableMayChange(const QString &action);
    // The port went away: a running read all or write all ends without a box of its own
    // (the window tells of the lost port). True when one ran.
    bool StopForLostPort();

    bool reading() const;
    bool writing() const;

private:
    void WalkButtonClick(bool reading);
    void StartWalk(bool reading);
    QString BusyText(const QString &action) const;
    void SetWalkLock(bool locked);
    void EndWalk();
    void WalkEnded(const WalkResult &result);
    void MarkRowsNotRead(const WalkResult &result);
    void MoveToRow(int row);
    int RowCount() const;
    void ShowProgress(int row, int rows);
    bool TimeoutHoldsRows(bool reading);
    bool RowIsWritten() const;
    QString ReadRequest(int row, QString *code);
    QString WriteRequest(int row, QString *code, bool *stop);
    bool ReadAnswered(int row, const QString &request, const QByteArray &reply);
    void NoteSkippedRow(const QString &code, const QString &reason);
    void ShowRowsLeftBehind();
    void ReportFinished(const WalkResult &result);

    WindowState &m_shared;
    ParameterWalk &m_walk;
    EngineState &m_engine;
    DbfQuery &m_query;
    ParamPage &m_page;
    TInputBox &m_dialog;
    LampIndicators &m_lamps;
    ParamReplies &m_replies;
    // The walk running is this page's: read all (m_reading) or write all.
    bool m_walking = false;
    bool m_reading = false;
    bool m_portLost = false;
    QStringList m_skipped;
    QStringList m_failed;
};
