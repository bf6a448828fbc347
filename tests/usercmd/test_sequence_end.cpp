// A user command sequence says on its page where it stands and, when it ends, which end it
// took: its repeat count, a stop condition or STOP.
#include "ui/window/StringGrid.h"
#include "drive/window/DrivePage.h"
#include "modbus/FrameCodec.h"
#include "support/WaitFor.h"
#include "support/WindowOnSimDriveTest.h"
#include "usercmd/window/RadioGroup.h"
#include "usercmd/UserCommandGrid.h"
#include "usercmd/window/UserDefinePage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace simdrive;
using namespace UserCommandGrid;

namespace {
// Runs the real window against the simulated drive on the user-defined page, with slave 1 and
// checksums on. Rows 1 and 2 are selected with parameter code F114, so each pass sends two
// requests.
class SequenceEnd : public WindowOnSimDriveTest
{
protected:
    void SetUp() override
    {
        WindowOnSimDriveTest::SetUp();
        // StartWindow asserts inside itself; without ASSERT_NO_FATAL_FAILURE, SetUp would go on
        // and use a window that never started.
        ASSERT_NO_FATAL_FAILURE(StartWindow());
        ASSERT_TRUE(window->ShowActive(EngineContext::UserDefinePage));
        form->TabSheet1->MachineID->setEditText(QStringLiteral("1"));
        form->UAddChecksum->setChecked(true);
        StringGrid *grid = form->TabSheet3->StringGrid1;
        for (int row : {1, 2}) {
            grid->setCells(SelectColumn, row, QStringLiteral("Yes"));
            grid->setCells(FunctionColumn, row, QStringLiteral("F114"));
        }
    }

    QString note() { return form->TabSheet3->RunNote->text(); }
    // The old count is cleared first and the new one is typed key by key, as a user would type it.
    void repeatTimes(const char *text)
    {
        form->URepeatTimes->clear();
        QTest::keyClicks(form->URepeatTimes, QString::fromLatin1(text));
    }
    void run() { QTest::mouseClick(form->UdefRun, Qt::LeftButton); }
    bool ended() { return !form->engineState.sequenceRunning; }
};
} // namespace

TEST_F(SequenceEnd, TheRepeatCountEndsTheRunAndSaysSo)
{
    repeatTimes("2");
    run();
    EXPECT_EQ(note(), "Sequence running: pass 1 of 2");
    // The second-pass note may last too short a time to be caught between polls, so this wait also
    // accepts an ended run; the next wait then requires the end.
    ASSERT_WAIT_FOR(note() == "Sequence running: pass 2 of 2" || ended(), 10000);
    ASSERT_WAIT_FOR(ended(), 10000);
    EXPECT_EQ(note(), "Sequence finished: the list was sent 2 times, as \"Repeat Times\" asks.");
    // A run that ends by its count raises no message; on failure, the texts the seam was asked to
    // show are printed.
    EXPECT_TRUE(seam->shown.isEmpty()) << seam->texts().join('|').toStdString();
}

TEST_F(SequenceEnd, StopConditionsAndStopEachNameTheirEnd)
{
    // A count of 0 runs until STOP, as the running note shows.
    repeatTimes("0");
    run();
    EXPECT_EQ(note(), "Sequence running: pass 1 (until STOP)");
    // At least three log lines means traffic has gone out before STOP is pressed.
    ASSERT_WAIT_FOR(form->commLog.LineCount() >= 3, 10000);
    QTest::mouseClick(form->UdefStop, Qt::LeftButton);
    ASSERT_WAIT_FOR(ended(), 10000);
    // Only the prefix is checked, because the pass that STOP lands in depends on timing.
    EXPECT_TRUE(note().startsWith("Sequence stopped by STOP in pass ")) << note().toStdString();

    // Nobody answers slave 5: "Time Out" stops the run at its first step.
    form->TabSheet1->MachineID->setEditText(QStringLiteral("5"));
    // The box is clicked as a user would click it, and the assert confirms that the click turned
    // it on.
    QTest::mouseClick(form->UTimeoutCheck, Qt::LeftButton);
    ASSERT_TRUE(form->UTimeoutCheck->isChecked());
    run();
    ASSERT_WAIT_FOR(ended(), 10000);
    EXPECT_EQ(note(), "Sequence stopped at row 1: the step got no reply in time (\"Time Out\" is checked).");

    // The drive refuses an unknown register: "Error Occur" stops the run there.
    QTest::mouseClick(form->UTimeoutCheck, Qt::LeftButton);
    // The click above turned "Time Out" off again, so only "Error Occur" can end this run.
    QTest::mouseClick(form->UErrorCheck, Qt::LeftButton);
    ASSERT_TRUE(form->UErrorCheck->isChecked());
    form->TabSheet1->MachineID->setEditText(QStringLiteral("1"));
    // Row 1 keeps F114 and is answered, so the stop note must name row 2.
    form->TabSheet3->StringGrid1->setCells(FunctionColumn, 2, QStringLiteral("FF99"));
    // Any reply still outstanding from the timed-out run is waited out, so the new run starts on a
    // quiet line.
    ASSERT_WAIT_FOR(!form->engineState.awaitingReply, 5000);
    run();
    ASSERT_WAIT_FOR(ended(), 10000);
    EXPECT_EQ(note(), "Sequence stopped at row 2: the step's reply was not valid (\"Error Occur\" is checked).");
    // The refused request is counted as an error, not only shown in the note.
    EXPECT_GE(form->engineState.errorCount, 1);
}
