/*
 * Loads and saves the program's settings tables through one DbfQuery, each function opening its
 * table, walking its records in a fixed order and closing it again. Values are found by record
 * position: com_pro.dbf keeps one setting per record in RX310 across eight records, dspara.dbf
 * keeps a series index in record 1 that selects its slave address record, and usercmd.dbf keeps a
 * count in record 1 with one record per command. LoadSettingsTable wraps a load so that a failure
 * yields a message for the user instead of an exception. The savers store what they can before
 * throwing a DataError that names what they could not.
 */
#include "datafolder/Settings.h"

#include "base/ConversionError.h"
#include "base/DataError.h"
#include "dbf/DbfQuery.h"

namespace {
const QString kComProTable = QStringLiteral("com_pro.dbf");
const QString kDsparaTable = QStringLiteral("dspara.dbf");
const QString kUserCmdTable = QStringLiteral("usercmd.dbf");
const QString kPortPathField = QStringLiteral("PORTPATH");
const QString kFastPollField = QStringLiteral("FASTPOLL");
// Field names of the six user command columns, in the order of UserCommandRow::cells; the titles
// below name the same columns in messages.
const char *const kUserCmdCells[6] = {"YESORNO", "FUNC", "DATA", "SENDATA", "REVDATA", "NOTE"};
const char *const kUserCmdColumnTitles[6] = {"Select", "Function", "Data", "Command to Send", "Reply", "Note"};
const char *const kCommonParameterFields[6] = {"FREQ", "ACC_TIME", "DEC_TIME", "JOG_FREQ", "JOG_ACC", "JOG_DEC"};

// Closing first resets a query left on another table; the query ends positioned on record 1.
void openTable(DbfQuery &query, const QString &statement)
{
    query.close();
    query.setSql(statement);
    query.open();
    query.first();
}

// Goes through StoredInteger, so a blank or non-numeric field throws instead of reading as 0.
int integerField(DbfQuery &query, const char *field)
{
    return StoredInteger(query.asText(QString::fromLatin1(field)));
}

// A table that ends early is damaged; next() would stay on its last record and read
// that again for the settings that follow.
void nextRecord(DbfQuery &query, const QString &table)
{
    query.next();
    if (query.eof())
        throw DataError(QStringLiteral("The table %1 has no record %2.").arg(table).arg(query.recNo() + 1));
}

void nextForEdit(DbfQuery &query)
{
    query.next();
    query.edit();
}
} // namespace

// Returns an empty text when load succeeds; any std::runtime_error is turned into a message.
QString LoadSettingsTable(DbfQuery &query, const QString &table, const std::function<void()> &load)
{
    try {
        load();
        return QString();
    } catch (const std::runtime_error &error) {
        int record = 0;
        if (query.isOpen())
            record = query.eof() ? query.recNo() + 1 : query.recNo();
        query.close();
        const QString loaded = record > 1 ? QStringLiteral("%1 could not be loaded from record %2 on; what the records "
                                                           "before it hold is in use, the shipped settings for the rest.")
                                                .arg(table)
                                                .arg(record)
                                          : QStringLiteral("%1 could not be loaded; the shipped settings are in use.")
                                                .arg(table);
        return QString::fromLocal8Bit(error.what()) + QStringLiteral("\n\n") + loaded
               + QStringLiteral(" The file is left as it is until the program closes, which asks whether to store "
                                "the settings then in use over it; the damaged file is kept beside it.");
    }
}

int StoredInteger(const QString &text)
{
    bool ok = false;
    // Base 10 after trimming: " 12 " gives 12, while "" or "1.5" throws ConversionError carrying
    // the text as given.
    const int value = text.trimmed().toInt(&ok, 10);
    if (!ok)
        throw ConversionError(text);
    return value;
}

