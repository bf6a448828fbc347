/*
 * Tests the user command page in a shown, active window with "," as the decimal separator. The
 * page's input rules are checked through real clicks and keys: which columns are editable per mode
 * and read/write choice, the Select column's Yes/No toggle and the key filter. Further tests cover
 * the stored field widths, the Select All, New, Insert and Delete buttons, and how the Select
 * column is drawn. typeInto follows a user: a click picks the cell, the first key opens the editor
 * and Enter commits the text. It then returns the cell's text as stored.
 */
#include "ui/window/StringGrid.h"
#include "modbus/FrameCodec.h"
#include "usercmd/window/RadioGroup.h"
#include "usercmd/UserCommandGrid.h"
#include "usercmd/window/UserDefinePage.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace UserCommandGrid;

namespace {
class PageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A separator other than "." shows that the filters use the configured separator; TearDown
        // resets it.
        DecimalSeparator::OverrideForTests(QStringLiteral(","));
        page.resize(1000, 600);
        page.show();
        page.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&page));
        grid()->setTitles({"Select", "Function", "Data", "Command to Send", "Reply", "Note"});
    }
    void TearDown() override { DecimalSeparator::OverrideForTests(QString()); }

    StringGrid *grid() { return page.StringGrid1; }

    void click(int row, int column)
    {
        grid()->scrollToItem(grid()->item(row, column) ? grid()->item(row, column) : nullptr);
        const QRect cell = grid()->visualRect(grid()->model()->index(row, column));
        QTest::mouseClick(grid()->viewport(), Qt::LeftButton, {}, cell.center());
    }

    // Clicks the cell and types into it the way a user does (the first key opens the
    // editor), ending with Enter.
    QString typeInto(int row, int column, const QString &keys)
    {
        click(row, column);
        for (QChar key : keys) {
            // ASCII characters go in as key clicks; others have no key code, so they are sent as
            // text-only events with Key_unknown.
            if (key.unicode() < 0x80)
                QTest::keyClick(QApplication::focusWidget(), char(key.unicode()));
            else
                QTest::sendKeyEvent(QTest::Click, QApplication::focusWidget(), Qt::Key_unknown, QString(key), {});
        }
        // If the grid still has the focus, the cell opened no editor, so no Return is sent.
        if (QApplication::focusWidget() != grid())
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCoreApplication::processEvents();
        return grid()->Cells(column, row);
    }

    QStringList column0() const
    {
        QStringList cells;
        // Starts at row 1 to skip the title row.
        for (int r = 1; r < page.StringGrid1->RowCount(); ++r)
            cells << page.StringGrid1->Cells(0, r);
        return cells;
    }

    UserDefinePage page;
};

QImage cellPicture(StringGrid *grid, int row)
{
    const QRect cell = grid->visualRect(grid->model()->index(row, 0));
    // Grabs only that cell and converts it to ARGB32, so pixels and whole images compare exactly.
    return grid->viewport()->grab(cell).toImage().convertToFormat(QImage::Format_ARGB32);
}
} // namespace

TEST(UserCommandGridRules, EditableColumnsFollowModeAndReadWrite)
{
    // Columns 0..5 editable?      function/read      function/write     command/read       command/write
    const bool expected[4][6] = {{0, 1, 0, 0, 0, 1}, {0, 1, 1, 0, 0, 1}, {0, 0, 0, 1, 1, 1}, {0, 0, 0, 1, 1, 1}};
    for (int mode = 0; mode < 4; ++mode) {
        const bool commandMode = mode >= 2;
        const bool read = mode % 2 == 0;
        for (int column = 0; column < ColumnCount; ++column)
            EXPECT_EQ(CellEditable(commandMode, read, column), expected[mode][column])
                << "mode " << mode << " column " << column;
    }
}

