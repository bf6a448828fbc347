#include "app/StringGrid.h"
#include "usercmd/UserCommandGrid.h"
#include "usercmd/UserDefinePage.h"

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
        grid()->setTitles({"Select", "Function", "Data", "Command to Send", "Reply", "Note"});
        for (int r = 1; r <= 3; ++r)
            grid()->setCells(NoteColumn, r, QStringLiteral("row %1").arg(r));
        page.show();
    }

    StringGrid *grid() { return page.StringGrid1; }

    QStringList Notes()
    {
        QStringList notes;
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
    EXPECT_EQ(Notes(), (QStringList{"Note", "row 1", "", "row 2", "row 3"}));
    EXPECT_EQ(grid()->Cells(SelectColumn, 2), QStringLiteral("No"));
    EXPECT_EQ(grid()->Cells(SelectColumn, 0), QStringLiteral("Select"));
}

TEST_F(FreshListTest, DeleteRemovesTheFirstCommandRow)
{
    QTest::mouseClick(page.ustrdel, Qt::LeftButton);
    EXPECT_EQ(Notes(), (QStringList{"Note", "row 2", "row 3", "", ""}));
    EXPECT_EQ(grid()->RowCount(), InitialRowCount - 1);
    EXPECT_EQ(grid()->currentRow(), 1);
}
