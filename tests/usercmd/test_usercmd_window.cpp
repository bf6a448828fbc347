/*
 * Tests the main window around the user command page. One parameterised test runs function-mode
 * writes and then reads against a simulated drive, once with ASCII framing and once with RTU. The
 * other tests use a window on a pseudo-terminal that nobody answers. They cover the toolbar's Run
 * and Stop requests off the page, the repeat field's key filter, and a long list and interval
 * surviving close and restart. Lists are filled with setCells rather than typed, and runs are
 * followed through engineState.sequenceRunning.
 */
#include "ui/window/StringGrid.h"
#include "ui/window/UiSeam.h"
#include "drive/window/DrivePage.h"
#include "modbus/FrameCodec.h"
#include "serial/Comm.h"
#include "support/WaitFor.h"
#include "support/WindowOnPtyTest.h"
#include "support/WindowOnSimDriveTest.h"
#include "usercmd/window/RadioGroup.h"
#include "usercmd/window/TimeInput.h"
#include "usercmd/UserCommandGrid.h"
#include "usercmd/window/UserDefinePage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace simdrive;
using namespace UserCommandGrid;

namespace {
// Windows that send nothing: nobody plays the far end of the line.
using UserDefineWindow = WindowOnPtyTest;

StringGrid *commandList(TForm1 &form)
{
    // Row 0 of this grid holds the titles; commands start at row 1.
    return form.TabSheet3->StringGrid1;
}

void runToTheEnd(TForm1 &form)
{
    form.UdefRun->click();
    // The click starts the sequence at once. Checking the flag first keeps the wait below from
    // passing for a run that never started.
    ASSERT_TRUE(form.engineState.sequenceRunning);
    // A failed ASSERT here only returns from this helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_WAIT_FOR(!form.engineState.sequenceRunning, 10000);
}

class FunctionModeOverTheLine : public WindowOnSimDriveTest, public ::testing::WithParamInterface<WindowOnLine::Framing>
{
};
} // namespace

TEST_P(FunctionModeOverTheLine, WritesAndReadsFillTheReplyCellsWithScaledValues)
{
    ASSERT_NO_FATAL_FAILURE(StartWindow(GetParam()));
    TForm1 &form = *this->form;

    form.PageControl1->setCurrentIndex(EngineContext::UserDefinePage);
    form.TabSheet1->MachineID->setEditText(QStringLiteral("1"));
    form.UAddChecksum->setChecked(true);
    form.URepeatTimes->setText(QStringLiteral("1"));
    UserDefinePage *page = form.TabSheet3;
    StringGrid *grid = commandList(form);
    // Write mode: every row marked Yes sends its Data value to the parameter named in Function.
    page->RadioGroup1->setItemIndex(1); // Write
    grid->setCells(SelectColumn, 1, QStringLiteral("Yes"));
    // With one decimal, 12.5 is stored raw as 125. With two decimals (F118), 45 is shown as 45.00
    // and stored raw as 4500.
    grid->setCells(FunctionColumn, 1, QStringLiteral("F114")); // one decimal
    grid->setCells(DataColumn, 1, QStringLiteral("12.5"));
    grid->setCells(SelectColumn, 2, QStringLiteral("Yes"));
    grid->setCells(FunctionColumn, 2, QStringLiteral("F118")); // two decimals
    grid->setCells(DataColumn, 2, QStringLiteral("45"));

    form.UdefRun->click();
    // While the run lasts, Run, the protocol choice, the repeat field and the grid are all
    // disabled. After the run, Run, the protocol choice and the grid are checked as enabled again.
    EXPECT_FALSE(form.UdefRun->isEnabled());
    EXPECT_FALSE(form.UProtocol->isEnabled());
    EXPECT_FALSE(form.URepeatTimes->isEnabled());
    EXPECT_FALSE(grid->isEnabled());
    ASSERT_WAIT_FOR(!form.engineState.sequenceRunning, 10000);
    EXPECT_TRUE(form.UdefRun->isEnabled());
    EXPECT_TRUE(form.UProtocol->isEnabled());
    EXPECT_TRUE(grid->isEnabled());
    EXPECT_EQ(grid->Cells(DataColumn, 2), "45.00");
    EXPECT_EQ(grid->Cells(ReplyColumn, 1), "12.5");
    EXPECT_EQ(grid->Cells(ReplyColumn, 2), "45.00");
    line->withDrive(1, [](SimDrive &drive) {
        EXPECT_EQ(drive.parameter(QStringLiteral("F114"))->raw, 125);
        EXPECT_EQ(drive.parameter(QStringLiteral("F118"))->raw, 4500);
    });

    // Read mode: row 1 reads F114 back as 12.5 and row 2 now reads F103. Row 1's Reply cell is
    // emptied first, so the value seen is the new reply.
    page->RadioGroup1->setItemIndex(0); // Read
    grid->setCells(FunctionColumn, 2, QStringLiteral("F103"));
    grid->setCells(ReplyColumn, 1, QString());
    ASSERT_NO_FATAL_FAILURE(runToTheEnd(form));
    EXPECT_EQ(grid->Cells(ReplyColumn, 1), "12.5");
    EXPECT_EQ(grid->Cells(ReplyColumn, 2), "7.50");
    EXPECT_EQ(form.engineState.errorCount, 0);
    EXPECT_EQ(form.engineState.timeoutCount, 0);
    EXPECT_TRUE(seam->shown.isEmpty()) << seam->texts().join('|').toStdString();
}

