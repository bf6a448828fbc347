/*
 * Checks that a reply whose handling throws still ends its transaction exactly once. The first
 * case uses an EngineRig in both framings with a ControlWrite handler that throws. The second uses
 * the whole window over a pseudo-terminal, where a parameter read cannot be stored in a read-only
 * table. In both cases the outcome stays one reply on one log line, with no time-out or error
 * counted, and the line becomes free again.
 */
#include "dbf/DbfQuery.h"
#include "ui/window/UiSeam.h"
#include "drive/window/DrivePage.h"
#include "modbus/FrameCodec.h"
#include "modbus/ModbusEngine.h"
#include "modbus/test_engine_fakes.h"
#include "params/window/InputBox.h"
#include "params/window/ParamPage.h"
#include "serial/Comm.h"
#include "support/PtyPair.h"
#include "support/WaitFor.h"
#include "support/WindowOnLine.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <stdexcept>

// A reply handler that fails ends its transaction all the same: the reply stays the one
// outcome on its log line, and the line is free for the next request.
TEST(FailingReplyHandler, TheTransactionEndsOnceInBothFramings)
{
    for (int dataBits : {7, 8}) {
        EngineRig rig(dataBits);
        int failures = 0;
        // Throws on the first reply routed as a control write, which the echo below is.
        rig.engine.hooks.routeHandlers[ReplyRoute::ControlWrite] = [&] {
            ++failures;
            throw std::runtime_error("the handler failed");
        };
        rig.QueueControl(QStringLiteral("010620000001"));
        rig.Tick();
        // The echo of the write comes back in the rig's own framing.
        rig.Receive(rig.Framed(QStringLiteral("010620000001")));
        int thrown = 0;
        // Ten ticks go well past the window, so repeated handling or a late time-out would show.
        for (int tick = 0; tick < 10; ++tick) {
            try {
                rig.Tick();
            } catch (const std::runtime_error &) {
                ++thrown; // what the general error handler shows
            }
        }
        EXPECT_EQ(thrown, 1) << dataBits;
        EXPECT_EQ(failures, 1);
        EXPECT_EQ(rig.state.timeoutCount, 0);
        EXPECT_EQ(rig.state.errorCount, 0);
        EXPECT_FALSE(rig.state.awaitingReply);
        // The reply bytes are consumed despite the throw.
        EXPECT_TRUE(rig.state.rxBuffer.isEmpty());
        EXPECT_EQ(rig.log.LineCount(), 1);
        EXPECT_FALSE(rig.LastLineRed());
        EXPECT_FALSE(rig.LastLine().contains(QLatin1String(ModbusEngine::NoResponseSuffix)));

        rig.QueueControl(QStringLiteral("010620000003"));
        rig.Tick();
        EXPECT_EQ(rig.port.frames.size(), 2) << "the line is free again";
    }
}


// A parameter read whose value cannot be stored (the table is read-only): the error is
// shown once and the read stays answered, not timed out.
TEST(FailingReplyHandler, AReadThatCannotBeStoredIsShownOnceAndNotCountedAsATimeOut)
{
    // Captures the messages the window shows, which are read back through seam->texts() below.
    ScriptedUiSeam *seam = ScriptedUiSeam::Install();
    DecimalSeparator::OverrideForTests(QStringLiteral("."));
    PtyPair pty;
    WindowOnLine window(pty.slavePath, WindowOnLine::Framing::Ascii);
    ASSERT_TRUE(window.started);
    TForm1 &form = *window.form;
    ASSERT_TRUE(form.Comm1->PortOpen()) << form.Comm1->PortOpenError().toStdString();
    const QString table = window.folder.table(QStringLiteral("QX70_L.DBF"));
    // Owner and group get read permission only, so storing the value read fails.
    ASSERT_TRUE(QFile::setPermissions(table, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    form.TabSheet2->DriveSeriesExit(0); // opens the table again, now read-only
    form.show();

    // Runs at the next pass of the event loop, after the click on Edit9 below has started: it
    // presses Button4, then Button3.
    QTimer::singleShot(0, form.InputBox, [&form] {
        QTest::mouseClick(form.InputBox->Button4, Qt::LeftButton); // "read"
        QTest::mouseClick(form.InputBox->Button3, Qt::LeftButton);
    });
    QTest::mouseClick(form.TabSheet1->Edit9, Qt::LeftButton);
    QByteArray received;
    // The parameter read arrives on the pseudo-terminal as this ASCII frame.
    ASSERT_EQ(pty.nextFrame(received).toStdString(), FrameCodec::AsciiFrame(QStringLiteral("0103010D0001")).toStdString());
    pty.send(FrameCodec::AsciiFrame(QStringLiteral("0103020FA0")));

    // Waits up to 3000 ms for the storage error to be shown.
    ASSERT_WAIT_FOR(!seam->shown.isEmpty(), 3000);
    QTest::qWait(500); // many ticks, several reply windows
    // The error is shown once, not again at later ticks.
    ASSERT_EQ(seam->texts().size(), 1) << seam->texts().join('|').toStdString();
    EXPECT_TRUE(seam->texts().first().contains(QLatin1String("is read-only"))) << seam->texts().first().toStdString();
    const CommLog &log = form.commLog;
    ASSERT_EQ(log.LineCount(), 1);
    EXPECT_EQ(log.Line(0).count(QLatin1String(ModbusEngine::ReplySuffix)), 1) << log.Line(0).toStdString();
    EXPECT_FALSE(log.Line(0).contains(QLatin1String(ModbusEngine::NoResponseSuffix))) << log.Line(0).toStdString();
    EXPECT_FALSE(log.IsLineRed(0));
    // The read counts as answered, not timed out: one request in total, with no time-out or error.
    EXPECT_EQ(form.engineState.timeoutCount, 0);
    EXPECT_EQ(form.engineState.errorCount, 0);
    EXPECT_EQ(form.engineState.totalCount, 1);

    // Restores the seam and the decimal separator for the tests that follow.
    form.hide();
    UiSeam::setInstance(nullptr);
    DecimalSeparator::OverrideForTests(QString());
}
