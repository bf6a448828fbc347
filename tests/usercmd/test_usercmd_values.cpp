// What the user types into the command list, against the simulated drive on a
// pseudo-terminal, with clicks and keys on the real window: texts that must not reach the
// drive as another request, and what the list keeps of values and replies.
#include "modbus/CommLog.h"
#include "modbus/FrameCodec.h"
#include "support/WaitFor.h"
#include "support/WindowOnSimDriveTest.h"
#include "ui/window/StringGrid.h"
#include "usercmd/window/RadioGroup.h"
#include "usercmd/UserCommandGrid.h"
#include "usercmd/window/UserDefinePage.h"
#include "drive/window/DrivePage.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace simdrive;
using namespace UserCommandGrid;

namespace {
struct Framing
{
    WindowOnLine::Framing window;
    const char *name;
};

class CommandListOnTheLine : public WindowOnSimDriveTest, public ::testing::WithParamInterface<Framing>
{
protected:
    void SetUp() override
    {
        WindowOnSimDriveTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(StartWindow(GetParam().window));
        ASSERT_TRUE(window->ShowActive(0, QSize(1900, 800))); // wide enough for the whole tool bar
        QTabBar *tabs = form->PageControl1->tabBar();
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(EngineContext::UserDefinePage).center());
        ASSERT_EQ(form->PageControl1->currentIndex(), EngineContext::UserDefinePage);
        page = form->TabSheet3;
    }
    void TearDown() override
    {
        // Hidden while whole: a field left with the focus checks itself as the window goes.
        if (form)
            form->hide();
        WindowOnSimDriveTest::TearDown();
    }

    StringGrid *grid() { return page->StringGrid1; }

    void ClickCell(int row, int column)
    {
        const QModelIndex index = grid()->model()->index(row, column);
        grid()->scrollTo(index);
        QTest::mouseClick(grid()->viewport(), Qt::LeftButton, {}, grid()->visualRect(index).center());
    }

    // Clicks the cell and types into it as a user does (the first key opens the editor),
    // ending with Enter.
    void TypeInto(int row, int column, const QString &keys)
    {
        ClickCell(row, column);
        for (QChar key : keys)
            QTest::keyClick(QApplication::focusWidget(), char(key.unicode()));
        if (QApplication::focusWidget() != grid())
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCoreApplication::processEvents();
    }

    // A click on a check box's or radio button's indicator.
    static void ClickIndicator(QAbstractButton *button)
    {
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(button->height() / 2, button->height() / 2));
    }
    void ChooseMode(int item) { ClickIndicator(page->UMODE->item(item)); }
    // The tool bar's check box, set with the keyboard as a user tabbing to it does.
    void SetAddChecksum(bool checked)
    {
        if (form->UAddChecksum->isChecked() == checked)
            return;
        form->UAddChecksum->setFocus(Qt::TabFocusReason);
        QTest::keyClick(form->UAddChecksum, Qt::Key_Space);
    }

    // RUN on the toolbar; returns once the run has ended by itself.
    bool RunToTheEnd()
    {
        QTest::mouseClick(form->UdefRun, Qt::LeftButton);
        return QTest::qWaitFor([&] { return !form->engineState.sequenceRunning; }, 10000);
    }

    UserDefinePage *page = nullptr;
};
} // namespace

// One digit too many must not become a shorter, valid request: in RTU the odd digit was
// dropped and a right CRC added, starting drive 1 forward.
TEST_P(CommandListOnTheLine, AnOddNumberOfHexDigitsIsRefusedAndNothingGoesOut)
{
    ChooseMode(1); // command mode
    SetAddChecksum(true);
    ASSERT_TRUE(form->UAddChecksum->isChecked());
    ClickCell(1, SelectColumn);
    ASSERT_EQ(grid()->Cells(SelectColumn, 1), QStringLiteral("Yes"));
    TypeInto(1, CommandColumn, QStringLiteral("0106200000011"));
    ASSERT_EQ(grid()->Cells(CommandColumn, 1), QStringLiteral("0106200000011"));

    ASSERT_TRUE(RunToTheEnd());
    EXPECT_EQ(seam->texts(), QStringList{QStringLiteral(
                                 "Row 1: the \"Command to Send\" 0106200000011 has 13 hex digits, an odd number: every "
                                 "byte takes two, so it would go out as another request. Nothing was sent.")});
    QTest::qWait(200);
    EXPECT_EQ(form->engineState.totalCount, 0);
    EXPECT_EQ(line->requestsHandled(), 0);
    EXPECT_EQ(line->framesRejected(), 0);
    EXPECT_NE(line->withDrive(1, [](SimDrive &d) { return d.lastCommand(); }), CommandForwardStart);
    EXPECT_FALSE(form->engineState.sequenceReplyPending);

    // The even command goes out and starts the drive.
    seam->shown.clear();
    TypeInto(1, CommandColumn, QStringLiteral("010620000001"));
    ASSERT_TRUE(RunToTheEnd());
    EXPECT_TRUE(seam->shown.isEmpty()) << seam->texts().join('|').toStdString();
    EXPECT_EQ(line->withDrive(1, [](SimDrive &d) { return d.lastCommand(); }), CommandForwardStart);
}

