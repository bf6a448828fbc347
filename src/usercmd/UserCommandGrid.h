#pragma once

#include <QString>

class StringGrid;

// The user command list: its columns and the editing rules of its cells.
namespace UserCommandGrid {

enum Column { SelectColumn = 0, FunctionColumn = 1, DataColumn = 2, CommandColumn = 3, ReplyColumn = 4, NoteColumn = 5 };
constexpr int ColumnCount = 6;
constexpr int InitialRowCount = 30; // the title row and 29 command rows

extern const char *const Selected;    // "Yes": the row takes part in the sequence
extern const char *const NotSelected; // "No"

// Whether a click on a cell of `column` lets the user type into the grid. Function mode
// edits code and value, command mode the request text; a read needs no value; the
// selection column only toggles.
bool CellEditable(bool commandMode, bool readChosen, int column);

// The selection cell after a click: "Yes" becomes "No", anything else "Yes".
QString ToggledSelection(const QString &cell);

// Key filter: the note takes any key; the other columns take backspace, the digits, "A"-"F" and the first character of the decimal separator.
bool AcceptsKey(int column, QChar key, const QString &decimalSeparator);

// The most characters the stored list keeps of a cell of `column`.
int StoredWidth(int column);

// Marks every unselected row (empty or "No") as selected, or every selected row as not
// selected; other texts of the column are left alone.
void SetAllSelected(StringGrid &grid, bool selected);

// Adds one row and places an empty row directly below `row`; the rows below move down.
// A row at or past the end simply stays the new last row. The new row is marked "No".
// Returns the index of the new row.
int InsertRowAfter(StringGrid &grid, int row);

// Removes `row` while another command row remains, otherwise clears it; the title row
// is never removed.
void DeleteGridRow(StringGrid &grid, int row);

} // namespace UserCommandGrid
