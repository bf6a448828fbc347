#pragma once

// The sequence runner on a Modbus engine with fake surroundings (see the engine's fakes):
// a command list in memory, the page's choices as plain fields, and a drive that answers
// every request at once when asked to.

#include "modbus/test_engine_fakes.h"
#include "usercmd/SequenceRunner.h"
#include "usercmd/UserCommandGrid.h"

#include <QPoint>
#include <QVector>

struct FakeSurface : SequenceSurface
{
    QString repeatTimes = QStringLiteral("1");
    bool commandMode = true;
    bool writeChosen = false;
    QString machineId = QStringLiteral("1");
    int seriesIndex = 0;
    QVector<QStringList> rows; // rows[0] is the title row
    QPoint currentCell{-1, -1};
    bool runControlsEnabled = true;
    QStringList messages;

    explicit FakeSurface(int rowCount = UserCommandGrid::InitialRowCount)
    {
        rows.fill(QStringList(UserCommandGrid::ColumnCount), rowCount);
    }

    QString RepeatTimesText() const override { return repeatTimes; }
    bool CommandMode() const override { return commandMode; }
    bool WriteChosen() const override { return writeChosen; }
    QString MachineIdText() const override { return machineId; }
    int DriveSeriesIndex() const override { return seriesIndex; }
    int RowCount() const override { return int(rows.size()); }
    QString Cell(int column, int row) const override { return rows.value(row).value(column); }
    void SetCell(int column, int row, const QString &text) override { rows[row][column] = text; }
    void MakeCurrentCell(int column, int row) override { currentCell = QPoint(column, row); }
    void SetRunControlsEnabled(bool enabled) override { runControlsEnabled = enabled; }
    void ShowMessage(const QString &text) override { messages.append(text); }

    // A selected row: function mode text in "Function", command mode text in "Command to Send".
    void Select(int row, const QString &command, const QString &data = QString())
    {
        rows[row][UserCommandGrid::SelectColumn] = QStringLiteral("Yes");
        rows[row][commandMode ? UserCommandGrid::CommandColumn : UserCommandGrid::FunctionColumn] = command;
        rows[row][UserCommandGrid::DataColumn] = data;
    }
    QString Reply(int row) const { return Cell(UserCommandGrid::ReplyColumn, row); }
};

struct SequenceRig
{
    EngineRig rig;
    FakeSurface surface;
    SequenceRunner runner{rig.state, rig.engine, surface};
    // Answers each request as soon as it is sent: a read with `readValue`, a write with its echo.
    bool answering = true;
    QString readValue = QStringLiteral("01F4");
    // Tick numbers (from 1, counted since construction) at which a request went out.
    QList<int> sendTicks;
    int ticks = 0;

    explicit SequenceRig(int dataBits = 7, int rowCount = UserCommandGrid::InitialRowCount)
        : rig(dataBits, 80, 100), surface(rowCount)
    {
        rig.context.page = EngineContext::UserDefinePage;
        rig.context.addChecksum = true;
        rig.state.packetIntervalMs = 0;
        runner.InstallEngineHooks();
    }

    // The drive's reply body to a request body.
    QString Answer(const QString &body) const
    {
        if (body.mid(2, 2) == QLatin1String("03"))
            return body.left(2) + QStringLiteral("0302") + readValue;
        return body;
    }

    void Tick(int count = 1)
    {
        for (int i = 0; i < count; ++i) {
            const qsizetype before = rig.port.frames.size();
            ++ticks;
            rig.Tick();
            if (rig.port.frames.size() > before) {
                sendTicks.append(ticks);
                if (answering)
                    rig.Receive(rig.Framed(Answer(rig.state.lastRequest)));
            }
        }
    }

    // Ticks until the run has ended; returns false when it still runs after `limit` ticks.
    bool TickUntilStopped(int limit = 500)
    {
        for (int i = 0; i < limit && rig.state.sequenceRunning; ++i)
            Tick();
        return !rig.state.sequenceRunning;
    }

    // The request bodies sent, from the framed ASCII or RTU frames.
    QStringList SentBodies() const
    {
        QStringList bodies;
        for (const QByteArray &frame : rig.port.frames) {
            if (rig.port.dataBits == 8)
                bodies << FrameCodec::BytesToHex(frame.left(frame.size() - 2));
            else
                bodies << QString::fromLatin1(frame.mid(1, frame.size() - 5));
        }
        return bodies;
    }
};
