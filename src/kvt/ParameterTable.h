#pragma once

#include "params/WalkRules.h"

#include <QList>
#include <QString>

// One record of a parameter table (a series table or a function table file).
struct ParameterRow
{
    QString code; // "F113"
    QString name;
    QString min;  // limits as stored: a number, "--", or another parameter's code
    QString max;
    QString defaultValue;
    QString nowData; // the value stored by a read or to be written; may be blank
    bool nowDataBlank = true;
    bool nameBlank = false;
    bool writeableBlank = true;
    bool writeable = false;

    // The three characters after "F" that name the register ("113").
    QString codeChars() const { return code.mid(1, 3); }
    bool reserved() const { return WalkRules::IsReserved(name); }
    bool writtenByWriteAll() const
    {
        return WalkRules::RowIsWritten(name, nameBlank, writeableBlank, writeable, min, max);
    }
};

// The parameter table of a drive series, or a function table file, in CODE order.
class ParameterTable
{
public:
    // The table file of the series with this index in the series catalogue.
    static QString SeriesTableName(int seriesIndex);
    // The rows of the series table shown on the parameter page (records with a name).
    // Throws DataError when the table cannot be read.
    static ParameterTable LoadSeries(const QString &dataFolder, int seriesIndex);
    // Every record of a function table file, as an import shows it. Throws DataError.
    static ParameterTable LoadFile(const QString &path);

    const ParameterRow *find(const QString &code) const;

    QString path;
    QList<ParameterRow> rows;
};

