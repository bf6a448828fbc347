#pragma once

// What the benchmark programs share: CPU time and memory of this process, and the settings
// they put into a data folder before the window starts.

#include "dbf/DbfQuery.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <sys/resource.h>

namespace Bench {

// CPU seconds (user and system) of RUSAGE_SELF or RUSAGE_THREAD.
inline double CpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
         + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

inline double ResidentMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

inline void SetComProField(const QString &folder, int record, const QString &field, const QString &value)
{
    DbfQuery q;
    q.setFolder(folder);
    q.setSql(QStringLiteral("select * from com_pro.dbf"));
    q.open();
    q.moveBy(record - 1);
    q.edit();
    q.setValue(field, value);
    q.post();
}

// A data folder inside `programFolder` (where the window looks for one beside itself) with a
// copy of the seed tables and an empty ports folder; returns its path.
inline QString MakeDataFolder(const QString &programFolder, const QString &seedFolder)
{
    const QString dataFolder = programFolder + QStringLiteral("/database1");
    QDir().mkpath(dataFolder + QStringLiteral("/ports"));
    const QDir seed(seedFolder);
    for (const QString &name : seed.entryList(QDir::Files))
        QFile::copy(seed.filePath(name), dataFolder + QLatin1Char('/') + name);
    return dataFolder;
}

// The line the window opens at start: COM1 in ASCII or RTU, the baud rate as its index in
// the protocol dialog's list (7 is 115200), and the reply time-out.
inline void SetLine(const QString &dataFolder, bool rtu, int baudIndex, int timeoutMs)
{
    SetComProField(dataFolder, 1, QStringLiteral("RX310"), QStringLiteral("0"));
    SetComProField(dataFolder, 2, QStringLiteral("RX310"), rtu ? QStringLiteral("1") : QStringLiteral("0"));
    SetComProField(dataFolder, 3, QStringLiteral("RX310"), QString::number(baudIndex));
    SetComProField(dataFolder, 8, QStringLiteral("RX310"), QString::number(timeoutMs));
}

} // namespace Bench
