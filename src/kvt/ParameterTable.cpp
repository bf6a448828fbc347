/*
 * Loads a parameter table from a DBF file through DbfQuery into a list of ParameterRow. A series
 * table is chosen by its index in the series catalogue, and a single function table file by its
 * path. Both go through Load, which trims the fields and records which fields are blank.
 */
#include "kvt/ParameterTable.h"

#include "datafolder/SeriesCatalogue.h"
#include "dbf/DbfQuery.h"
#include "params/ParamTables.h"

#include <QFileInfo>

namespace {
ParameterTable Load(const QString &folder, const QString &statement)
{
    DbfQuery query;
    query.setFolder(folder);
    query.setSql(statement);
    query.open();
    ParameterTable table;
    table.path = query.tablePath();
    for (int row = 0; row < query.recordCount(); ++row) {
        ParameterRow r;
        // Codes are trimmed and upper-cased, so " f113" is stored as "F113", which find then
        // matches exactly.
        r.code = query.textAt(row, QStringLiteral("CODE")).trimmed().toUpper();
        r.name = query.textAt(row, QStringLiteral("NAME"));
        // A blank field gives an invalid QVariant, which is kept apart from a field that holds
        // empty text.
        r.nameBlank = !query.valueAt(row, QStringLiteral("NAME")).isValid();
        r.min = query.textAt(row, QStringLiteral("MIN")).trimmed();
        r.max = query.textAt(row, QStringLiteral("MAX")).trimmed();
        r.defaultValue = query.textAt(row, QStringLiteral("DEFAULT")).trimmed();
        r.nowData = query.textAt(row, QStringLiteral("NOWDATA")).trimmed();
        r.nowDataBlank = !query.valueAt(row, QStringLiteral("NOWDATA")).isValid();
        const QVariant writeable = query.valueAt(row, QStringLiteral("WRITEABLE"));
        r.writeableBlank = !writeable.isValid();
        r.writeable = writeable.isValid() && writeable.toBool();
        table.rows.append(r);
    }
    return table;
}
} // namespace

QString ParameterTable::SeriesTableName(int seriesIndex)
{
    // An index outside the catalogue falls back to the first series.
    return KnownDriveSeries().value(seriesIndex, KnownDriveSeries().first()).tableFile;
}

ParameterTable ParameterTable::LoadSeries(const QString &dataFolder, int seriesIndex)
{
    return Load(dataFolder, ParamTableStatement(SeriesTableName(seriesIndex)));
}

ParameterTable ParameterTable::LoadFile(const QString &path)
{
    const QFileInfo file(path);
    RequireTableFileName(path, file.fileName());
    // The statement names only the file, and the folder is given with a trailing slash.
    return Load(file.absolutePath() + QLatin1Char('/'), FunctionTableStatement(file.fileName()));
}

const ParameterRow *ParameterTable::find(const QString &code) const
{
    // This is a linear, case-sensitive search that returns the first matching row, or null when no
    // row matches.
    for (const ParameterRow &row : rows) {
        if (row.code == code)
            return &row;
    }
    return nullptr;
}

