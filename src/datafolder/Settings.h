#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>

#include "dbf/DbfQuery.h"

// What the three settings tables hold, apart from the widgets that show it.
// Loads and saves walk the tables record by record in the stored layout; a missing
// record or field, or a number that is not a number, raises the table layer's error.
// A load fills the settings it is given as it reads, so when it fails, what the
// records before the failing one hold is already there and the rest is as it was.

// com_pro.dbf: protocol choices (item indexes, -1 for none), scan fields, sequence timing.
struct ComProSettings
{
    int comPortIndex = -1;
    // A device path typed into the port box (not one of the COM items). Kept in its
    // own column of record 1, so files without that column still load.
    QString typedPortPath;
    QString seriesStart;
    QString seriesStop;
    QString arbitraryNum;
    QString storedDecimalSeparator;
    int modbusModeIndex = -1;
    int baudIndex = -1;
    int dataBitIndex = -1;
    int parityIndex = -1;
    int stopBitIndex = -1;
    int packetIntervalMs = 0;
    int replyTimeoutMs = 0;
    bool errorCheck = false;
    bool timeoutCheck = false;
    bool addChecksum = false;
    // Fast polling (end of frame), its turnaround in ms and whether its frame gap is the
    // minimum one, in a column of their own (records 1, 2 and 3), so files without that
    // column still load; blank is off, 0 ms and the recommended gap.
    bool fastPolling = false;
    int turnaroundMs = 0;
    bool minimumFrameGap = false;
};

// The most characters the list of scan addresses keeps in com_pro.dbf.
constexpr int StoredScanListWidth = 254;

// What the shipped com_pro.dbf holds: the settings in force where the user's table could
// not be read.
ComProSettings ShippedComPro();

void LoadComPro(DbfQuery &query, ComProSettings &settings);
// A value that does not fit its field keeps what the field held; everything else is
// stored all the same, and then a DataError names the values that were not.
void SaveComPro(DbfQuery &query, const ComProSettings &settings, const QString &decimalSeparator);

// dspara.dbf: record 1 holds the drive series index k; record k + 2 the slave address
// and the six common parameters of that series.
struct DsparaSettings
{
    int seriesIndex = 0;
    int slaveRecordOffset = 1;
    QString machineId;
};

// A series index whose record is not in the table raises a DataError.
void LoadDspara(DbfQuery &query, DsparaSettings &settings);
// Record 1 is written back with the value it was loaded with (slaveRecordOffset - 1).
void SaveDspara(DbfQuery &query, int slaveRecordOffset, const QString &machineId,
                const QStringList &commonParameters);

// usercmd.dbf: one record per stored row of the user command list.
struct UserCommandRow
{
    int row = 0;
    std::array<QString, 6> cells;
};

// Far more rows than any real list has; a stored row number above it is damage, and
// taking it would make the grid that long.
constexpr int MaxUserCommandRow = 10000;

struct UserCommandList
{
    QList<UserCommandRow> rows;
    // Records naming a row outside 1..MaxUserCommandRow: not taken into `rows`.
    struct Refused
    {
        int record;
        int row;
    };
    QList<Refused> refused;
    // The characters the table can hold, for the list's cells to accept only those.
    DbfCodePage codePage;
};

void LoadUserCommands(DbfQuery &query, UserCommandList &list);
// Writes every row given, the whole table at once; the table grows when the list is longer
// than it. A cell character the table cannot hold is stored as "?" and the cells are
// named in the DataError raised after the list was stored.
void SaveUserCommands(DbfQuery &query, const QList<UserCommandRow> &rows);

// Runs one of the loads above on `table`. Returns an empty text when it succeeds,
// otherwise what went wrong and the record the load stopped at, in words for the user.
// The query is closed either way.
QString LoadSettingsTable(DbfQuery &query, const QString &table, const std::function<void()> &load);

// Reads a stored decimal integer; anything else raises ConversionError.
int StoredInteger(const QString &text);
