#pragma once

// The parameter page's pieces on a table in a temporary folder, driven by a Modbus engine
// on fakes (tests/modbus) whose port is answered by a small scripted drive.

#include "base/DataError.h"
#include "dbf/DbfQuery.h"
#include "dbf/DbfTestTables.h"
#include "ui/window/UiSeam.h"
#include "base/WindowState.h"
#include "modbus/FrameCodec.h"
#include "modbus/test_engine_fakes.h"
#include "params/window/InputBox.h"
#include "params/window/ParamPage.h"
#include "params/window/ParamReplies.h"
#include "params/ParameterWalk.h"
#include "params/window/ReadWriteAll.h"

#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QTableView>
#include <QTemporaryDir>
#include <functional>
#include <optional>
#include <ostream>

// Readable failure messages for texts.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

// One row of a parameter table: CODE, NAME, MIN, MAX, DEFAULT, NOWDATA, MODIFY, WRITEABLE.
using ParamRow = QStringList;

inline void WriteParamTable(const QString &path, const std::vector<ParamRow> &rows)
{
    DbfTestTables::writeTable(path,
                              {{"CODE", 'C', 6}, {"NAME", 'C', 50}, {"MIN", 'C', 10}, {"MAX", 'C', 10},
                               {"DEFAULT", 'C', 10}, {"NOWDATA", 'C', 12}, {"MODIFY", 'C', 12},
                               {"WRITEABLE", 'L', 1}},
                              std::vector<QStringList>(rows.begin(), rows.end()));
}

// A drive on the fake port: answers reads from its registers, echoes writes, stays
// silent for a register listed in `silentFor` (as many times as listed) and refuses a
// register listed in `refused` with an "illegal data address" exception reply, and a
// register in `exceptionFor` with the exception code given there. Like every
// drive it carries out a broadcast (slave 0) without answering.
struct ScriptedDrive
{
    QMap<int, int> registers;
    QList<int> silentFor;
    QList<int> refused;
    QMap<int, int> exceptionFor;
    QStringList requests;
    // A line that loses replies: none at all (mute), or every n-th one.
    bool mute = false;
    int dropEvery = 0;

    std::optional<QString> Answer(const QString &body)
    {
        requests.append(body);
        const int reg = body.mid(4, 4).toInt(nullptr, 16);
        if (silentFor.removeOne(reg) || body.startsWith(QLatin1String("00")) || mute
            || (dropEvery > 0 && requests.size() % dropEvery == 0))
            return std::nullopt;
        if (refused.contains(reg) || exceptionFor.contains(reg))
            return body.left(2) + FrameCodec::ByteToHex(uint8_t(0x80 | body.mid(2, 2).toInt(nullptr, 16)))
                   + FrameCodec::ByteToHex(uint8_t(exceptionFor.value(reg, 2)));
        if (body.mid(2, 2) == QLatin1String("06")) {
            registers[reg] = body.mid(8, 4).toInt(nullptr, 16);
            return body;
        }
        return body.left(4) + QStringLiteral("02") + FrameCodec::HexField(registers.value(reg), 4);
    }
};

class ParamRig
{
public:
    explicit ParamRig(const std::vector<ParamRow> &rows, const QString &tableName = QStringLiteral("QX70_L.DBF"))
    {
        seam = ScriptedUiSeam::Install();
        DecimalSeparator::OverrideForTests(QStringLiteral("."));
        shared.decimalSeparator = QStringLiteral(".");
        shared.storedDecimalSeparator = QStringLiteral(".");
        WriteParamTable(folder.filePath(tableName), rows);

        dialog.MachineIdText = [this] { return machineId; };
        dialog.SeriesIndex = [this] { return series; };
        page.seriesTableFolder = folder.path() + QLatin1Char('/');
        page.connectModifyDialog(shared, dialog);
        page.DriveSeriesExit(0);
        replies.CurrentPageIndex = [this] { return pageIndex; };

        ModbusEngine &engine = rig.engine;
        engine.hooks.routeHandlers[ReplyRoute::ParameterRead] = [this] { replies.ParameterReadReply(); };
        engine.hooks.routeHandlers[ReplyRoute::ParameterWrite] = [this] { replies.ParameterWriteReply(); };
    }
    ~ParamRig()
    {
        UiSeam::setInstance(nullptr);
        DecimalSeparator::OverrideForTests(QString());
    }

    // One tick of the send timer; a request it sends is answered by the drive at once, so
    // the reply is examined when the reply window has passed.
    void Tick()
    {
        rig.context.recordCount = query.isOpen() ? query.recordCount() : 0;
        const qsizetype sent = rig.port.frames.size();
        rig.engine.UpcSendTimer();
        if (rig.port.frames.size() == sent)
            return;
        const QByteArray frame = rig.port.frames.last();
        const QString body = QString::fromLatin1(frame.mid(1, frame.size() - 5));
        if (const std::optional<QString> reply = drive.Answer(body))
            rig.Receive(rig.Framed(*reply));
    }

    // Ticks until a request went out and its reply window was examined; -1 when none did.
    int TickUntilExamined(int limit = 50)
    {
        const qsizetype sent = rig.port.frames.size();
        for (int ticks = 1; ticks <= limit; ++ticks) {
            Tick();
            if (rig.port.frames.size() > sent && !rig.state.awaitingReply && rig.state.rxBuffer.isEmpty())
                return ticks;
        }
        return -1;
    }

    // Ticks until a walk has ended and its last request was examined.
    int RunWalk(int limit = 500)
    {
        for (int ticks = 1; ticks <= limit; ++ticks) {
            Tick();
            if (!walk.running() && !rig.state.awaitingReply)
                return ticks;
        }
        return -1;
    }

    // Puts the query on a row and the grid's current cell on one of its columns.
    void SelectCell(int row, const QString &field)
    {
        query.first();
        query.moveBy(row);
        const int column = int(query.visibleFieldNames().indexOf(field));
        page.DBGrid1->setCurrentIndex(page.DBGrid1->model()->index(row, column));
    }

    QString Text(int row, const char *field) const { return query.textAt(row, QLatin1String(field)); }

    QTemporaryDir folder;
    ScriptedUiSeam *seam = nullptr;
    WindowState shared;
    EngineRig rig{7, 20, 50};
    ScriptedDrive drive;
    DbfQuery query;
    ParamPage page{query};
    TInputBox dialog{shared, rig.state};
    ParameterWalk walk{rig.state};
    ParamReplies replies{shared, rig.state, query, page, dialog, walk};
    ReadWriteAll walks{shared, walk, rig.state, query, page, dialog, rig.lamps, replies};
    QString machineId = QStringLiteral("1");
    int series = 0;
    int pageIndex = 1;
};

// Rows: code, name, min, max, default, nowdata, modify, writeable.
inline ParamRow Row(const char *code, const char *name, const char *min = "0", const char *max = "100",
                    const char *nowdata = "", const char *writeable = "T")
{
    return {code, name, min, max, "0", nowdata, "", writeable};
}

// `count` plain parameters F100, F101, ... with limits 0..9999, each holding an old value "1".
inline std::vector<ParamRow> PlainParameters(int count)
{
    std::vector<ParamRow> rows;
    for (int index = 0; index < count; ++index)
        rows.push_back(Row(qPrintable(QStringLiteral("F1%1").arg(index, 2, 10, QLatin1Char('0'))), "Parameter", "0",
                           "9999", "1"));
    return rows;
}
