/*
 * Compares the values a file gives for parameters (a function table, a clone sheet, or the shown
 * table's defaults) with the values a drive holds. The static readers turn each source into
 * code/value pairs. SetRows normalises the codes, adds names and limits, and converts each value
 * to a register word. StartReading or StartWriting then fills m_jobs and hands them to the shared
 * ParameterWalk, whose callbacks Answered, GiveUp and WalkEnded update m_rows through each job's
 * row index. Call SetRows before a walk starts, since it cancels any running walk before it
 * replaces both lists.
 */
#include "params/ParamCompare.h"

#include "base/ConversionError.h"
#include "base/DataError.h"
#include "dbf/DbfQuery.h"
#include "params/ParamRules.h"
#include "params/ParameterCode.h"
#include "params/ParameterWalk.h"

#include <QFileInfo>

namespace {
// "F103" stays, "103" and " f103 " become "F103"; empty when it is no parameter code.
QString ParameterCode(const QString &text)
{
    return NormalisedParameterCode(text).value_or(QString());
}

QString NoLimitDot(const QString &limit, const QString &separator)
{
    // Works on a copy because QString::replace changes the string it is called on. For example,
    // "0.5" with separator "," gives "0,5", so the limits share the separator of the value text
    // they are checked against.
    QString text = limit;
    return text.replace(u'.', separator);
}
} // namespace

ParamCompare::ParamCompare(ParameterWalk &walk) : m_walk(walk) {}

QMap<QString, ShownParameter> ParamCompare::ReadShownTable(const DbfQuery &query)
{
    // A closed query gives an empty map. Keys are normalised codes, so rows " f103 " and "F103"
    // share one key and the later row replaces the earlier one.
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
    // The bare file name is appended unquoted to the select statement, so a blank would split it.
    // The table is reached by setting its folder and naming only the file.
    if (file.fileName().contains(u' '))
        throw DataError(QStringLiteral("The table %1 cannot be opened: a table's file name may not contain blanks.")
                            .arg(fileName));
    DbfQuery query;
    query.setFolder(file.absolutePath() + QLatin1Char('/'));
    query.setSql(QStringLiteral("select CODE,NOWDATA from ") + file.fileName());
    query.open();
    QList<FileValue> values;
    // MaxRows caps the values kept, not the rows scanned: rows with a blank NOWDATA are passed
    // over and do not count. Codes stay as written; SetRows normalises them.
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
    // Row 0 is the heading. The first row with a missing or blank column A ends the list. A row
    // that has a code but no value in column B is only skipped.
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
    // The map iterates in key order, so defaults come out sorted by normalised code.
    for (auto it = table.begin(); it != table.end(); ++it)
        if (!it->defaultValue.trimmed().isEmpty() && it->name != QLatin1String("Reserved") && !it->name.isEmpty())
            values.append({it.key(), it->defaultValue.trimmed()});
    return values;
}

void ParamCompare::SetRows(const QList<FileValue> &values, const QMap<QString, ShownParameter> &table,
                           int seriesIndex)
{
    // The walk is cancelled first because its callbacks index m_jobs and m_rows, which are cleared
    // next.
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
        // A code missing from the shown table keeps empty limits, and StartWriting's checks then
        // refuse it as not modifiable.
        if (shown != table.constEnd()) {
            row.name = shown->name;
            row.min = shown->min;
            row.max = shown->max;
        }
        // Decimals come from the digits after the leading letter, together with the series. With 2
        // decimals, "50.5" becomes word 5050, while "50.501" leaves fileRaw empty and sets
        // fileProblem.
        row.decimals = ParamDecimalPlaces(ParamCodeNumber(code.mid(1)), seriesIndex);
        const ValueTextWord fileWord = ValueTextToRegister(value.value, row.decimals);
        row.fileRaw = fileWord.word;
        row.fileProblem = fileWord.problem;
        m_rows.append(row);
    }
}

