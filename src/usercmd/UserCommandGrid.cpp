#include "usercmd/UserCommandGrid.h"

#include "app/StringGrid.h"

namespace UserCommandGrid {

const char *const Selected = "Yes";
const char *const NotSelected = "No";

bool CellEditable(bool commandMode, bool readChosen, int column)
{
    if (column == SelectColumn)
        return false;
    if (readChosen && column == DataColumn)
        return false;
    if (commandMode)
        return column != FunctionColumn && column != DataColumn;
    return column != CommandColumn && column != ReplyColumn;
}

QString ToggledSelection(const QString &cell)
{
    return QString::fromLatin1(cell == QLatin1String(Selected) ? NotSelected : Selected);
}

bool AcceptsKey(int column, QChar key, const QString &decimalSeparator)
{
    if (column == NoteColumn)
        return true;
    const char16_t c = key.unicode();
    if (c == 8 || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))
        return true;
    return !decimalSeparator.isEmpty() && key == decimalSeparator.at(0);
}

int StoredWidth(int column)
{
    // Widths of the YESORNO, FUNC, DATA, SENDATA, REVDATA and NOTE fields of usercmd.dbf.
    static const int widths[ColumnCount] = {10, 50, 50, 254, 254, 100};
    return column >= 0 && column < ColumnCount ? widths[column] : 0;
}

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
    const int newRow = qBound(1, row + 1, grid.RowCount());
    grid.insertRow(newRow);
    grid.setCells(SelectColumn, newRow, QString::fromLatin1(NotSelected));
    return newRow;
}

void DeleteGridRow(StringGrid &grid, int row)
{
    if (row < 1 || row >= grid.RowCount())
        return;
    const int currentColumn = grid.Col();
    if (grid.RowCount() > 2) {
        grid.removeRow(row);
    } else {
        for (int c = 0; c < grid.ColCount(); ++c)
            grid.setCells(c, row, QString());
    }
    if (row < grid.RowCount())
        grid.setCurrentCell(row, currentColumn);
}

} // namespace UserCommandGrid
