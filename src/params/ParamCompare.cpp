#include "params/ParamCompare.h"

#include "base/ConversionError.h"
#include "base/DataError.h"
#include "dbf/DbfQuery.h"
#include "modbus/EngineState.h"
#include "params/ParamRules.h"

#include <QFileInfo>

namespace {
constexpr unsigned NotReadable = 0xFFFF;

// "F103" stays, "103" and " f103 " become "F103"; empty when it is no parameter code.
QString ParameterCode(const QString &text)
{
    QString code = text.trimmed().toUpper();
    if (code.size() == 3)
        code.prepend(u'F');
    if (code.size() != 4 || !code.startsWith(u'F'))
        return {};
    try {
        ParamCodeNumber(code.mid(1));
    } catch (const ConversionError &) {
        return {};
    }
    return code;
}

QString NoLimitDot(const QString &limit, const QString &separator)
{
    QString text = limit;
    return text.replace(u'.', separator);
}
} // namespace

ParamCompare::ParamCompare(EngineState &engine) : m_engine(engine) {}

QMap<QString, ShownParameter> ParamCompare::ReadShownTable(const DbfQuery &query)
{
    QMap<QString, ShownParameter> table;
    if (!query.isOpen())
        return table;
    for (int row = 0; row < query.recordCount(); ++row) {
        const QString code = ParameterCode(query.textAt(row, QStringLiteral("CODE")));
        if (code.isEmpty())
            continue;
        ShownParameter parameter;
        parameter.name = query.textAt(row, QStringLiteral("NAME"));
        parameter.min = query.textAt(row, QStringLiteral("MIN"));
        parameter.max = query.textAt(row, QStringLiteral("MAX"));
        parameter.defaultValue = query.textAt(row, QStringLiteral("DEFAULT"));
        table.insert(code, parameter);
    }
    return table;
}

QList<FileValue> ParamCompare::ReadFunctionTable(const QString &fileName)
{
    const QFileInfo file(fileName);
    if (file.fileName().contains(u' '))
        throw DataError(QStringLiteral("The table %1 cannot be opened: a table's file name may not contain blanks.")
                            .arg(fileName));
    DbfQuery query;
    query.setFolder(file.absolutePath() + QLatin1Char('/'));
    query.setSql(QStringLiteral("select CODE,NOWDATA from ") + file.fileName());
    query.open();
    QList<FileValue> values;
    for (int row = 0; row < query.recordCount() && values.size() < MaxRows; ++row) {
        const QString value = query.textAt(row, QStringLiteral("NOWDATA")).trimmed();
        if (!value.isEmpty())
            values.append({query.textAt(row, QStringLiteral("CODE")), value});
    }
    return values;
}

QList<FileValue> ParamCompare::CloneSheetValues(const QList<QStringList> &cells)
{
    QList<FileValue> values;
    for (int row = 1; row < cells.size() && values.size() < MaxRows; ++row) {
        const QStringList &cellsOfRow = cells[row];
        if (cellsOfRow.isEmpty() || cellsOfRow[0].trimmed().isEmpty())
            break;
        const QString value = cellsOfRow.size() > 1 ? cellsOfRow[1].trimmed() : QString();
        if (!value.isEmpty())
            values.append({cellsOfRow[0], value});
    }
    return values;
}

QList<FileValue> ParamCompare::DefaultValues(const QMap<QString, ShownParameter> &table)
{
    QList<FileValue> values;
    for (auto it = table.begin(); it != table.end(); ++it)
        if (!it->defaultValue.trimmed().isEmpty() && it->name != QLatin1String("Reserved") && !it->name.isEmpty())
            values.append({it.key(), it->defaultValue.trimmed()});
    return values;
}

std::optional<unsigned> ParamCompare::ValueRaw(const QString &text, int decimals, QString *problem)
{
    const QString value = text.trimmed();
    int separatorAt = -1;
    bool digits = !value.isEmpty();
    for (int i = 0; i < value.size() && digits; ++i) {
        if (value[i] == u'.' || value[i] == u',') {
            digits = separatorAt < 0;
            separatorAt = i;
        } else {
            digits = value[i].isDigit() && value[i].unicode() < 128;
        }
    }
    if (!digits || value.size() == (separatorAt >= 0 ? 1 : 0)) {
        *problem = QStringLiteral("not a number");
        return std::nullopt;
    }
    QString whole = separatorAt < 0 ? value : value.left(separatorAt);
    QString fraction = separatorAt < 0 ? QString() : value.mid(separatorAt + 1);
    if (fraction.size() > decimals) {
        if (fraction.mid(decimals).count(u'0') != fraction.size() - decimals) {
            *problem = QStringLiteral("more decimals than the parameter's %1").arg(decimals);
            return std::nullopt;
        }
        fraction.truncate(decimals);
    }
    fraction = fraction.leftJustified(decimals, u'0');
    while (whole.size() > 1 && whole.startsWith(u'0'))
        whole.remove(0, 1);
    const QString digitsText = (whole.isEmpty() ? QStringLiteral("0") : whole) + fraction;
    bool ok = false;
    const qulonglong raw = digitsText.size() <= 12 ? digitsText.toULongLong(&ok) : 0;
    if (!ok || raw > 0xFFFF) {
        *problem = QStringLiteral("more than the parameter carries");
        return std::nullopt;
    }
    return unsigned(raw);
}

