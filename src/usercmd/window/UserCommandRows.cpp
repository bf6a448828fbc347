/*
 * Reshapes the command grid a row at a time and never touches row 0, the title row.
 */
#include "usercmd/window/UserCommandRows.h"

#include "ui/window/StringGrid.h"
#include "usercmd/UserCommandGrid.h"

namespace UserCommandGrid {

void SetAllSelected(StringGrid &grid, bool selected)
{
    for (int row = 1; row < grid.RowCount(); ++row) {
        const QString cell = grid.Cells(SelectColumn, row);
        if (selected && (cell.isEmpty() || cell == QLatin1String(NotSelected)))
            grid.setCells(SelectColumn, row, QString::fromLatin1(Selected));
        else if (!selected && cell == QLatin1String(Selected))
            grid.setCells(SelectColumn, row, QString::fromLatin1(NotSelected));
    }
}

int InsertRowAfter(StringGrid &grid, int row)
{
    // Clamped to 1..RowCount: with 30 rows, row 29 or row 40 gives 30 (appended at the end), and
    // row -5 gives 1.
    const int newRow = qBound(1, row + 1, grid.RowCount());
    grid.insertRow(newRow);
    grid.setCells(SelectColumn, newRow, QString::fromLatin1(NotSelected));
    return newRow;
}

void DeleteGridRow(StringGrid &grid, int row)
{
    if (row < 1 || row >= grid.RowCount())
        return;
    // Read before the removal shifts the rows, so the cursor can return to the same column.
    const int currentColumn = grid.Col();
    // More than two rows means another command row remains; with only the title and one row, that
    // row is blanked instead.
    if (grid.RowCount() > 2) {
        grid.removeRow(row);
    } else {
        for (int c = 0; c < grid.ColCount(); ++c)
            grid.setCells(c, row, QString());
    }
    // The cursor moves to the row that took the removed row's place. After the last row is
    // removed, row equals RowCount and the cursor is left alone.
    if (row < grid.RowCount())
        grid.setCurrentCell(row, currentColumn);
}

} // namespace UserCommandGrid
