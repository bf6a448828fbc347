#pragma once

class StringGrid;

// Row edits of the user command list on its grid.
namespace UserCommandGrid {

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
