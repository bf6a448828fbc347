#pragma once

#include "kvt/Kvt.h"
#include "kvt/KvtError.h"
#include "kvt/KvtSetup.h"
#include "kvt/LineSession.h"
#include "kvt/ParameterTable.h"
#include "datafolder/SeriesCatalogue.h"
#include "modbus/SlaveAddress.h"
#include "monitor/TrafficCapture.h"
#include "params/ParamRules.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <memory>
#include <optional>

// Values for programs always use the point.
QString PointValue(const QString &value, const QString &separator);

// The exit status a request's end stands for.
ExitStatus StatusOf(const Transaction &t);

// What every command works with: its arguments, the setup, the line (opened when the first
// request is about to go out) and the series table (loaded when first asked for).
class CommandContext
{
public:
    CommandContext(const KvtArguments &args, Setup setup) : m_args(args), m_setup(std::move(setup)) {}

    const KvtArguments &args() const { return m_args; }
    const Setup &setup() const { return m_setup; }

    LineSession &Line();
    // With --capture, the capture of the command's own traffic, opened on the first call;
    // else null.
    EngineTraffic *OwnCapture();
    const ParameterTable &Series();
    int Address(bool broadcastAllowed);
    const ParameterRow &Row(const QString &codeText);
    QSet<QString> CodeFilter() const;
    void RequireWords(int low, int high);
    // Warns on stderr when the reply time-out cannot hold the job's longest exchange.
    void WarnIfTimeoutShort(const QString &exchange, int requestPduBytes, int replyPduBytes) const;

    // One parameter read with the walk's retry rule; the raw word, or the failure.
    struct ReadResult
    {
        std::optional<unsigned> raw;
        Transaction last;
    };
    ReadResult ReadParameter(const QString &codeChars, int address, int tries);
    // A walk over `rows` rows on this line, with the tries the options give.
    WalkJob WalkOf(const QString &name, int rows);
    // Rows that got no reply at all, with where their requests went, and replies that came
    // too late for the reply window, said where the user looks.
    void WriteLateNote(const WalkResult &result, int address);
    QString ValueText(const QString &codeChars, unsigned raw) const;
    int Decimals(const QString &codeChars) const;

    QString LimitValue(const ParameterRow &row, const QString &limit, int address,
                       const QHash<QString, QString> &planned = {});
    // The write of `value` to `row` as the modify dialog would prepare it, against the row's
    // limits; `input` is left holding what was checked.
    ModifyResult CheckedWrite(const ParameterRow &row, const QString &value, int address,
                              const QHash<QString, QString> &planned, ModifyInput *input);

private:
    const KvtArguments &m_args;
    Setup m_setup;
    // Outlives the line, whose end may still send.
    std::unique_ptr<TrafficCapture> m_capture;
    std::unique_ptr<LineSession> m_line;
    std::optional<ParameterTable> m_series;
    QHash<QString, QString> m_driveLimits; // limits read from the drive, by code
};
