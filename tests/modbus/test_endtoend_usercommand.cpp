/*
 * Sends a user-defined read from the window to simulated drives at slave addresses 1 and 2, once
 * with ASCII and once with RTU framing. The test checks the request and reply on the log line and
 * the engine's counters. A second read, addressed to slave 9, which no drive answers, must end as
 * a time-out on a red line.
 */
#include "drive/window/UserCommandGroup.h"
#include "modbus/CommLog.h"
#include "support/WaitFor.h"
#include "support/WindowOnSimDriveTest.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

namespace {
struct Case
{
    WindowOnLine::Framing framing;
    // Used by the name generator at the end, so each instance is reported as Ascii or Rtu.
    const char *name;
};

class UserCommandOverTheLine : public WindowOnSimDriveTest, public ::testing::WithParamInterface<Case>
{
};

QString lastLogLine(TForm1 &form)
{
    // Returns an empty string while the log has no lines, so the contains() waits below simply
    // keep waiting.
    return form.commLog.LineCount() ? form.commLog.Line(form.commLog.LineCount() - 1) : QString();
}
} // namespace

TEST_P(UserCommandOverTheLine, StatusReadShowsTheDrivesReplyOnTheLogLine)
{
    // 100 is the reply time-out in ms and {1, 2} are the simulated drives' addresses; a fatal
    // failure inside StartWindow stops the test here.
    ASSERT_NO_FATAL_FAILURE(StartWindow(GetParam().framing, 100, {}, {1, 2}));
    TForm1 &form = *this->form;

    UserCommandGroup *group = form.UserCommand;
    group->UdefineMachine->setEditText(QStringLiteral("1"));
    group->RandW->setCurrentIndex(group->RandW->findText(QStringLiteral("Read")));
    group->UdefineAddr->setText(QStringLiteral("1000"));
    // Reads six registers from 1000H at slave 1. In ASCII the bytes 01 03 10 00 00 06 sum to 1AH,
    // giving the LRC E6.
    group->Edit7->setText(QStringLiteral("6"));
    group->UserDefineSendClick();
    // The click only queues the request, and it goes out on a later engine tick, hence the wait
    // that follows.
    ASSERT_TRUE(form.engineState.userCommandQueued);

    ASSERT_WAIT_FOR(lastLogLine(form).contains(QStringLiteral("----- R >")), 3000);
    const QString logLine = lastLogLine(form);
    EXPECT_FALSE(form.commLog.IsLineRed(form.commLog.LineCount() - 1)) << logLine.toStdString();
    if (GetParam().framing == WindowOnLine::Framing::Ascii) {
        EXPECT_TRUE(logLine.contains(QStringLiteral(":010310000006E6/x0D/x0A"))) << logLine.toStdString();
        // A reply byte count of 0CH is 12 bytes, two for each of the six registers.
        EXPECT_TRUE(logLine.contains(QStringLiteral("R >   :01030C"))) << logLine.toStdString();
    } else {
        EXPECT_TRUE(logLine.contains(QStringLiteral("010310000006C108"))) << logLine.toStdString();
        EXPECT_TRUE(logLine.contains(QStringLiteral("R >   01030C"))) << logLine.toStdString();
    }
    EXPECT_EQ(form.engineState.totalCount, 1);
    EXPECT_EQ(form.engineState.errorCount, 0);
    EXPECT_EQ(form.engineState.timeoutCount, 0);
    EXPECT_FALSE(form.engineState.singleCommandPending);

    // A slave that is not on the line leaves the request unanswered.
    group->UdefineMachine->setEditText(QStringLiteral("9"));
    // No drive is set up at address 9, so the window closes without a reply.
    group->UserDefineSendClick();
    ASSERT_WAIT_FOR(lastLogLine(form).contains(QStringLiteral("No response!")), 3000);
    EXPECT_EQ(form.engineState.timeoutCount, 1);
    EXPECT_TRUE(form.commLog.IsLineRed(form.commLog.LineCount() - 1));
}

INSTANTIATE_TEST_SUITE_P(BothFramings, UserCommandOverTheLine,
                         ::testing::Values(Case{WindowOnLine::Framing::Ascii, "Ascii"},
                                           Case{WindowOnLine::Framing::Rtu, "Rtu"}),
                         [](const auto &info) { return std::string(info.param.name); });
