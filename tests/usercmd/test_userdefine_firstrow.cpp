/*
 * Checks the user command page as the user first finds it, before any cell has been clicked.
 * Insert and Delete then act on row 1, the first command row below the titles. The last test
 * pastes into an opened cell editor, and only the characters that the cell's key filter lets in
 * remain.
 */
#include "ui/window/StringGrid.h"
#include "modbus/FrameCodec.h"
#include "support/ContextMenuPaste.h"
#include "usercmd/UserCommandGrid.h"
#include "usercmd/window/UserDefinePage.h"

#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace UserCommandGrid;

namespace {
// The user command list as the user finds it: nothing clicked yet.
class FreshListTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Row 0 holds the titles; each command row's note names its row, so moved rows can be told
        // apart.
        grid()->setTitles({"Select", "Function", "Data", "Command to Send", "Reply", "Note"});
        for (int r = 1; r <= 3; ++r)
            grid()->setCells(NoteColumn, r, QStringLiteral("row %1").arg(r));
        page.show();
    }

    StringGrid *grid() { return page.StringGrid1; }

    QStringList Notes()
    {
        QStringList notes;
        // Reads rows 0 to 4: the title, then four rows.
        for (int r = 0; r <= 4; ++r)
            notes << grid()->Cells(NoteColumn, r);
        return notes;
    }

    UserDefinePage page;
};
} // namespace

TEST_F(FreshListTest, InsertPutsTheNewRowBelowTheFirstCommandRow)
{
    QTest::mouseClick(page.ustrinsert, Qt::LeftButton);
    // The new row lands at row 2, below row 1, with Select "No"; the old rows 2 and 3 move down by
    // one.
    EXPECT_EQ(Notes(), (QStringList{"Note", "row 1", "", "row 2", "row 3"}));
    EXPECT_EQ(grid()->Cells(SelectColumn, 2), QStringLiteral("No"));
    EXPECT_EQ(grid()->Cells(SelectColumn, 0), QStringLiteral("Select"));
}

TEST_F(FreshListTest, DeleteRemovesTheFirstCommandRow)
{
    QTest::mouseClick(page.ustrdel, Qt::LeftButton);
    // Row 1 goes, the others move up, one row fewer remains and the current row stays at 1.
    EXPECT_EQ(Notes(), (QStringList{"Note", "row 2", "row 3", "", ""}));
    EXPECT_EQ(grid()->RowCount(), InitialRowCount - 1);
    EXPECT_EQ(grid()->currentRow(), 1);
}

TEST_F(FreshListTest, PasteIntoACellKeepsWhatItsKeysLetIn)
{
    // Fixes the separator as "." so the pasted "." counts as allowed; it is reset at the end.
    DecimalSeparator::OverrideForTests(QStringLiteral("."));
    page.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    const QRect cell = grid()->visualRect(grid()->model()->index(2, FunctionColumn));
    QTest::mouseClick(grid()->viewport(), Qt::LeftButton, {}, cell.center());
    // The first key opens the editor, which then holds "1".
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_1);
    auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(PasteFromContextMenu(editor, QStringLiteral("f1:03.5z")));
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents(); // the list takes the edited text once the key is handled
    // "1" plus the paste "f1:03.5z" keeps "1103.5": "f", ":" and "z" are dropped from the Function
    // cell.
    EXPECT_EQ(grid()->Cells(FunctionColumn, 2), QStringLiteral("1103.5"));
    DecimalSeparator::OverrideForTests(QString());
}
