/*
 * Reads and writes parameter value files of three kinds chosen by suffix: function tables (.dbf),
 * workbooks (.xls and .xlsx read, .xls written) and CSV lists. Read sends each kind to its reader.
 * Each reader returns a ParameterTable of code and value rows, and throws KvtError with
 * ExitBadInput on oversized files or codes that are not parameter codes. Write builds the chosen
 * kind from a list of entries. A dbf copies the series table with the values filled in; workbooks
 * and CSV are built as bytes and replaced in one step through AtomicFile. Values inside the
 * program use the given separator, while CSV on disk always uses the point.
 */
#include "kvt/ValueFiles.h"

#include "base/AtomicFile.h"
#include "base/ConversionError.h"
#include "base/DataError.h"
#include "clone/CloneListSheet.h"
#include "clone/WorkbookReader.h"
#include "clone/WorkbookWriter.h"
#include "dbf/DbfQuery.h"
#include "kvt/KvtError.h"
#include "kvt/Output.h"
#include "params/ParameterCode.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

namespace ValueFiles {

namespace {
// The lists kvt reads are a few hundred rows; a larger file is not a parameter set.
constexpr qint64 MaxCsvBytes = 4 * 1024 * 1024;
// This row limit also bounds the record count a dbf header may announce.
constexpr int MaxListRows = 10000;

// One CSV line into fields; quotes may hold commas and doubled quotes.
QStringList CsvFields(const QString &line)
{
    QStringList fields;
    QString field;
    bool quoted = false;
    // Quote state switches on and off as quotes are met, and a doubled quote inside quotes gives
    // one quote. So a,"b,""c""",d yields a, then b,"c", then d. A trailing comma yields a trailing
    // empty field.
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (quoted) {
            if (c == u'"' && i + 1 < line.size() && line.at(i + 1) == u'"') {
                field += u'"';
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            fields << field;
            field.clear();
        } else {
            field += c;
        }
    }
    fields << field;
    return fields;
}

ParameterRow ListRow(const QString &path, int line, const QString &codeText, const QString &value)
{
    // The code is normalised, and text that is not a code throws with the file and row number.
    const auto code = NormalisedParameterCode(codeText);
    if (!code)
        throw KvtError(ExitBadInput,
                       QStringLiteral("%1, row %2: \"%3\" is not a parameter code.").arg(path).arg(line).arg(codeText));
    ParameterRow row;
    row.code = *code;
    row.nowData = value.trimmed();
    // The blank mark is set when the trimmed value is empty, which OutValue later treats as no
    // value.
    row.nowDataBlank = row.nowData.isEmpty();
    return row;
}

ParameterTable ReadCsv(const QString &path, const QString &separator)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw KvtError(ExitBadInput, QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString()));
    // The size is checked after opening, so an unreadable file reports the open error first.
    if (file.size() > MaxCsvBytes)
        throw KvtError(ExitBadInput, QStringLiteral("%1 is larger than %2 bytes: it is not a parameter list.")
                                         .arg(path)
                                         .arg(MaxCsvBytes));
    // Lines split on '\n'; a trailing '\r' is chopped below, so CRLF files read alike.
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    ParameterTable table;
    table.path = path;
    // Without a heading, the code sits in the first column and the value in the second.
    int codeColumn = 0;
    int valueColumn = 1;
    bool firstLine = true;
    for (int n = 0; n < lines.size(); ++n) {
        QString line = lines[n];
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (line.trimmed().isEmpty())
            continue;
        const QStringList fields = CsvFields(line);
        // Only the first non-blank line can be a heading, and only when its first field is not a
        // code. A later line with a non-code fails in ListRow.
        const bool heading = firstLine && !NormalisedParameterCode(fields.value(0));
        firstLine = false;
        if (heading) {
            // A heading names the columns.
            const int code = fields.indexOf(QStringLiteral("code"));
            const int value = fields.indexOf(QStringLiteral("value"));
            if (code < 0 || value < 0)
                throw KvtError(ExitBadInput, QStringLiteral("%1: the first line names no \"code\" and \"value\" "
                                                            "columns, and it is no parameter either.")
                                                 .arg(path));
            codeColumn = code;
            valueColumn = value;
            continue;
        }
        // The limit counts data rows only; the heading is not one of them.
        if (table.rows.size() >= MaxListRows)
            throw KvtError(ExitBadInput,
                           QStringLiteral("%1 has more than %2 rows: it is not a parameter list.").arg(path).arg(MaxListRows));
        QString value = fields.value(valueColumn).trimmed();
        // CSV values always use the point; the program's values use the locale's separator.
        value.replace(u'.', separator);
        // n + 1 is the line number in the file, counting blank lines too.
        table.rows.append(ListRow(path, n + 1, fields.value(codeColumn), value));
    }
    return table;
}