INSTANTIATE_TEST_SUITE_P(AsciiAndRtu, FunctionModeOverTheLine,
                         ::testing::Values(WindowOnLine::Framing::Ascii, WindowOnLine::Framing::Rtu));

TEST_F(UserDefineWindow, ToolbarRunAndStopDriveTheMotorOffTheUserDefinePage)
{
    TForm1 &form = *this->form;
    form.TabSheet1->MachineID->setEditText(QStringLiteral("3"));
    // Page 0 is not the user-define page, so the toolbar buttons below do not start the command
    // list.
    form.PageControl1->setCurrentIndex(0);

    // Run queues a single control request instead of starting the sequence. Stop then replaces the
    // queued text instead of adding a second request.
    form.UdefRun->click();
    EXPECT_FALSE(form.engineState.sequenceRunning);
    EXPECT_TRUE(form.engineState.controlQueued);
    EXPECT_EQ(form.engineState.controlRequest, "030620000008");
    form.UdefStop->click();
    EXPECT_EQ(form.engineState.controlRequest, "030620000003");
    EXPECT_TRUE(form.UdefRun->isEnabled());
}

TEST_F(UserDefineWindow, RepeatTimesTakesDigitsOnly)
{
    TForm1 &form = *this->form;
    form.PageControl1->setCurrentIndex(EngineContext::UserDefinePage);
    form.URepeatTimes->clear();
    // Only digits get in: "1a-2.5" leaves "125".
    QTest::keyClicks(form.URepeatTimes, QStringLiteral("1a-2.5"));
    EXPECT_EQ(form.URepeatTimes->text(), "125");
}

// The whole list comes back after a restart, beyond the grid's first 30 rows and beyond
// the records the shipped table has, together with the interval set in Time Control.
TEST_F(UserDefineWindow, LongListAndIntervalSurviveCloseAndStart)
{
    StringGrid *grid = commandList(*form);
    const int rows = 150;
    grid->setRowCount(rows + 1);
    // The same function both fills the grid and checks the reloaded one, so every cell has one
    // known expected text.
    auto cell = [](int column, int row) -> QString {
        if (row == 75)
            return QString(); // an empty row in the middle stays empty
        switch (column) {
        case SelectColumn: return row % 3 ? QStringLiteral("Yes") : QStringLiteral("No");
        // Two-digit, zero-padded row numbers modulo 100: row 7 gives "F107", row 100 gives "F100"
        // and row 150 gives "F150".
        case FunctionColumn: return QStringLiteral("F1%1").arg(row % 100, 2, 10, QLatin1Char('0'));
        case DataColumn: return QString::number(row) + QStringLiteral(".5");
        // The last row's command and row 1's note take exactly the stored width, so a full-width
        // field must come back whole.
        case CommandColumn: return row == rows ? QString(StoredWidth(CommandColumn), u'A') : QStringLiteral("0103");
        case ReplyColumn: return QString::number(row * 7);
        default: return row == 1 ? QString(StoredWidth(NoteColumn), u'n') : QStringLiteral("note %1").arg(row);
        }
    };
    for (int r = 1; r <= rows; ++r)
        for (int c = 0; c < ColumnCount; ++c)
            grid->setCells(c, r, cell(c, r));

    form->PageControl1->setCurrentIndex(EngineContext::UserDefinePage);
    // The interval button opens the dialog modally and click() does not return until it closes. A
    // zero-delay timer therefore runs inside the dialog's event loop, fills in 250 and presses Ok.
    QTimer::singleShot(0, [] {
        auto *dialog = qobject_cast<TTimeInput *>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->Label1->text(), "Please input the value of package timeinterval");
        dialog->Edit1->setText(QStringLiteral("250"));
        dialog->Button1->click();
    });
    form->UTimeineterval->click();
    EXPECT_EQ(form->engineState.packetIntervalMs, 250);

    // The scripted seam answers the save question with Cancel; the test expects that question and
    // no other message.
    seam->answers = {QMessageBox::Cancel};
    form->close();
    EXPECT_EQ(seam->texts(), QStringList({"Do you want to save changes?"}));

    ASSERT_TRUE(window->Restart());
    TForm1 &restarted = *window->form;
    EXPECT_EQ(restarted.engineState.packetIntervalMs, 250);
    StringGrid *loaded = commandList(restarted);
    // The reloaded grid may hold more rows than were saved; only the first 150 are compared.
    ASSERT_GE(loaded->RowCount(), rows + 1);
    for (int r = 1; r <= rows; ++r)
        for (int c = 0; c < ColumnCount; ++c)
            ASSERT_EQ(loaded->Cells(c, r), cell(c, r)) << "row " << r << " column " << c;
}
