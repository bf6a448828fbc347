#pragma once

#include "clone/WorkbookReader.h"

#include <QList>
#include <QString>
#include <QStringList>

// The clone list in a workbook: how the list is taken from a worksheet and how it is laid
// out when written, for the clone page and the command line alike.
namespace CloneListSheet {

// The most worksheet rows the list takes, its heading row included.
constexpr int Rows = 1001;
// Rows to read from a worksheet: one more than is taken tells whether it goes on.
constexpr int RowsToRead = Rows + 1;
inline const QString SheetName = QStringLiteral("StringGrid2");
inline const QStringList Titles = {QStringLiteral("Function"), QStringLiteral("Value")};

struct Taken
{
    int filled = 0;   // list rows taken, the heading row included
    bool cut = false; // the worksheet had more filled rows than the list takes
    // The filled rows and, while the list has room, the row after them, which becomes the
    // list's empty last row; `columns` cells a row.
    SheetCells rows;
};

// As many rows as column A has consecutive filled cells from row 1, at most Rows; a value
// written ".5" is read as "0.5".
Taken TakeRows(const Workbook::ReadResult &sheet, int columns);

struct Entry
{
    QString code;
    QString value;
};

// The cells of a list of parameters as the clone page exports it: the titles, one row a
// parameter and the list's empty last row.
SheetCells Cells(const QList<Entry> &entries);

} // namespace CloneListSheet
