/*
 * Wraps a table widget so cells are addressed column first, with row 0 a title row that cannot be
 * selected or edited and is painted in the button colour. setCells grows the grid on demand and
 * styles the title row again whenever row 0 is written. setRowCount never lets the count drop
 * below one, so the title row survives any resize.
 */
#include "app/StringGrid.h"

#include <QHeaderView>

StringGrid::StringGrid(int columns, int rows, QWidget *parent) : QTableWidget(rows, columns, parent)
{
    horizontalHeader()->hide();
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(24);
    setSelectionMode(QAbstractItemView::ContiguousSelection);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    styleTitleRow();
}

QString StringGrid::Cells(int column, int row) const
{
    const QTableWidgetItem *cell = item(row, column);
    return cell ? cell->text() : QString();
}

void StringGrid::setCells(int column, int row, const QString &text)
{
    // Writes to a negative index or past the last column are ignored; only rows grow, e.g. row 12
    // on a 10-row grid makes it 13 rows.
    if (row < 0 || column < 0 || column >= columnCount())
        return;
    if (row >= rowCount())
        setRowCount(row + 1);
    QTableWidgetItem *cell = item(row, column);
    if (!cell) {
        cell = new QTableWidgetItem;
        setItem(row, column, cell);
    }
    cell->setText(text);
    if (row == 0)
        styleTitleRow();
}

void StringGrid::setRowCount(int rows)
{
    QTableWidget::setRowCount(qMax(1, rows));
}

void StringGrid::setColumnWidths(const QList<int> &widths)
{
    for (int c = 0; c < widths.size() && c < columnCount(); ++c)
        setColumnWidth(c, widths.at(c));
}

int StringGrid::Row() const
{
    return qMax(0, currentRow());
}

int StringGrid::Col() const
{
    return qMax(0, currentColumn());
}

void StringGrid::setTitles(const QStringList &titles)
{
    for (int c = 0; c < titles.size(); ++c)
        setCells(c, 0, titles.at(c));
}

void StringGrid::setCellsEditable(bool editable)
{
    setEditTriggers(editable ? QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                                   | QAbstractItemView::AnyKeyPressed
                             : QAbstractItemView::NoEditTriggers);
}

void StringGrid::commitOpenEditor()
{
    if (state() != QAbstractItemView::EditingState)
        return;
    // Only an editor open on the current cell is handled: commitData hands its text to the item
    // before closeEditor discards the editor.
    if (QWidget *editor = indexWidget(currentIndex())) {
        commitData(editor);
        closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
}

void StringGrid::styleTitleRow()
{
    for (int c = 0; c < columnCount(); ++c) {
        QTableWidgetItem *cell = item(0, c);
        if (!cell) {
            cell = new QTableWidgetItem;
            setItem(0, c, cell);
        }
        // Enabled only, so title cells are neither selectable nor editable whatever
        // setCellsEditable chooses.
        cell->setFlags(Qt::ItemIsEnabled);
        cell->setBackground(palette().button());
    }
}
