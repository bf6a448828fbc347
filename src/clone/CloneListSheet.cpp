/*
 * Converts between worksheet cells and the clone list: TakeRows reads a list from a sheet, and
 * Cells lays one out for writing.
 */
#include "clone/CloneListSheet.h"

namespace CloneListSheet {

Taken TakeRows(const Workbook::ReadResult &sheet, int columns)
{
    Taken taken;
    int filled = 0;
    // Checks up to row index Rows, one past the list, so a filled cell there marks the sheet as
    // cut.
    while (filled <= Rows && !sheet.cell(filled, 0).isEmpty())
        ++filled;
    if (filled > Rows) {
        filled = Rows;
        taken.cut = true;
    }
    taken.filled = filled;
    // Takes the filled rows plus the next one; for example, 3 filled rows give rows 0 to 3, the
    // last of them empty.
    for (int r = 0; r <= filled && r < Rows; ++r) {
        QStringList row;
        for (int c = 0; c < columns; ++c) {
            QString text = sheet.cell(r, c);
            if (text.startsWith(QLatin1Char('.')))
                text.prepend(QLatin1Char('0'));
            row.append(text);
        }
        taken.rows.append(row);
    }
    return taken;
}

SheetCells Cells(const QList<Entry> &entries)
{
    SheetCells cells{Titles};
    for (const Entry &e : entries)
        cells.append({e.code, e.value});
    cells.append({QString(), QString()});
    return cells;
}

} // namespace CloneListSheet
