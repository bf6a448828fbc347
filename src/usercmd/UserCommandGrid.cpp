/*
 * Pure rules for the user command grid: which cells a click opens for typing, how the selection
 * cell flips, which keys each column takes and how much of each cell is stored. None of them
 * touches a widget, so the page and its delegate pass in the current mode and column.
 */
#include "usercmd/UserCommandGrid.h"

namespace UserCommandGrid {

const char *const Selected = "Yes";
const char *const NotSelected = "No";

bool CellEditable(bool commandMode, bool readChosen, int column)
{
    if (column == SelectColumn)
        return false;
    // Checked before the mode, so the data column stays locked in either mode while Read is
    // chosen.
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
    // 8 is backspace; only upper-case hex letters pass, so "a" is dropped.
    if (c == 8 || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))
        return true;
    return !decimalSeparator.isEmpty() && key == decimalSeparator.at(0);
}

int StoredWidth(int column)
{
    // Widths of the YESORNO, FUNC, DATA, SENDATA, REVDATA and NOTE fields of usercmd.dbf.
    static const int widths[ColumnCount] = {10, 50, 50, 254, 254, 100};
    // Columns outside 0..5, such as -1 or 6, give 0.
    return column >= 0 && column < ColumnCount ? widths[column] : 0;
}

} // namespace UserCommandGrid
