#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <array>

class DbfQuery;

// What the three settings tables hold, apart from the widgets that show it.
// Loads and saves walk the tables record by record in the stored layout; a missing
// record or field, or a number that is not a number, raises the table layer's error.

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
};

ComProSettings LoadComPro(DbfQuery &query);
void SaveComPro(DbfQuery &query, const ComProSettings &settings, const QString &decimalSeparator);

// dspara.dbf: record 1 holds the drive series index k; record k + 2 the slave address
// and the six common parameters of that series.
struct DsparaSettings
{
    int seriesIndex = 0;
    int slaveRecordOffset = 1;
    QString machineId;
};

DsparaSettings LoadDspara(DbfQuery &query);
// Record 1 is written back with the value it was loaded with (slaveRecordOffset - 1).
void SaveDspara(DbfQuery &query, int slaveRecordOffset, const QString &machineId,
                const QStringList &commonParameters);

// usercmd.dbf: one record per stored row of the user command list.
struct UserCommandRow
{
    int row = 0;
    std::array<QString, 6> cells;
};

QList<UserCommandRow> LoadUserCommands(DbfQuery &query);
// Writes every row given; the table grows when the list is longer than it.
void SaveUserCommands(DbfQuery &query, const QList<UserCommandRow> &rows);

// Reads a stored decimal integer; anything else raises ConversionError.
int StoredInteger(const QString &text);
