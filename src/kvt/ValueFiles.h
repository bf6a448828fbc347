#pragma once

#include "kvt/ParameterTable.h"

#include <QList>
#include <QString>

// Files holding a parameter set: a function table (.dbf, a copy of a series table with
// the values in NOWDATA), a workbook (.xls as the clone list is exported: "Function" and
// "Value" columns; .xlsx is read too) or a CSV file (code, name, value).
namespace ValueFiles {

enum class Kind { Dbf, Workbook, Csv };

// By the file's extension; throws KvtError (bad input) for any other.
Kind KindOf(const QString &path);

struct Entry
{
    QString code;  // "F113"
    QString value; // with `separator`; empty when the file holds none
};

// The parameter set of a file. A function table comes back whole (its own marks decide
// what write-all writes); the lists of workbooks and CSV files come back as rows with
// code and value only. Values use `separator`. Throws KvtError (bad input) naming the
// file and what is wrong with it.
ParameterTable Read(const QString &path, const QString &separator);

// Throws KvtError (bad input) when `path` names no kind of file Write() writes, or when no
// file can be made in its folder; called before the work whose result it is to hold.
void CheckWritable(const QString &path);

// Writes `entries` as a file of the kind its extension names, replacing it only when
// complete. A function table is a copy of `seriesTable` with NOWDATA and MODIFY of every
// entry filled. Throws KvtError when the file cannot be written.
void Write(const QString &path, const QString &seriesTablePath, const QList<Entry> &entries,
           const ParameterTable &series, const QString &separator);

} // namespace ValueFiles