TEST_F(PageTest, ClickSwitchesTypingOnOrOffForTheWholeGrid)
{
    page.RadioGroup1->setItemIndex(1); // Write
    click(3, DataColumn);
    // A click on an editable cell turns typing on for the whole grid; a click on a non-editable
    // one turns it off for all cells.
    EXPECT_NE(grid()->editTriggers(), QAbstractItemView::NoEditTriggers);
    click(3, ReplyColumn);
    EXPECT_EQ(grid()->editTriggers(), QAbstractItemView::NoEditTriggers);
    // The keyboard moves on with the setting of the last click.
    grid()->setCurrentCell(3, FunctionColumn);
    // Moving the current cell without a click keeps the last setting, even though Function is
    // editable in write mode.
    EXPECT_EQ(grid()->editTriggers(), QAbstractItemView::NoEditTriggers);
}

TEST_F(PageTest, ClickOnTheSelectColumnTogglesYesAndNo)
{
    click(2, SelectColumn);
    EXPECT_EQ(grid()->Cells(0, 2), "Yes");
    click(2, SelectColumn);
    EXPECT_EQ(grid()->Cells(0, 2), "No");
    grid()->setCells(0, 4, QStringLiteral("maybe"));
    click(4, SelectColumn);
    // Any text other than "Yes", such as "maybe", becomes "Yes"; the click also leaves typing off.
    EXPECT_EQ(grid()->Cells(0, 4), "Yes");
    EXPECT_EQ(grid()->editTriggers(), QAbstractItemView::NoEditTriggers);
    click(0, SelectColumn);
    // The title row is not toggled.
    EXPECT_EQ(grid()->Cells(0, 0), "Select");
}

TEST_F(PageTest, KeyFilterKeepsHexDigitsAndTheSeparatorOutsideTheNote)
{
    page.UMODE->setItemIndex(1);
    // Command mode: "01a3:F,x9" leaves "013F,9". The ":", the "x" and the lowercase "a" are
    // dropped, while "F" and the "," separator stay.
    EXPECT_EQ(typeInto(1, CommandColumn, "01a3:F,x9"), "013F,9");
    // The note column takes letters, spaces and punctuation as typed.
    EXPECT_EQ(typeInto(2, NoteColumn, "pump 3: ok."), "pump 3: ok.");
}

// The stored list keeps at most the width of each field; typing stops there, and the note
// takes no character the stored list could not give back.
TEST_F(PageTest, TypingStopsAtWhatTheStoredListKeeps)
{
    // Sixty digits are cut at the Function column's stored width.
    EXPECT_EQ(typeInto(1, FunctionColumn, QString(60, u'1')).size(), StoredWidth(FunctionColumn));
    // The euro sign is dropped, while the accented letter and both spaces stay.
    EXPECT_EQ(typeInto(2, NoteColumn, QStringLiteral("5 \u20AC \u00E9")), QStringLiteral("5  \u00E9"));
}

TEST_F(PageTest, CommandModeDisablesReadWriteChoice)
{
    page.UMODE->item(1)->click();
    // Command mode (UMODE item 1) disables the read/write choice; function mode enables it again.
    EXPECT_FALSE(page.RadioGroup1->isEnabled());
    page.UMODE->item(0)->click();
    EXPECT_TRUE(page.RadioGroup1->isEnabled());
}

TEST_F(PageTest, SelectAllMarksAndUnmarksOnlySelectionTexts)
{
    grid()->setRowCount(5);
    grid()->setCells(0, 2, QStringLiteral("No"));
    grid()->setCells(0, 3, QStringLiteral("Yes"));
    grid()->setCells(0, 4, QStringLiteral("x"));
    page.SelectAll->click();
    // The first press turns rows 1 to 3 to "Yes" and leaves "x" alone. The second turns every
    // "Yes" to "No", while "" and "x" stay as they are.
    EXPECT_EQ(column0(), QStringList({"Yes", "Yes", "Yes", "x"}));
    grid()->setCells(0, 1, QString());
    page.SelectAll->click();
    EXPECT_EQ(column0(), QStringList({"", "No", "No", "x"}));
}

