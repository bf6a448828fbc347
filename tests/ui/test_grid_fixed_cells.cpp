#include "ui/window/StringGrid.h"
#include "clone/window/ClonePage.h"
#include "drive/window/UmotorPara.h"
#include "usercmd/window/UserDefinePage.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

namespace {
// What the user sees at `point` of the grid: a cell, or a fixed cell in place above or
// beside the scrolling ones.
QString TextShownAt(StringGrid *grid, QPoint point)
{
    QWidget *shown = grid->childAt(point);
    if (!shown)
        return QString();
    if (auto *label = qobject_cast<QLabel *>(shown))
        return label->text();
    if (auto *header = qobject_cast<QHeaderView *>(shown->parentWidget())) {
        const QPoint inHeader = shown->mapFrom(grid, point);
        const int section = header->logicalIndexAt(header->orientation() == Qt::Horizontal ? inHeader.x() : inHeader.y());
        return header->model()->headerData(section, header->orientation()).toString();
    }
    if (shown == grid->viewport())
        return grid->indexAt(grid->viewport()->mapFrom(grid, point)).data().toString();
    return QString();
}

// Clicks a cell and goes to the far end of the grid with Ctrl+End, as a user scrolls.
void ScrollToTheEnd(StringGrid *grid)
{
    const QRect cell = grid->visualRect(grid->model()->index(2, 1));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier);
    QCoreApplication::processEvents();
    ASSERT_GT(grid->verticalScrollBar()->value(), 0);
}

void ShowActive(QWidget &window)
{
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
}

// A point inside the first visible line of the grid, `x` pixels from its left edge.
QPoint TopLine(StringGrid *grid, int x)
{
    return QPoint(grid->frameWidth() + x, grid->frameWidth() + 12);
}
} // namespace

TEST(GridFixedCells, ScanResultsKeepTheirHeadingsAndAddressesInPlace)
{
    TUmotorPara results(nullptr);
    ShowActive(results);
    StringGrid *grid = results.StringGrid1;
    ScrollToTheEnd(grid);

    EXPECT_EQ(TextShownAt(grid, TopLine(grid, 10)), QStringLiteral("Address"));
    // Scrolled to the end the last heading stands above the last column.
    const int lastColumn = TUmotorPara::ColumnCount - 1;
    const int lastColumnX = grid->viewport()->x() + grid->columnViewportPosition(lastColumn) + 10;
    const QPoint lastHeading(lastColumnX, TopLine(grid, 0).y());
    EXPECT_EQ(TextShownAt(grid, lastHeading), QStringLiteral("Remark"));
    // The address column shows the rows' addresses beside them, down to the last.
    const int bottom = grid->viewport()->geometry().bottom() - 12;
    const QPoint lastAddress(grid->frameWidth() + 10, bottom);
    const QModelIndex lastCell = grid->indexAt(grid->viewport()->mapFrom(grid, QPoint(lastHeading.x(), bottom)));
    EXPECT_EQ(lastCell.row(), TUmotorPara::RowCount - 1);
    EXPECT_EQ(TextShownAt(grid, lastAddress), QString::number(lastCell.row()));
    // The address cells are not cells the user works in.
    QTest::keyClick(grid, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(grid->currentColumn(), 1);
}

TEST(GridFixedCells, ListsKeepTheirTitleRowInPlace)
{
    UserDefinePage commands;
    commands.StringGrid1->setTitles({"Select", "Function", "Data", "Command to Send", "Reply", "Note"});
    commands.resize(900, 300);
    ShowActive(commands);
    ScrollToTheEnd(commands.StringGrid1);
    EXPECT_EQ(TextShownAt(commands.StringGrid1, TopLine(commands.StringGrid1, 10)), QStringLiteral("Select"));
    QTest::keyClick(commands.StringGrid1, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(commands.StringGrid1->currentRow(), 1);

    ClonePage clone;
    clone.StringGrid2->setTitles({"Function", "Value"});
    clone.resize(700, 300);
    ShowActive(clone);
    ScrollToTheEnd(clone.StringGrid2);
    EXPECT_EQ(TextShownAt(clone.StringGrid2, TopLine(clone.StringGrid2, 10)), QStringLiteral("Function"));
    EXPECT_EQ(TextShownAt(clone.StringGrid2, TopLine(clone.StringGrid2, 130)), QStringLiteral("Value"));
}
