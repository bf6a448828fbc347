/*
 * Checks how drive replies reach the parameter table. A read or write is queued from the dialog,
 * and ParamRig's Tick runs the engine against a simulated drive whose registers the test sets. The
 * tests then inspect the dialog fields and the NOWDATA and MODIFY cells. Cases cover decimals, an
 * unreadable register, a write whose dialog closed before its reply, the first page's
 * common-parameters row, a row holding another parameter, and a table file that cannot be written.
 */
#include "ParamTestRig.h"

#include <gtest/gtest.h>

namespace {
// Here F1xx uses register 0x0100 plus xx in decimal: F103 is 0x0103, F113 is 0x010D and F134 is
// 0x0122.
std::vector<ParamRow> ReplyRows()
{
    return {
        Row("F100", "User password", "0", "9999"),
        Row("F103", "Rated power", "0.00", "650.00"),
        Row("F113", "Target frequency", "F112", "F111"),
        Row("F134", "Transmission wheel radius", "0.001", "1.000"),
    };
}

// Queues a read of the row's parameter from the dialog and lets the drive answer.
void ReadRow(ParamRig &t, int row)
{
    t.SelectCell(row, "MODIFY");
    // The silent select loads the row's parameter without opening the dialog, so the read button
    // can run straight after it.
    t.shared.silentRowSelect = true;
    t.page.SelectParameterRow();
    t.dialog.Button4Click();
    // ASSERT in a void helper returns only from the helper, so the calling test goes on after a
    // failure here.
    ASSERT_GT(t.TickUntilExamined(), 0);
}
} // namespace

TEST(ParamReplies, ReadStoresTheValueWithTheParametersDecimals)
{
    ParamRig t(ReplyRows());
    // 0x01F4 is 500, which appears as "5.00" at F103's two decimals.
    t.drive.registers[0x0103] = 0x01F4;
    t.Tick(); // nothing queued yet
    ReadRow(t, 1);
    EXPECT_EQ(t.drive.requests.last(), "010301030001");
    EXPECT_EQ(t.dialog.UreadFunc->text(), "5.00");
    EXPECT_EQ(t.dialog.InputboxHint->text(), "Hint: Read successfully!");
    EXPECT_EQ(t.Text(1, "NOWDATA"), "5.00");
    EXPECT_EQ(t.Text(1, "MODIFY"), "5.00");
    EXPECT_EQ(t.query.recNo(), 2); // back on the row after the table was re-opened

    // With series 1 the same 500 appears as "50.0".
    t.series = 1;
    ReadRow(t, 1);
    EXPECT_EQ(t.Text(1, "NOWDATA"), "50.0");

    t.series = 0;
    // Zero keeps F134's three decimals: "0.000".
    t.drive.registers[0x0122] = 0; // F134
    ReadRow(t, 3);
    EXPECT_EQ(t.Text(3, "NOWDATA"), "0.000");
}

TEST(ParamReplies, UnreadableParameterStoresNothing)
{
    ParamRig t(ReplyRows());
    t.dialog.UreadFunc->setText("earlier");
    // A reply of 0xFFFF marks the parameter as unreadable: UreadFunc keeps its old text and
    // NOWDATA stays null.
    t.drive.registers[0x0103] = 0xFFFF;
    ReadRow(t, 1);
    EXPECT_EQ(t.dialog.InputboxHint->text(), "Hint: This parameter is not allowed to read!");
    EXPECT_EQ(t.dialog.UreadFunc->text(), "earlier");
    EXPECT_TRUE(t.query.valueAt(1, "NOWDATA").isNull());
    EXPECT_TRUE(t.seam->shown.isEmpty()); // the fault warning belongs to read all
}