void ParamCompare::StartReading(const QString &machineIdText, const QString &separator)
{
    m_separator = separator;
    m_jobs.clear();
    for (int i = 0; i < m_rows.size(); ++i) {
        // Each row becomes one job, and the walk reports back by job index. m_writing is cleared
        // before Walk so that Answered treats the replies as reads.
        m_rows[i].drive = CompareRow::DriveState::Waiting;
        m_jobs.append({i, ParamReadRequest(machineIdText, m_rows[i].code.mid(1))});
    }
    m_writing = false;
    Walk();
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
        // A file value without a register word is reported on its row and never queued.
        if (!row.fileRaw) {
            row.writeResult = QStringLiteral("not written: the file's value is ") + row.fileProblem;
            Log(row, row.writeResult);
            emit rowChanged(index);
            continue;
        }
        ModifyInput input;
        // The text is rebuilt from the word in the given separator, so the checks see typed-input
        // form. For example, word 5050 with 2 decimals and "," gives "50,50".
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
            // The job keeps the word sent, so Answered can log it and take it as the drive's
            // value.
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
    // With nothing queued, no walk starts, and finished is emitted at once so the caller still
    // sees an end.
    if (m_jobs.isEmpty()) {
        m_done = 0;
        emit finished();
        return 0;
    }
    Walk();
    return m_jobs.size();
}

void ParamCompare::Walk()
{
    m_done = 0;
    m_stopMessage.clear();
    WalkJob job;
    job.name = QStringLiteral("compare");
    job.lineDescription = LineDescription ? LineDescription() : QString();
    job.rows = int(m_jobs.size());
    // These callbacks capture this and index m_jobs by the walk's row index, so m_jobs must stay
    // unchanged while the walk runs.
    job.prepare = [this](int index) {
        const Job &j = m_jobs[index];
        return WalkStep::Send(m_rows[j.row].code, j.body);
    };
    job.answered = [this](int index, const RequestCompletion &completion) {
        return Answered(index, completion.reply);
    };
    job.leftBehind = [this](const WalkLeftBehind &row) { GiveUp(row); };
    job.finished = [this](const WalkResult &result) { WalkEnded(result); };
    m_walking = true;
    if (!m_walk.Start(job))
        m_walking = false; // another walk runs; the window refuses to start one then
}

void ParamCompare::Cancel()
{
    if (m_walking)
        m_walk.Cancel();
}

bool ParamCompare::Answered(int index, const QByteArray &reply)
{
    const Job &job = m_jobs[index];
    CompareRow &row = m_rows[job.row];
    ++m_done;
    // A write reply is not inspected. The answered row counts as written and takes the sent word
    // as the drive's value, so Differs turns false.
    if (m_writing) {
        row.driveRaw = job.raw;
        row.drive = CompareRow::DriveState::Read;
        row.writeResult = QStringLiteral("written");
        Log(row, QStringLiteral("written ") + RegisterToValue(job.raw, row.decimals, m_separator));
    } else if (reply.size() < 5) {
        row.drive = CompareRow::DriveState::Refused; // too short to hold the register
    } else {
        // Bytes 3 and 4 hold the register, high byte first: 0x13 and 0x88 give 19*256+136 = 5000.
        const unsigned value = uint8_t(reply[3]) * 256u + uint8_t(reply[4]);
        row.drive = value == NotReadableWord ? CompareRow::DriveState::NotReadable : CompareRow::DriveState::Read;
        row.driveRaw = value;
    }
    emit rowChanged(job.row);
    return true;
}

void ParamCompare::GiveUp(const WalkLeftBehind &left)
{
    ++m_done;
    // The walk's row is a job index; the job maps it to the comparison row.
    const int index = m_jobs[left.row].row;
    CompareRow &row = m_rows[index];
    const bool noReply = left.outcome == RequestCompletion::Outcome::NoResponse;
    const QString why = noReply ? QStringLiteral("no reply") : QStringLiteral("refused by the drive");
    // A failed write leaves the drive state as it was; a failed read becomes NoReply or Refused.
    if (m_writing) {
        row.writeResult = QStringLiteral("not written: ") + why;
        Log(row, row.writeResult);
    } else {
        row.drive = noReply ? CompareRow::DriveState::NoReply : CompareRow::DriveState::Refused;
    }
    emit rowChanged(index);
}

// A cancel is the dialog's own doing and shown there; every other end is a finish.
void ParamCompare::WalkEnded(const WalkResult &result)
{
    m_walking = false;
    if (result.end == WalkResult::End::Cancelled)
        return;
    // Only these ends keep a message. Walk cleared it, so any other end leaves stopMessage empty.
    if (result.end == WalkResult::End::NoDrive || result.end == WalkResult::End::PortLost)
        m_stopMessage = result.message;
    emit finished();
}

void ParamCompare::Log(const CompareRow &row, const QString &outcome)
{
    emit writeLogged(row.code + QStringLiteral(": ") + outcome);
}
