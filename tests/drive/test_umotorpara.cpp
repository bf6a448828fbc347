/*
 * Tests for the motor parameters window. Each test builds a TUmotorPara over a scripted UI seam
 * and drives it through ShowStatus, FormActivate, save1Click or the exit action. It then checks
 * grid cells or the bytes of the saved text file. The seam answers the save dialog from its
 * fileNames list and records message boxes in its shown list. SetUp must therefore install it
 * before any window action, and TearDown clears it so no later test sees it.
 */
#include "ui/window/StringGrid.h"
#include "ui/window/UiSeam.h"
#include "drive/window/UmotorPara.h"

#include <QFile>
#include <QMenuBar>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
class UmotorParaTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        seam = ScriptedUiSeam::Install();
    }
    void TearDown() override { UiSeam::setInstance(nullptr); }

    // Offers exactly one file name to the save dialog, saves through the window's own menu
    // handler, then reads the file back. A missing or unreadable file gives an empty array, which
    // then fails the caller's line checks.
    QByteArray SavedBytes()
    {
        const QString path = dir.filePath("machine_status.txt");
        seam->fileNames = {path};
        window.save1Click();
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir dir;
    TUmotorPara window{nullptr};
    ScriptedUiSeam *seam = nullptr;
};

// The heading row as it is saved: every cell of row 0, all 12 columns, is written after two spaces
// with no other separator.
const char *const HeadingLine = "  Address  Frequency  Output Voltage  Output Current  Current Speed  DC Voltage  "
                                "Current Tmp  Backwater Tmp  Current Humidity  Machine Status  Com Status  Remark";
} // namespace

TEST_F(UmotorParaTest, WindowHasItsGridAndMenu)
{
    EXPECT_EQ(window.windowTitle(), "Motor Parameters Display");
    EXPECT_EQ(window.size(), QSize(1002, 592));
    EXPECT_EQ(window.StringGrid1->ColCount(), 12);
    EXPECT_EQ(window.StringGrid1->RowCount(), 248);
    EXPECT_EQ(window.StringGrid1->columnWidth(11), 116);
    EXPECT_EQ(window.StringGrid1->rowHeight(100), 24);
    EXPECT_EQ(window.save1->text(), "&Save");
    EXPECT_EQ(window.Exit1->text(), "&Exit");
    EXPECT_EQ(window.StringGrid1->Cells(9, 0), "Machine Status");
    EXPECT_EQ(window.StringGrid1->Cells(0, 247), "247");
}

TEST_F(UmotorParaTest, SaveWithNoRepliesWrites248LinesWithCrLf)
{
    const QByteArray saved = SavedBytes();
    QList<QByteArray> lines = saved.split('\n');
    // Splitting on LF leaves an empty last piece only when the file ends with a line break, so
    // this also proves the final row is terminated.
    ASSERT_EQ(lines.takeLast(), QByteArray()) << "the last line ends with CR LF too";
    ASSERT_EQ(lines.size(), 248);
    for (const QByteArray &line : lines)
        ASSERT_TRUE(line.endsWith('\r'));
    EXPECT_EQ(lines[0].chopped(1), HeadingLine);
    // Worked example for an empty row: column 0 holds its address and the 11 empty cells each add
    // two spaces, so "  1" is followed by 11 × 2 = 22 spaces.
    EXPECT_EQ(lines[1].chopped(1), "  1" + QByteArray(22, ' '));
    EXPECT_EQ(lines[247].chopped(1), "  247" + QByteArray(22, ' '));
    // Counting whole CR LF pairs, on top of the per-line checks, shows there is no line break
    // beyond the 248 rows.
    EXPECT_EQ(saved.count("\r\n"), 248);
}

TEST_F(UmotorParaTest, StatusFillsOnlyItsSlavesRow)
{
    StatusScan::StatusReading reading;
    reading.slave = 2;
    reading.frequency = "50.00";
    reading.outputVoltage = "380";
    reading.outputCurrent = "5.95";
    reading.speed = "6000";
    reading.dcVoltage = "540";
    reading.machineStatus = "Forward Start";
    window.StringGrid1->setCells(10, 2, "kept");
    window.ShowStatus(reading);

    const QList<QByteArray> lines = SavedBytes().split('\n');
    // Columns 6–8 are not filled from the reading and column 9 gets the status. The 8 spaces after
    // "540" are therefore three empty cells plus the separator before the status. Column 10 keeps
    // "kept" because ShowStatus leaves it alone, and the empty Remark cell adds the trailing two
    // spaces.
    EXPECT_EQ(lines[2], "  2  50.00  380  5.95  6000  540        Forward Start  kept  \r");
    EXPECT_EQ(lines[1], "  1" + QByteArray(22, ' ') + "\r");
    EXPECT_EQ(lines[3], "  3" + QByteArray(22, ' ') + "\r");

    // A new activation rewrites headings and addresses and keeps the cells.
    window.StringGrid1->setCells(0, 2, "x");
    // Activation writes column 0 back to the row's address but leaves the data columns untouched.
    window.FormActivate();
    EXPECT_EQ(window.StringGrid1->Cells(0, 2), "2");
    EXPECT_EQ(window.StringGrid1->Cells(1, 2), "50.00");
}

TEST_F(UmotorParaTest, CancelWritesNothingAndAFailedWriteSaysWhy)
{
    // An empty list answers the dialog as cancelled: nothing is written and no message is shown.
    seam->fileNames = {};
    window.save1Click();
    EXPECT_TRUE(seam->shown.isEmpty());

    // The folder does not exist, so the file cannot be opened and the save must report it with the
    // path.
    const QString unwritable = dir.filePath("no-such-folder/machine_status.txt");
    seam->fileNames = {unwritable};
    window.save1Click();
    ASSERT_EQ(seam->shown.size(), 1);
    EXPECT_TRUE(seam->shown[0].text.startsWith("The scan results could not be saved to " + unwritable))
        << seam->shown[0].text.toStdString();
}

TEST_F(UmotorParaTest, ExitHidesAndTheWindowComesBackWithItsCells)
{
    window.StringGrid1->setCells(1, 5, "12.00");
    window.ShowCentred();
    EXPECT_TRUE(window.isVisible());
    // Exit only hides the window, so the cell set before showing it survives the second
    // ShowCentred.
    window.Exit1->trigger();
    EXPECT_FALSE(window.isVisible());
    window.ShowCentred();
    EXPECT_EQ(window.StringGrid1->Cells(1, 5), "12.00");
}
