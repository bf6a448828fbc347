#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// A drive series this program knows. Its index in KnownDriveSeries() is what the series
// box shows as its item, what dspara.dbf stores and what the decimal-place rules take.
struct DriveSeriesInfo
{
    QString letter;    // "L": how the command line and the simulated drive name it
    QString name;      // "QX70_Below22KW", as the series box shows it
    QString tableFile; // "QX70_L.DBF": its parameter table in the data folder
};

// Every known series, in the order of the series box.
const QList<DriveSeriesInfo> &KnownDriveSeries();

// The names of the known series, in the same order.
QStringList DriveSeriesNames();

// The index of the series a letter names ("L", "h"); empty for any other text.
std::optional<int> DriveSeriesOfLetter(const QString &letter);
