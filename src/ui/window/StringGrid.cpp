/*
 * Builds a text grid whose model row 0 holds the column titles but is hidden, while the horizontal
 * header shows those titles; when the first column is fixed, column 0 is hidden and the vertical
 * header shows each row's first-column text instead. Model signals for changed and inserted data
 * copy texts into the headers through showFixedCells. Inserted and removed rows, the constructor
 * and setFirstColumnFixed call moveCurrentOutOfFixedCells, which keeps the current cell off the
 * title row and the fixed column. A label laid over the headers' corner shows the first column's
 * title and is placed again in each updateGeometries.
 */
#include "ui/window/StringGrid.h"

#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>

namespace {
constexpr int TitleRow = 0;
// Used for both the row height and the horizontal header's height, so the header showing the title
// row looks like one of the rows.
constexpr int RowHeight = 24;

// The headers stand in for the fixed cells: they stay in place, scroll along with the
// other cells, take no clicks and keep the widths and heights the grid gives them.
void MakeFixedCells(QHeaderView *header)
{
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setSectionsClickable(false);
    header->setHighlightSections(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

// Writes a header section's text, reusing its header item when there is one so only the text
// changes.
void SetHeaderText(QTableWidget &grid, Qt::Orientation orientation, int section, const QString &text)
{
    QTableWidgetItem *item =
        orientation == Qt::Horizontal ? grid.horizontalHeaderItem(section) : grid.verticalHeaderItem(section);
    if (item) {
        item->setText(text);
        return;
    }
    // Without an item a header shows the section's number.
    if (orientation == Qt::Horizontal)
        grid.setHorizontalHeaderItem(section, new QTableWidgetItem(text));
    else
        grid.setVerticalHeaderItem(section, new QTableWidgetItem(text));
}
} // namespace

StringGrid::StringGrid(int columns, int rows, QWidget *parent) : QTableWidget(rows, columns, parent)
{
    verticalHeader()->setDefaultSectionSize(RowHeight);
    MakeFixedCells(horizontalHeader());
    MakeFixedCells(verticalHeader());
    horizontalHeader()->setFixedHeight(RowHeight);
    // Shown again only by setFirstColumnFixed(true).
    verticalHeader()->hide();
    // The corner label covers the spot where the corner button would be.
    setCornerButtonEnabled(false);
    m_corner = new QLabel(this);
    m_corner->setAutoFillBackground(true);
    m_corner->setBackgroundRole(QPalette::Button);
    m_corner->setIndent(2);
    m_corner->hide();

    setSelectionMode(QAbstractItemView::ContiguousSelection);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The title row lives in the model, where it is read and stored like any row; the
    // horizontal header shows it.
    setRowHidden(TitleRow, true);

    // A change whose range starts at row 0 rewrites every title; other rows reach the vertical
    // header only while the first column is fixed.
    connect(model(), &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
                showFixedCells(topLeft.row(), bottomRight.row());
            });
    connect(model(), &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &, int first, int last) {
        showFixedCells(first, last);
        moveCurrentOutOfFixedCells();
    });
    // Qt lets the signal connect to a slot that takes none of its arguments.
    connect(model(), &QAbstractItemModel::rowsRemoved, this, &StringGrid::moveCurrentOutOfFixedCells);
    // New columns need header items carrying their titles.
    connect(model(), &QAbstractItemModel::columnsInserted, this, [this] { showFixedCells(TitleRow, TitleRow); });
    styleTitleRow();
    // Applies the same steps a later change would to the rows created by the base constructor.
    showFixedCells(TitleRow, rowCount() - 1);
    moveCurrentOutOfFixedCells();
}

QString StringGrid::Cells(int column, int row) const
{
    // QTableWidget takes the row first; a cell never set reads as an empty string.
    const QTableWidgetItem *cell = item(row, column);
    return cell ? cell->text() : QString();
}

void StringGrid::setCells(int column, int row, const QString &text)
{
    // A column outside the grid or a negative row is ignored; a row past the end grows the grid,
    // e.g. setCells(2, 5, text) on a 3-row grid makes it 6 rows.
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
    // A title cell set through setItem would have default flags, so every title cell is restyled.
    if (row == TitleRow)
        styleTitleRow();
}

