#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class DbfQuery;
class LampIndicators;
class ParamPage;
class QWidget;
class TInputBox;
struct EngineState;
struct WindowState;

// Read all and write all: walks over the rows of the parameter table shown, one row per
// free tick of the send timer, queueing at most one request a step. The walk builds its
// requests from the walked row itself and leaves the modify dialog's row alone; a request
// the dialog queues meanwhile goes out first. The reply handlers store the results. A
// request that got no valid reply is sent again, at most four times in all, unless
// "Continue when communication errors happen " is checked; a row left behind is named
// when the walk finishes.
class ReadWriteAll
{
public:
    ReadWriteAll(WindowState &shared, EngineState &engine, DbfQuery &query, ParamPage &page, TInputBox &dialog,
                 LampIndicators &lamps);

    // What the first page tells: whether "Broadcast" is checked, and where the period
    // scan carries on (the drive being walked). Empty: no broadcast, nothing to tell.
    std::function<bool()> BroadcastChecked;
    std::function<void(int)> SetScanAddress;
    // Pages and tool buttons locked while a walk runs; the common parameter fields,
    // enabled again when a walk is cancelled.
    QList<QWidget *> lockedWhileWalking;
    QList<QWidget *> commonParameterEdits;

    void ReadAllClick();
    void WriteAllClick();
    // Shows why no walk may start now (the scan runs, broadcast, the drive runs); false then.
    bool StartConditionsMet();
    // One step each, run by the send timer on a tick with no request outstanding.
    void ReadAllStep();
    // False when the walk stopped with its message and the tick must send nothing.
    bool WriteAllStep();
    void EndReadAll();
    void EndWriteAll();

    // The table row a reply belongs to when it answers the walk's request now on the
    // line (`lastRequest`); the walk then goes on with the next row.
    std::optional<int> TakeWalkRow(const QString &lastRequest);

private:
    struct PendingRequest
    {
        bool reading;
        int row;
        QString code;
        QString body;
        bool answered = false;
    };

    void WalkButtonClick(bool reading);
    void StartWalk(bool reading);
    void SetWalkLock(bool locked);
    bool SettleLastRequest(int &nextRow);
    bool DialogRequestWaiting() const;
    void DropWaitingRequest();
    void MoveToRow(int row);
    int RowCount() const;
    void ShowProgress(const char *verb, int row, int rows);
    bool RowIsWritten() const;
    bool QueueStoredValue(int row);
    void NoteSkippedRow(const QString &code, const QString &reason);
    void ShowRowsLeftBehind(bool reading);
    void ReportFinished(bool reading, int rows);

    WindowState &m_shared;
    EngineState &m_engine;
    DbfQuery &m_query;
    ParamPage &m_page;
    TInputBox &m_dialog;
    LampIndicators &m_lamps;
    std::optional<PendingRequest> m_pending;
    int m_failedTries = 0;
    QStringList m_skipped;
    QStringList m_failed;
};