ParameterTable ReadWorkbook(const QString &path, const QString &separator)
{
    const Workbook::ReadResult sheet = Workbook::ReadFirstWorksheet(path, CloneListSheet::RowsToRead, 2, separator);
    if (sheet.status != Workbook::ReadResult::Ok)
        throw KvtError(ExitBadInput, QStringLiteral("%1 cannot be read as a workbook: %2")
                                         .arg(path, sheet.reason.isEmpty() ? QStringLiteral("it is missing")
                                                                           : sheet.reason));
    const CloneListSheet::Taken taken = CloneListSheet::TakeRows(sheet, 2);
    // More filled rows than the sheet allows refuses the file instead of reading part of it.
    if (taken.cut)
        throw KvtError(ExitBadInput, QStringLiteral("%1 has more than %2 filled rows: it is not a parameter list.")
                                         .arg(path)
                                         .arg(CloneListSheet::Rows));
    ParameterTable table;
    table.path = path;
    for (int r = 0; r < taken.filled; ++r) {
        // The first row is skipped only when its first cell is not a code; any later row with a
        // non-code throws in ListRow.
        if (r == 0 && !NormalisedParameterCode(taken.rows[0][0]))
            continue; // the heading row
        table.rows.append(ListRow(path, r + 1, taken.rows[r][0], taken.rows[r][1]));
    }
    return table;
}

// A function table is a copy of a series table: a few hundred records of about a hundred
// bytes. Anything far larger is not one, and reading it whole would take the memory and
// plan a write for every record.
constexpr qint64 MaxDbfBytes = 4 * 1024 * 1024;

ParameterTable ReadDbf(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        throw KvtError(ExitBadInput, QStringLiteral("%1 does not exist.").arg(path));
    if (info.size() > MaxDbfBytes)
        throw KvtError(ExitBadInput, QStringLiteral("%1 is larger than %2 bytes: it is not a function table.")
                                         .arg(path)
                                         .arg(MaxDbfBytes));
    // The header tells the number of records before any is read.
    QFile file(path);
    // If the open fails or fewer than 8 bytes are there, this check is skipped and LoadFile
    // reports the problem instead.
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray head = file.read(8);
        if (head.size() == 8) {
            // Bytes 4 to 7 form the record count, lowest byte first, so 0x2C 0x01 0x00 0x00 gives
            // 300.
            const quint32 records = quint32(uchar(head[4])) | quint32(uchar(head[5])) << 8
                                    | quint32(uchar(head[6])) << 16 | quint32(uchar(head[7])) << 24;
            if (records > quint32(MaxListRows))
                throw KvtError(ExitBadInput, QStringLiteral("%1 announces %2 records, more than the %3 a function "
                                                            "table can have: it is not a function table.")
                                                 .arg(path)
                                                 .arg(records)
                                                 .arg(MaxListRows));
        }
    }
    // Both kinds of load error become ExitBadInput errors naming the file.
    try {
        return ParameterTable::LoadFile(path);
    } catch (const DataError &e) {
        throw KvtError(ExitBadInput, QStringLiteral("%1 is not a function table: %2").arg(path, QString::fromUtf8(e.what())));
    } catch (const ConversionError &e) {
        throw KvtError(ExitBadInput, QStringLiteral("%1 is not a function table: %2").arg(path, QString::fromUtf8(e.what())));
    }
}