TEST(ParamReplies, WriteStoresTheNormalisedValueEvenWhenTheDialogClosedMeanwhile)
{
    ParamRig t(ReplyRows());
    t.SelectCell(1, "MODIFY");
    t.shared.silentRowSelect = true;
    t.page.SelectParameterRow();
    t.dialog.UmodifyFunc->setText("5");
    t.dialog.Button1Click();
    t.Tick(); // sent
    ASSERT_TRUE(t.rig.state.awaitingReply);
    // The dialog is closed while the reply is still pending; the value must be stored all the
    // same.
    t.dialog.Button3Click();
    // The loop stops after ten ticks, so a reply that never arrives fails the checks below instead
    // of hanging the test.
    for (int i = 0; i < 10 && t.rig.state.awaitingReply; ++i)
        t.Tick();
    // 5 at two decimals is 500, word 01F4, written to 0103.
    EXPECT_EQ(t.drive.requests.last(), "0106010301F4");
    EXPECT_EQ(t.Text(1, "NOWDATA"), "5.00");
    EXPECT_EQ(t.Text(1, "MODIFY"), "5.00");
    EXPECT_EQ(t.dialog.InputboxHint->text(), "Hint: Modify successfully!");
}

TEST(ParamReplies, FirstPageRepliesGoToTheCommonParametersRow)
{
    ParamRig t(ReplyRows());
    // On page 0, replies go to commonParamRow rather than to the row the grid stands on.
    t.pageIndex = 0;
    t.shared.commonParamRow = 2; // F113, prepared by the common parameters panel
    t.SelectCell(0, "CODE");     // the grid itself stands on F100
    t.shared.currentParamCode = "113";
    t.shared.currentParamMin = "F112";
    t.shared.currentParamMax = "F111";
    t.dialog.UmodifyFunc->setText("40.00");
    t.dialog.Button1Click();
    ASSERT_GT(t.TickUntilExamined(), 0);
    // The written 40.00 lands in row 2; row 0, where the grid stands, stays null and remains the
    // current record.
    EXPECT_EQ(t.Text(2, "NOWDATA"), "40.00");
    EXPECT_TRUE(t.query.valueAt(0, "NOWDATA").isNull());
    EXPECT_EQ(t.query.recNo(), 1);

    // 0x0FA0 is 4000, which is 40.00 at two decimals.
    t.drive.registers[0x010D] = 0x0FA0; // F113 is register 010D
    t.dialog.Button4Click();
    ASSERT_GT(t.TickUntilExamined(), 0);
    EXPECT_EQ(t.Text(2, "MODIFY"), "40.00");
    EXPECT_TRUE(t.query.valueAt(0, "MODIFY").isNull());

    // Other pages store nothing for a single write.
    t.pageIndex = 3;
    t.dialog.UmodifyFunc->setText("41");
    t.dialog.Button1Click();
    ASSERT_GT(t.TickUntilExamined(), 0);
    // NOWDATA still holds 40.00 from the page-0 write.
    EXPECT_EQ(t.Text(2, "NOWDATA"), "40.00");
}

TEST(ParamReplies, RowOfAnotherParameterIsNotOverwritten)
{
    ParamRig t(ReplyRows());
    t.pageIndex = 0;
    t.shared.commonParamRow = 0; // stale: F100 is not the parameter asked for
    t.shared.currentParamCode = "113";
    t.dialog.Button4Click();
    t.drive.registers[0x010D] = 0x0FA0;
    ASSERT_GT(t.TickUntilExamined(), 0);
    EXPECT_EQ(t.dialog.UreadFunc->text(), "40.00");
    EXPECT_TRUE(t.query.valueAt(0, "NOWDATA").isNull());
    // The value is still shown in the dialog, but the hint names the row and the code it holds
    // instead of storing.
    EXPECT_EQ(t.dialog.InputboxHint->text(),
              "Hint: The value was not stored: table row 1 holds F100, not the parameter asked for.");
}

TEST(ParamReplies, StoringIntoALockedTableReachesTheUserAndKeepsTheValueShown)
{
    ParamRig t(ReplyRows());
    // With the table file read-only and reopened, storing the reply fails. The DataError comes out
    // of TickUntilExamined after UreadFunc already shows 5.00.
    QFile::setPermissions(t.folder.filePath("QX70_L.DBF"), QFileDevice::ReadOwner);
    t.page.reopenTable();
    t.drive.registers[0x0103] = 0x01F4;
    t.SelectCell(1, "MODIFY");
    t.shared.currentParamCode = "103";
    t.dialog.Button4Click();
    t.Tick();
    EXPECT_THROW(t.TickUntilExamined(), DataError);
    EXPECT_EQ(t.dialog.UreadFunc->text(), "5.00");
}
