#pragma once

#include <QString>
#include <QStringList>

// Rules of the walks over a parameter table (read all, write all), shared by the window's
// walks and the command line's.
namespace WalkRules {

// How often one row's request is sent before the walk leaves the row behind: a code the
// drive keeps refusing must not hold the walk for ever.
constexpr int TriesPerRow = 4;

// A reserved code is neither read nor written.
bool IsReserved(const QString &name);

// Whether write all writes a row: a row marked False never, nor a reserved one; a row
// without the mark unless the shipped tables' marks say it cannot be: no name (a hidden
// record) or "--" limits (a read-only parameter).
bool RowIsWritten(const QString &name, bool nameBlank, bool writeableBlank, bool writeable, const QString &min,
                  const QString &max);

// The codes of a walk's result: the first twenty by name, the rest counted.
QString NamedCodes(const QStringList &codes);

} // namespace WalkRules