void ParamCompare::SetRows(const QList<FileValue> &values, const QMap<QString, ShownParameter> &table,
                           int seriesIndex)
{
    Cancel();
    m_rows.clear();
    m_jobs.clear();
    m_leftOut = 0;
    for (const FileValue &value : values) {
        const QString code = ParameterCode(value.code);
        if (code.isEmpty()) {
            ++m_leftOut;
            continue;
        }
        CompareRow row;
        row.code = code;
        row.fileValue = value.value;
        const auto shown = table.constFind(code);
        if (shown != table.constEnd()) {
            row.name = shown->name;
            row.min = shown->min;
            row.max = shown->max;
        }
        row.decimals = ParamDecimalPlaces(ParamCodeNumber(code.mid(1)), seriesIndex);
        row.fileRaw = ValueRaw(value.value, row.decimals, &row.fileProblem);
        m_rows.append(row);
    }
}

void ParamCompare::StartReading(const QString &machineIdText, const QString &separator)
{
    m_separator = separator;
    m_jobs.clear();
    for (int i = 0; i < m_rows.size(); ++i) {
        m_rows[i].drive = CompareRow::DriveState::Waiting;
        m_jobs.append({i, ParamReadRequest(machineIdText, m_rows[i].code.mid(1))});
    }
    m_writing = false;
    m_pending.reset();
    m_next = 0;
    m_done = 0;
    m_tries = 0;
    SetWalking(true);
}

int ParamCompare::StartWriting(const QList<int> &rowIndexes, const QString &machineIdText, const QString &separator,
                               int seriesIndex)
{
    m_separator = separator;
    m_jobs.clear();
    for (int index : rowIndexes) {
        if (index < 0 || index >= m_rows.size())
            continue;
        CompareRow &row = m_rows[index];
        if (!row.fileRaw) {
            row.writeResult = QStringLiteral("not written: the file's value is ") + row.fileProblem;
            Log(row, row.writeResult);
            emit rowChanged(index);
            continue;
        }
        ModifyInput input;
        input.text = RegisterToValue(*row.fileRaw, row.decimals, separator);
        input.min = NoLimitDot(row.min, separator);
        input.max = NoLimitDot(row.max, separator);
        input.codeChars = row.code.mid(1);
        input.machineIdText = machineIdText;
        input.separator = separator;
        input.seriesIndex = seriesIndex;
        ModifyResult result;
        try {
            result = PrepareParamWrite(input);
        } catch (const ConversionError &) {
            result.outcome = ModifyResult::Outcome::NotModifiable;
        }
        using Outcome = ModifyResult::Outcome;
        switch (result.outcome) {
        case Outcome::Queued:
            m_jobs.append({index, result.request, *row.fileRaw});
            continue;
        case Outcome::OutOfRange:
            row.writeResult = QStringLiteral("not written: outside the range %1 to %2").arg(input.min, input.max);
            break;
        case Outcome::TooLarge:
            row.writeResult = QStringLiteral("not written: more than the parameter carries");
            break;
        default:
            row.writeResult = QStringLiteral("not written: the parameter may not be modified");
            break;
        }
        Log(row, row.writeResult);
        emit rowChanged(index);
    }
    m_writing = true;
    m_pending.reset();
    m_next = 0;
    m_done = 0;
    m_tries = 0;
    SetWalking(!m_jobs.isEmpty());
    if (!m_walking)
        emit finished();
    return m_jobs.size();
}

void ParamCompare::Cancel()
{
    // A request still waiting in its slot is taken back; one on the line is left to be
    // answered, and its reply is still taken here (see TakeReadReply).
    if (m_pending && !m_pendingAnswered) {
        bool &queued = m_writing ? m_engine.paramWriteQueued : m_engine.paramReadQueued;
        const QString &slot = m_writing ? m_engine.paramWriteRequest : m_engine.paramReadRequest;
        if (queued && slot == m_pending->body) {
            queued = false;
            m_pending.reset();
        } else if (!m_engine.awaitingReply) {
            m_pending.reset();
        }
    }
    m_sentBeforeCancel = m_engine.totalCount;
    SetWalking(false);
}

