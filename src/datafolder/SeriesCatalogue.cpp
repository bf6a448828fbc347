/*
 * Holds the two known drive series in one static list built on first use; the helpers return their
 * names in order and find an index by letter, ignoring case, so "h" gives 1 and "X" nothing.
 */
#include "datafolder/SeriesCatalogue.h"

const QList<DriveSeriesInfo> &KnownDriveSeries()
{
    static const QList<DriveSeriesInfo> series{
        {QStringLiteral("L"), QStringLiteral("QX70_Below22KW"), QStringLiteral("QX70_L.DBF")},
        {QStringLiteral("H"), QStringLiteral("QX70_Above30KW"), QStringLiteral("QX70_H.DBF")},
    };
    return series;
}

QStringList DriveSeriesNames()
{
    QStringList names;
    for (const DriveSeriesInfo &series : KnownDriveSeries())
        names << series.name;
    return names;
}

std::optional<int> DriveSeriesOfLetter(const QString &letter)
{
    const QList<DriveSeriesInfo> &known = KnownDriveSeries();
    for (int i = 0; i < known.size(); ++i)
        if (letter.compare(known[i].letter, Qt::CaseInsensitive) == 0)
            return i;
    return std::nullopt;
}