void StringGrid::setRowCount(int rows)
{
    // Never fewer than one row, so the title row always exists, even after setRowCount(0).
    QTableWidget::setRowCount(qMax(1, rows));
}

void StringGrid::setColumnWidths(const QList<int> &widths)
{
    for (int c = 0; c < widths.size() && c < columnCount(); ++c)
        setColumnWidth(c, widths.at(c));
    if (!widths.isEmpty())
        verticalHeader()->setFixedWidth(widths.first());
}

int StringGrid::WidthShowingEveryColumn() const
{
    // Frame on both sides plus the vertical scroll bar, which is always on.
    int width = 2 * frameWidth() + verticalScrollBar()->sizeHint().width();
    if (m_firstColumnFixed)
        width += verticalHeader()->minimumWidth();
    for (int c = 0; c < columnCount(); ++c) {
        if (!isColumnHidden(c))
            width += columnWidth(c);
    }
    return width;
}

int StringGrid::Row() const
{
    // currentRow() is -1 when there is no current cell.
    return qMax(0, currentRow());
}

int StringGrid::Col() const
{
    return qMax(0, currentColumn());
}

void StringGrid::setTitles(const QStringList &titles)
{
    for (int c = 0; c < titles.size(); ++c)
        setCells(c, TitleRow, titles.at(c));
}

void StringGrid::setCellsEditable(bool editable)
{
    // Title cells lack ItemIsEditable, so these triggers never open an editor on them.
    setEditTriggers(editable ? QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                                   | QAbstractItemView::AnyKeyPressed
                             : QAbstractItemView::NoEditTriggers);
}

void StringGrid::commitOpenEditor()
{
    if (state() != QAbstractItemView::EditingState)
        return;
    if (QWidget *editor = indexWidget(currentIndex())) {
        commitData(editor);
        // commitData has already written the editor's text into the model; NoHint moves to no
        // other cell.
        closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
}

void StringGrid::setFirstColumnFixed(bool fixed)
{
    m_firstColumnFixed = fixed;
    setColumnHidden(0, fixed);
    verticalHeader()->setVisible(fixed);
    m_corner->setVisible(fixed);
    showFixedCells(TitleRow, rowCount() - 1);
    moveCurrentOutOfFixedCells();
}

void StringGrid::updateGeometries()
{
    QTableWidget::updateGeometries();
    // Inside the frame, as wide as the vertical header and as tall as the horizontal one.
    m_corner->setGeometry(frameWidth(), frameWidth(), verticalHeader()->width(), horizontalHeader()->height());
}

void StringGrid::styleTitleRow()
{
    for (int c = 0; c < columnCount(); ++c) {
        QTableWidgetItem *cell = item(TitleRow, c);
        if (!cell) {
            cell = new QTableWidgetItem;
            setItem(TitleRow, c, cell);
        }
        // Only ItemIsEnabled: title cells can be neither selected nor edited.
        cell->setFlags(Qt::ItemIsEnabled);
    }
}

void StringGrid::showFixedCells(int firstRow, int lastRow)
{
    // Titles and the corner text refresh only for a range starting at the title row.
    if (firstRow == TitleRow) {
        for (int c = 0; c < columnCount(); ++c)
            SetHeaderText(*this, Qt::Horizontal, c, Cells(c, TitleRow));
        m_corner->setText(Cells(0, TitleRow));
    }
    if (!m_firstColumnFixed)
        return;
    // Starts below the title row and stops at the grid's end, whatever lastRow says.
    for (int r = qMax(firstRow, TitleRow + 1); r <= lastRow && r < rowCount(); ++r)
        SetHeaderText(*this, Qt::Vertical, r, Cells(0, r));
}

void StringGrid::moveCurrentOutOfFixedCells()
{
    const int firstRow = TitleRow + 1;
    const int firstColumn = m_firstColumnFixed ? 1 : 0;
    // Without a command row or a column beside the fixed one there is nowhere to move.
    if (rowCount() <= firstRow || columnCount() <= firstColumn)
        return;
    if (currentRow() >= firstRow && currentColumn() >= firstColumn)
        return;
    // Each coordinate is raised only as far as needed: with the first column fixed, (-1, -1)
    // becomes (1, 1) and (3, 0) becomes (3, 1).
    setCurrentCell(qMax(currentRow(), firstRow), qMax(currentColumn(), firstColumn));
}
