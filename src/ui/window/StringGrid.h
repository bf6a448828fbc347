#pragma once

#include <QTableWidget>

class QLabel;

// A text grid addressed like the program's lists: Cells(column, row), with row 0 the
// title row, so row numbers match the stored ones (the first command row is row 1).
// The title row, and the first column where it is fixed, stay in place while the other
// cells scroll; the current cell is never one of them.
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
    // The width at which every column shows whole beside the vertical scroll bar.
    int WidthShowingEveryColumn() const;
    // The row of the current cell; 0 only in a grid without a row below the title row.
    int Row() const;
    int Col() const;
    void setTitles(const QStringList &titles);
    // Whether cells of the command rows can be edited by typing.
    void setCellsEditable(bool editable);
    // Puts text typed into a cell but not yet confirmed into the cell and closes the
    // editor, so that what reads the cells sees what the user sees.
    void commitOpenEditor();

    // Keeps the first column in place beside the scrolling cells.
    void setFirstColumnFixed(bool fixed);

protected:
    void updateGeometries() override;

private:
    void styleTitleRow();
    void showFixedCells(int firstRow, int lastRow);
    void moveCurrentOutOfFixedCells();

    bool m_firstColumnFixed = false;
    // The title of the first column above the fixed column.
    QLabel *m_corner;
};