// The send timer runs a read-all step on every free tick while the read-all flag is up;
// the window hands that step to this walk while it runs.
void ParamCompare::SetWalking(bool walking)
{
    if (m_walking || walking) {
        m_engine.readAllActive = walking;
        m_engine.readAllRow = 0;
    }
    m_walking = walking;
}

void ParamCompare::Step()
{
    if (!m_walking)
        return;
    if (m_pending) {
        const bool queued = m_writing ? m_engine.paramWriteQueued : m_engine.paramReadQueued;
        const QString &slot = m_writing ? m_engine.paramWriteRequest : m_engine.paramReadRequest;
        if (!m_pendingAnswered && queued && slot == m_pending->body)
            return; // not sent yet
        Settle();
        if (!m_walking)
            return;
    }
    if (m_engine.paramReadQueued || m_engine.paramWriteQueued)
        return; // the modify dialog's request goes first
    if (m_next >= m_jobs.size()) {
        Finish();
        return;
    }
    QueueNext();
}

void ParamCompare::QueueNext()
{
    const Job &job = m_jobs[m_next];
    if (m_writing) {
        m_engine.paramWriteRequest = job.body;
        m_engine.paramWriteQueued = true;
    } else {
        m_engine.paramReadRequest = job.body;
        m_engine.paramReadQueued = true;
    }
    m_pending = job;
    m_pendingAnswered = false;
    m_errorsBefore = m_engine.errorCount;
    m_timeoutsBefore = m_engine.timeoutCount;
}

// The walk's last request is over: answered, never sent (the same job goes again), or
// failed; a failed one is sent again until it had its tries.
void ParamCompare::Settle()
{
    const Job job = *m_pending;
    const bool answered = m_pendingAnswered;
    m_pending.reset();
    if (answered) {
        ++m_next;
        ++m_done;
        m_tries = 0;
        return;
    }
    if (m_engine.lastRequest != job.body)
        return;
    if (++m_tries < TriesPerRow)
        return;
    GiveUp(m_engine.timeoutCount > m_timeoutsBefore ? CompareRow::DriveState::NoReply
                                                    : CompareRow::DriveState::Refused);
    ++m_next;
    ++m_done;
    m_tries = 0;
}

void ParamCompare::GiveUp(CompareRow::DriveState reason)
{
    const int index = m_jobs[m_next].row;
    CompareRow &row = m_rows[index];
    const QString why = reason == CompareRow::DriveState::NoReply ? QStringLiteral("no reply")
                                                                  : QStringLiteral("refused by the drive");
    if (m_writing) {
        row.writeResult = QStringLiteral("not written: ") + why;
        Log(row, row.writeResult);
    } else {
        row.drive = reason;
    }
    emit rowChanged(index);
}

void ParamCompare::Finish()
{
    SetWalking(false);
    emit finished();
}

// After a cancel only the reply to the request then on the line is the walk's: once
// another request went out, the same text is someone else's.
bool ParamCompare::PendingAnswered(bool write)
{
    if (!m_pending || m_pendingAnswered || m_writing != write)
        return false;
    if (!m_walking && m_engine.totalCount != m_sentBeforeCancel) {
        m_pending.reset();
        return false;
    }
    return m_engine.lastRequest == m_pending->body;
}

bool ParamCompare::TakeReadReply()
{
    if (!PendingAnswered(false))
        return false;
    const int index = m_pending->row;
    const unsigned value = m_engine.replyBytes[3] * 256u + m_engine.replyBytes[4];
    CompareRow &row = m_rows[index];
    row.drive = value == NotReadable ? CompareRow::DriveState::NotReadable : CompareRow::DriveState::Read;
    row.driveRaw = value;
    m_pendingAnswered = true;
    if (!m_walking)
        m_pending.reset(); // the reply of a cancelled walk
    emit rowChanged(index);
    return true;
}

bool ParamCompare::TakeWriteReply()
{
    if (!PendingAnswered(true))
        return false;
    const int index = m_pending->row;
    CompareRow &row = m_rows[index];
    row.driveRaw = m_pending->raw;
    row.drive = CompareRow::DriveState::Read;
    row.writeResult = QStringLiteral("written");
    Log(row, QStringLiteral("written ") + RegisterToValue(m_pending->raw, row.decimals, m_separator));
    m_pendingAnswered = true;
    if (!m_walking)
        m_pending.reset();
    emit rowChanged(index);
    return true;
}

void ParamCompare::Log(const CompareRow &row, const QString &outcome)
{
    emit writeLogged(row.code + QStringLiteral(": ") + outcome);
}