TEST_F(PageTest, NewInsertAndDeleteShapeTheList)
{
    grid()->setRowCount(4);
    for (int r = 1; r < 4; ++r)
        grid()->setCells(FunctionColumn, r, QString::number(r));

    page.Ustradd->click();
    // New appends a row whose Select is "No".
    EXPECT_EQ(grid()->RowCount(), 5);
    EXPECT_EQ(grid()->Cells(0, 4), "No");

    grid()->setCurrentCell(1, FunctionColumn);
    // Insert below row 1: the new row 2 is blank with "No", and the old row 2 moves to row 3.
    page.ustrinsert->click();
    EXPECT_EQ(grid()->RowCount(), 6);
    EXPECT_EQ(grid()->Cells(FunctionColumn, 2), "");
    EXPECT_EQ(grid()->Cells(0, 2), "No");
    EXPECT_EQ(grid()->Cells(FunctionColumn, 3), "2");

    // Insert on the last row behaves like New.
    grid()->setCurrentCell(5, FunctionColumn);
    page.ustrinsert->click();
    EXPECT_EQ(grid()->RowCount(), 7);
    EXPECT_EQ(grid()->Cells(0, 6), "No");
    EXPECT_EQ(grid()->Cells(FunctionColumn, 4), "3");

    grid()->setCurrentCell(3, FunctionColumn);
    // Before this, rows 1 to 6 hold "1", "", "2", "3", "", "". Deleting row 3 removes "2", so "3"
    // moves up to row 3 and the current row stays 3.
    page.ustrdel->click();
    EXPECT_EQ(grid()->RowCount(), 6);
    EXPECT_EQ(grid()->Cells(FunctionColumn, 3), "3");
    EXPECT_EQ(grid()->Row(), 3);
}

TEST_F(PageTest, DeletingTheOnlyCommandRowClearsItAndKeepsTheTitles)
{
    grid()->setRowCount(2);
    for (int c = 0; c < ColumnCount; ++c)
        grid()->setCells(c, 1, QStringLiteral("v"));
    grid()->setCurrentCell(1, NoteColumn);
    page.ustrdel->click();
    // The last command row is cleared instead of removed, so two rows remain.
    EXPECT_EQ(grid()->RowCount(), 2);
    for (int c = 0; c < ColumnCount; ++c)
        EXPECT_EQ(grid()->Cells(c, 1), "") << c;
    EXPECT_EQ(grid()->Cells(NoteColumn, 0), "Note");
}

TEST_F(PageTest, SelectColumnShowsCheckBoxPictures)
{
    QPixmap unchecked(13, 13), checked(13, 13);
    unchecked.fill(Qt::red);
    checked.fill(Qt::blue);
    // Solid red and blue pictures let a single pixel tell which picture a cell shows.
    page.setCheckBoxPictures(unchecked, checked);
    grid()->setCells(0, 1, QStringLiteral("Yes"));
    grid()->setCells(0, 2, QStringLiteral("No"));
    // No selection and the current cell away in row 5, so highlight colours do not touch rows 1 to
    // 3.
    grid()->clearSelection();
    grid()->setCurrentCell(5, NoteColumn);

    const QImage yes = cellPicture(grid(), 1);
    const QImage no = cellPicture(grid(), 2);
    const QImage empty = cellPicture(grid(), 3);
    const QPoint centre(yes.width() / 2, yes.height() / 2);
    EXPECT_EQ(QColor(yes.pixel(centre)), QColor(Qt::blue));
    EXPECT_EQ(QColor(no.pixel(centre)), QColor(Qt::red));
    // A "No" cell and an empty one draw the same picture.
    EXPECT_EQ(no, empty) << "anything but Yes is drawn unchecked";
    // Only the picture is drawn: away from it the cell is plain background.
    EXPECT_EQ(QColor(yes.pixel(2, centre.y())), grid()->palette().base().color());
}
