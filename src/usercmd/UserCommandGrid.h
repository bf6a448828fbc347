#pragma once

#include <QString>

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

} // namespace UserCommandGrid