void LoadComPro(DbfQuery &query, ComProSettings &s)
{
    openTable(query, QStringLiteral("select * from ") + kComProTable);
    // Record 1 holds the port index, the typed port path, the Series Scan bounds, the Arbitrary
    // Scan list, the decimal separator and the fast polling switch.
    s.comPortIndex = integerField(query, "RX310");
    if (query.hasField(kPortPathField))
        s.typedPortPath = query.asText(kPortPathField).trimmed();
    s.seriesStart = query.asText(QStringLiteral("RX450_T"));
    s.seriesStop = query.asText(QStringLiteral("RX620_W"));
    s.arbitraryNum = query.asText(QStringLiteral("RX620"));
    s.storedDecimalSeparator = query.asText(QStringLiteral("RX880"));
    // FASTPOLL and PORTPATH are optional columns: a table without them leaves those settings as s
    // had them.
    const bool hasFastPoll = query.hasField(kFastPollField);
    if (hasFastPoll)
        s.fastPolling = query.asText(kFastPollField).trimmed() == QLatin1String("1");
    nextRecord(query, kComProTable);
    if (hasFastPoll) {
        const QString turnaround = query.asText(kFastPollField).trimmed();
        // Record 2's FASTPOLL holds the turnaround, and a blank reads as 0.
        s.turnaroundMs = turnaround.isEmpty() ? 0 : StoredInteger(turnaround);
    }
    // Records 2 to 6 hold the five box indexes in this order; after the Modbus mode record the
    // query is on record 3, whose FASTPOLL is the frame gap switch.
    for (int *index : {&s.modbusModeIndex, &s.baudIndex, &s.dataBitIndex, &s.parityIndex, &s.stopBitIndex}) {
        *index = integerField(query, "RX310");
        nextRecord(query, kComProTable);
        if (index == &s.modbusModeIndex && hasFastPoll)
            s.minimumFrameGap = query.asText(kFastPollField).trimmed() == QLatin1String("1");
    }
    s.packetIntervalMs = integerField(query, "RX310");
    nextRecord(query, kComProTable);
    // Record 8 holds the reply time-out and the three check boxes, so the table needs at least
    // eight records; nextRecord throws on a shorter one.
    s.replyTimeoutMs = integerField(query, "RX310");
    s.errorCheck = query.asBoolean(QStringLiteral("RX450_T"));
    s.timeoutCheck = query.asBoolean(QStringLiteral("RX620_W"));
    s.addChecksum = query.asBoolean(QStringLiteral("RX620"));
    query.close();
}

ComProSettings ShippedComPro()
{
    // Fields not set here keep the defaults ComProSettings gives them.
    ComProSettings s;
    s.comPortIndex = 0;
    s.seriesStart = QStringLiteral("1");
    s.seriesStop = QStringLiteral("5");
    s.arbitraryNum = QStringLiteral("1,2,3");
    s.storedDecimalSeparator = QStringLiteral(".");
    s.modbusModeIndex = 0;
    s.baudIndex = 3;
    s.dataBitIndex = 0;
    s.parityIndex = 0;
    s.stopBitIndex = 0;
    s.packetIntervalMs = 100;
    s.replyTimeoutMs = 500;
    s.addChecksum = true;
    return s;
}