// The series table with the values filled in, written over `path` whole: a kill or a
// failure leaves the file that was there, and nothing beside it.
void WriteDbf(const QString &path, const QString &seriesTablePath, const QList<Entry> &entries)
{
    // Values are keyed by code; a code given twice keeps its last value, since QHash::insert
    // replaces.
    QHash<QString, QString> values;
    for (const Entry &e : entries)
        values.insert(e.code, e.value);
    const QFileInfo series(seriesTablePath);
    try {
        DbfQuery query;
        query.setFolder(series.absolutePath() + QLatin1Char('/'));
        query.setSql(QStringLiteral("select * from ") + series.fileName());
        query.open();
        query.beginSave();
        // Each record is reached by going first and then moving by row. Its code is trimmed and
        // upper-cased before the lookup, and records without an entry keep the series table's
        // values.
        for (int row = 0; row < query.recordCount(); ++row) {
            query.first();
            query.moveBy(row);
            const QString code = query.asText(QStringLiteral("CODE")).trimmed().toUpper();
            const auto value = values.constFind(code);
            if (value == values.constEnd())
                continue;
            query.edit();
            // Both NOWDATA and MODIFY take the value.
            query.setValue(QStringLiteral("NOWDATA"), *value);
            query.setValue(QStringLiteral("MODIFY"), *value);
            query.post();
        }
        // The edited table is saved to the target's absolute path, not over the series table.
        query.commitSave(QFileInfo(path).absoluteFilePath());
    } catch (const DataError &e) {
        throw KvtError(ExitBadInput, QStringLiteral("%1 cannot be written: %2").arg(path, QString::fromUtf8(e.what())));
    }
}

void SaveBytes(const QString &path, const QByteArray &bytes)
{
    // An empty failure text means the bytes replaced the file; any other text is thrown.
    const QString failure = AtomicFile::Replace(path, bytes);
    if (!failure.isEmpty())
        throw KvtError(ExitBadInput, QStringLiteral("%1 cannot be written: %2").arg(path, failure));
}
} // namespace

Kind KindOf(const QString &path)
{
    // The suffix is compared in lower case, so "SET.DBF" counts as a function table.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("dbf"))
        return Kind::Dbf;
    if (suffix == QLatin1String("xls") || suffix == QLatin1String("xlsx"))
        return Kind::Workbook;
    if (suffix == QLatin1String("csv"))
        return Kind::Csv;
    throw KvtError(ExitBadInput, QStringLiteral("%1: a parameter file ends in .dbf (function table), .xls (workbook) "
                                                "or .csv.")
                                     .arg(path));
}

ParameterTable Read(const QString &path, const QString &separator)
{
    switch (KindOf(path)) {
    case Kind::Dbf: return ReadDbf(path);
    case Kind::Workbook: return ReadWorkbook(path, separator);
    case Kind::Csv: return ReadCsv(path, separator);
    }
    return {};
}

void CheckWritable(const QString &path)
{
    const Kind kind = KindOf(path);
    // A .xlsx can be read but not written, and this refuses it before a read-all starts.
    if (kind == Kind::Workbook && QFileInfo(path).suffix().toLower() != QLatin1String("xls"))
        throw KvtError(ExitBadInput, QStringLiteral("%1: workbooks are written as .xls.").arg(path));
    const QString failure = AtomicFile::CanReplace(path);
    if (!failure.isEmpty())
        throw KvtError(ExitBadInput, QStringLiteral("%1 cannot be written: %2").arg(path, failure));
}

void Write(const QString &path, const QString &seriesTablePath, const QList<Entry> &entries,
           const ParameterTable &series, const QString &separator)
{
    switch (KindOf(path)) {
    case Kind::Dbf:
        WriteDbf(path, seriesTablePath, entries);
        return;
    case Kind::Workbook: {
        // Write checks the suffix again itself rather than relying on CheckWritable having run.
        if (QFileInfo(path).suffix().toLower() != QLatin1String("xls"))
            throw KvtError(ExitBadInput, QStringLiteral("%1: workbooks are written as .xls.").arg(path));
        QList<CloneListSheet::Entry> list;
        for (const Entry &e : entries)
            list.append({e.code, e.value});
        try {
            SaveBytes(path, Workbook::BuildXlsFile(CloneListSheet::SheetName, CloneListSheet::Cells(list)));
        } catch (const std::runtime_error &e) {
            throw KvtError(ExitBadInput, QStringLiteral("%1 cannot be written: %2").arg(path, QString::fromUtf8(e.what())));
        }
        return;
    }
    case Kind::Csv: {
        // The name column is only for people: ReadCsv finds the code and value columns by their
        // names and ignores the rest.
        QString text = QStringLiteral("code,name,value\n");
        for (const Entry &e : entries) {
            const ParameterRow *row = series.find(e.code);
            QString value = e.value;
            // The locale separator is turned back into the point that CSV files use.
            value.replace(separator, QStringLiteral("."));
            text += QStringList{e.code, CsvField(row ? row->name : QString()), value}.join(u',') + u'\n';
        }
        SaveBytes(path, text.toUtf8());
        return;
    }
    }
}

} // namespace ValueFiles