// An exception reply's meaning belongs to the log line; the Reply cell, which is stored
// and exported, keeps the reply as it came.
TEST_P(CommandListOnTheLine, AnExceptionNoteStaysOnTheLogLine)
{
    ChooseMode(1);
    SetAddChecksum(true);
    ClickCell(1, SelectColumn);
    TypeInto(1, CommandColumn, QStringLiteral("0106FFFF0001")); // no such register
    ASSERT_TRUE(RunToTheEnd());
    ASSERT_WAIT_FOR(!grid()->Cells(ReplyColumn, 1).isEmpty(), 3000);
    const bool ascii = GetParam().window == WindowOnLine::Framing::Ascii;
    EXPECT_EQ(grid()->Cells(ReplyColumn, 1), ascii ? QStringLiteral(":01860277/x0D/x0A") : QStringLiteral("018602C3A1"));
    const CommLog &log = form->commLog;
    ASSERT_GE(log.LineCount(), 1);
    EXPECT_TRUE(log.Line(log.LineCount() - 1).endsWith(QStringLiteral("  exception 02: illegal data address")))
        << log.Line(log.LineCount() - 1).toStdString();
}

// A value with more decimals than the parameter carries is refused, not cut; a value that
// ends with the separator gets two decimals.
TEST_P(CommandListOnTheLine, FunctionModeRefusesExtraDecimalsAndFillsTwoAfterALoneSeparator)
{
    ChooseMode(0);
    ClickIndicator(page->RadioGroup1->item(1)); // Write
    form->URepeatTimes->setText(QStringLiteral("1"));
    ClickCell(1, SelectColumn);
    TypeInto(1, FunctionColumn, QStringLiteral("F114")); // one decimal
    TypeInto(1, DataColumn, QStringLiteral("7.55"));
    const int before = line->withDrive(1, [](SimDrive &d) { return int(d.parameter(QStringLiteral("F114"))->raw); });
    ASSERT_TRUE(RunToTheEnd());
    EXPECT_EQ(seam->texts(), QStringList{QStringLiteral("Row 1: F114 carries 1 decimal(s); 7.55 has more.")});
    EXPECT_EQ(grid()->Cells(DataColumn, 1), QStringLiteral("7.55"));
    EXPECT_EQ(form->engineState.totalCount, 0);
    EXPECT_EQ(line->withDrive(1, [](SimDrive &d) { return int(d.parameter(QStringLiteral("F114"))->raw); }), before);

    seam->shown.clear();
    TypeInto(1, FunctionColumn, QStringLiteral("F258")); // three decimals
    TypeInto(1, DataColumn, QStringLiteral("5."));
    ASSERT_TRUE(RunToTheEnd());
    EXPECT_TRUE(seam->shown.isEmpty()) << seam->texts().join('|').toStdString();
    EXPECT_EQ(grid()->Cells(DataColumn, 1), QStringLiteral("5.00"));
    ASSERT_WAIT_EQ(grid()->Cells(ReplyColumn, 1), QStringLiteral("5.000"), 3000);
    EXPECT_EQ(line->withDrive(1, [](SimDrive &d) { return int(d.parameter(QStringLiteral("F258"))->raw); }), 5000);
}

// A step still waiting when the user leaves the page is no sequence step any more: in RTU
// without "Add checksum into command" a pending step would send the drive's commands
// without their CRC. The page change also restarts the interval and the reply window.
TEST_P(CommandListOnTheLine, LeavingThePageEndsThePendingStep)
{
    if (GetParam().window != WindowOnLine::Framing::Rtu)
        GTEST_SKIP() << "only RTU sends other requests unframed while a step is pending";
    ChooseMode(1);
    SetAddChecksum(false);
    ASSERT_FALSE(form->UAddChecksum->isChecked());
    ClickCell(1, SelectColumn);
    TypeInto(1, CommandColumn, QStringLiteral("050310000006C08C")); // slave 5: nobody answers
    QTest::mouseClick(form->UdefRun, Qt::LeftButton);
    ASSERT_WAIT_FOR(form->engineState.awaitingReply && form->engineState.sequenceReplyPending, 3000);

    form->engineState.intervalTicks = 7;
    form->engineState.replyTicks = 1;
    QTabBar *tabs = form->PageControl1->tabBar();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(0).center());
    ASSERT_EQ(form->PageControl1->currentIndex(), 0);
    EXPECT_EQ(form->engineState.intervalTicks, 0);
    EXPECT_EQ(form->engineState.replyTicks, 0);
    EXPECT_FALSE(form->engineState.sequenceReplyPending);
    ASSERT_WAIT_FOR(form->engineState.timeoutCount == 1, 3000);

    QTest::mouseClick(form->TabSheet1->UFwdStart, Qt::LeftButton);
    ASSERT_WAIT_EQ(line->withDrive(1, [](SimDrive &d) { return d.lastCommand(); }), CommandForwardStart, 3000);
    EXPECT_EQ(line->framesRejected(), 0);
}

INSTANTIATE_TEST_SUITE_P(AsciiAndRtu, CommandListOnTheLine,
                         ::testing::Values(Framing{WindowOnLine::Framing::Ascii, "Ascii"},
                                           Framing{WindowOnLine::Framing::Rtu, "Rtu"}),
                         [](const ::testing::TestParamInfo<Framing> &info) { return std::string(info.param.name); });