void SaveComPro(DbfQuery &query, const ComProSettings &s, const QString &decimalSeparator)
{
    openTable(query, QStringLiteral("select * from ") + kComProTable);
    query.beginSave();
    query.edit();
    // One value that does not fit must not cost the user the others.
    QStringList notStored;
    // A field that cannot take its value is recorded with the setting's name, the record and the
    // field, and the save goes on; the list is thrown after the save is committed.
    const auto put = [&](const QString &field, const QVariant &value, const QString &setting) {
        try {
            query.setValue(field, value);
        } catch (const std::runtime_error &error) {
            notStored << QStringLiteral("%1 (record %2, %3): %4")
                             .arg(setting)
                             .arg(query.recNo())
                             .arg(field, QString::fromLocal8Bit(error.what()));
        }
    };
    const QString rx310 = QStringLiteral("RX310");
    put(rx310, QString::number(s.comPortIndex), QStringLiteral("port"));
    if (query.hasField(kPortPathField))
        put(kPortPathField, s.typedPortPath, QStringLiteral("typed port"));
    else if (!s.typedPortPath.isEmpty())
        notStored << QStringLiteral("typed port (record 1, %1): the table has no such column").arg(kPortPathField);
    put(QStringLiteral("RX450_T"), s.seriesStart, QStringLiteral("first address of the Series Scan"));
    put(QStringLiteral("RX620_W"), s.seriesStop, QStringLiteral("last address of the Series Scan"));
    put(QStringLiteral("RX620"), s.arbitraryNum, QStringLiteral("address list of the Arbitrary Scan"));
    // The separator stored is the one passed in, not s.storedDecimalSeparator.
    put(QStringLiteral("RX880"), decimalSeparator, QStringLiteral("decimal separator"));
    const bool hasFastPoll = query.hasField(kFastPollField);
    if (hasFastPoll)
        put(kFastPollField, s.fastPolling ? QStringLiteral("1") : QStringLiteral("0"), QStringLiteral("fast polling"));
    const QStringList boxes = {"Modbus mode", "baud rate", "data bits", "parity", "stop bits"};
    const int indexes[] = {s.modbusModeIndex, s.baudIndex, s.dataBitIndex, s.parityIndex, s.stopBitIndex};
    // The writes mirror LoadComPro: records 2 to 6 take the box indexes, with the turnaround in
    // record 2 and the frame gap in record 3.
    for (int i = 0; i < 5; ++i) {
        nextForEdit(query);
        put(rx310, QString::number(indexes[i]), boxes[i]);
        if (i == 0 && hasFastPoll)
            put(kFastPollField, QString::number(s.turnaroundMs), QStringLiteral("fast polling turnaround"));
        if (i == 1 && hasFastPoll)
            put(kFastPollField, s.minimumFrameGap ? QStringLiteral("1") : QStringLiteral("0"),
                QStringLiteral("fast polling frame gap"));
    }
    nextForEdit(query);
    put(rx310, QString::number(s.packetIntervalMs), QStringLiteral("packet interval"));
    nextForEdit(query);
    put(rx310, QString::number(s.replyTimeoutMs), QStringLiteral("reply time-out"));
    put(QStringLiteral("RX450_T"), s.errorCheck, QStringLiteral("\"Error Occur\""));
    put(QStringLiteral("RX620_W"), s.timeoutCheck, QStringLiteral("\"Time Out\""));
    put(QStringLiteral("RX620"), s.addChecksum, QStringLiteral("\"Add checksum into command\""));
    query.commitSave();
    query.close();
    if (!notStored.isEmpty())
        throw DataError(QStringLiteral("The other settings were saved in %1, but these could not be and keep the "
                                       "values stored before:\n%2")
                            .arg(kComProTable, notStored.join(QLatin1Char('\n'))));
}

void LoadDspara(DbfQuery &query, DsparaSettings &s)
{
    openTable(query, QStringLiteral("select * from ") + kDsparaTable);
    const int seriesIndex = integerField(query, "SLAVE_ADR");
    // The index picks the record that is later written back; one outside the table
    // would make the save write into record 1 or the wrong series.
    if (seriesIndex < 0 || seriesIndex + 2 > query.recordCount())
        throw DataError(QStringLiteral("Record 1 of %1 holds the drive series index %2, for which the table has no "
                                       "slave address record (it has %3 records).")
                            .arg(kDsparaTable)
                            .arg(seriesIndex)
                            .arg(query.recordCount()));
    s.seriesIndex = seriesIndex;
    s.slaveRecordOffset = s.seriesIndex + 1;
    // moveBy is relative to record 1, so an offset of index + 1 lands on record index + 2.
    query.moveBy(s.slaveRecordOffset);
    s.machineId = query.asText(QStringLiteral("SLAVE_ADR"));
    query.close();
}

