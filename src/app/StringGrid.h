#pragma once

#include <QTableWidget>

// A text grid addressed like the program's lists: Cells(column, row), with row 0 the
// title row drawn as a fixed row inside the grid, so row numbers match the stored
// ones (the first command row is row 1).
class StringGrid : public QTableWidget
{
    Q_OBJECT
public:
    StringGrid(int columns, int rows, QWidget *parent = nullptr);

    QString Cells(int column, int row) const;
    void setCells(int column, int row, const QString &text);
    int RowCount() const { return rowCount(); }
    void setRowCount(int rows);
    int ColCount() const { return columnCount(); }
    void setColumnWidths(const QList<int> &widths);
    // The row of the current cell (0 when the title row or nothing is current).
    int Row() const;
    int Col() const;
    void setTitles(const QStringList &titles);
    // Whether cells of the command rows can be edited by typing.
    void setCellsEditable(bool editable);
    // Puts text typed into a cell but not yet confirmed into the cell and closes the
    // editor, so that what reads the cells sees what the user sees.
    void commitOpenEditor();

private:
    void styleTitleRow();
};