void SaveDspara(DbfQuery &query, int slaveRecordOffset, const QString &machineId,
                const QStringList &commonParameters)
{
    openTable(query, QStringLiteral("select * from ") + kDsparaTable);
    query.beginSave();
    query.edit();
    // Record 1 takes back the series index, which is the offset minus 1, as LoadDspara reads it.
    query.setValue(QStringLiteral("SLAVE_ADR"), QString::number(slaveRecordOffset - 1));
    query.moveBy(slaveRecordOffset);
    query.edit();
    query.setValue(QStringLiteral("SLAVE_ADR"), machineId);
    for (int i = 0; i < 6; ++i)
        query.setValue(QString::fromLatin1(kCommonParameterFields[i]), commonParameters.value(i));
    query.commitSave();
    query.close();
}

void LoadUserCommands(DbfQuery &query, UserCommandList &list)
{
    openTable(query, QStringLiteral("select * from ") + kUserCmdTable);
    // The table's code page is kept in list.codePage alongside the rows.
    list.codePage = query.codePage();
    // COUNTNUM in record 1 says how many records hold commands; the loop also stops at the table's
    // end.
    const int count = query.asInteger(QStringLiteral("COUNTNUM"));
    for (int i = 0; i < count && !query.eof(); ++i) {
        UserCommandRow row;
        row.row = query.asInteger(QStringLiteral("VALIDNUM"));
        for (int c = 0; c < 6; ++c)
            row.cells[c] = query.asText(QString::fromLatin1(kUserCmdCells[c]));
        // A row number outside 1 to MaxUserCommandRow is not loaded; its record number and value
        // go to list.refused.
        if (row.row >= 1 && row.row <= MaxUserCommandRow)
            list.rows.append(row);
        else
            list.refused.append({query.recNo(), row.row});
        // Stops on the last record rather than calling next(), which would stay there and read it
        // again.
        if (query.recNo() == query.recordCount())
            break;
        query.next();
    }
    query.close();
}

void SaveUserCommands(DbfQuery &query, const QList<UserCommandRow> &rows)
{
    openTable(query, QStringLiteral("select * from ") + kUserCmdTable + QLatin1Char(' '));
    query.beginSave();
    query.edit();
    // COUNTNUM on record 1 is the only count loading trusts, so records beyond the rows written,
    // left from a longer list, are not read back.
    query.setValue(QStringLiteral("COUNTNUM"), int(rows.size()));
    const DbfCodePage codePage = query.codePage();
    QStringList replaced;
    for (int i = 0; i < rows.size(); ++i) {
        // Row 0 goes into record 1; each later row takes the next existing record or an appended
        // one.
        if (i > 0) {
            if (query.recNo() < query.recordCount())
                nextForEdit(query);
            else
                query.append();
        }
        query.setValue(QStringLiteral("VALIDNUM"), rows.at(i).row);
        for (int c = 0; c < 6; ++c) {
            // A character the table cannot hold (noise in a received reply, say) must not
            // cost the user the list: it is stored as "?" and named.
            QString refused;
            const QString text = codePage.withQuestionMarks(rows.at(i).cells[c], &refused);
            if (!refused.isEmpty()) {
                replaced << QStringLiteral("row %1, %2").arg(rows.at(i).row).arg(QString::fromLatin1(kUserCmdColumnTitles[c]));
            }
            query.setValue(QString::fromLatin1(kUserCmdCells[c]), text);
        }
    }
    query.commitSave();
    query.close();
    // Thrown only after the list is committed, so the user is told of the replaced cells without
    // losing the save.
    if (!replaced.isEmpty())
        throw DataError(QStringLiteral("The user command list was stored, but these cells hold characters that %1 "
                                       "cannot keep (its code page is %2), stored as \"?\": %3.")
                            .arg(kUserCmdTable, codePage.name(), replaced.join(QStringLiteral("; "))));
}
