// The Bus Monitor window on the main window's line: opened from the Tool menu, started and
// stopped by clicks; while it listens the engine sends nothing and neither does the monitor.

#include "app/window/MainWindow.h"
#include "modbus/ModbusFraming.h"
#include "monitor/window/BusMonitorWindow.h"
#include "serial/Comm.h"
#include "support/WaitUntil.h"
#include "support/WindowOnPtyTest.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

using ModbusFraming::Encode;
using ModbusFraming::Framing;

class BusMonitorWindowTest : public WindowOnPtyTest
{
protected:
    BusMonitorWindow *OpenFromToolMenu()
    {
        QAction *action = nullptr;
        for (QAction *a : form->Tool1->actions()) {
            if (a->text() == QStringLiteral("Bus Monitor"))
                action = a;
        }
        if (!action)
            return nullptr;
        form->Tool1->popup(form->mapToGlobal(QPoint(10, 10)));
        kvtest::WaitUntil([&] { return form->Tool1->isVisible(); }, 2000);
        QTest::mouseClick(form->Tool1, Qt::LeftButton, {}, form->Tool1->actionGeometry(action).center());
        BusMonitorWindow *monitor = nullptr;
        kvtest::WaitUntil([&] { return (monitor = form->findChild<BusMonitorWindow *>()) && monitor->isVisible(); }, 3000);
        return monitor;
    }
};

TEST_F(BusMonitorWindowTest, ListensWhileTheEngineIsPausedAndGivesTheLineBack)
{
    BusMonitorWindow *monitor = OpenFromToolMenu();
    ASSERT_NE(monitor, nullptr);
    EXPECT_EQ(monitor->ModeBox->currentText(), "ASCII") << "the line's framing";

    QTest::mouseClick(monitor->StartButton, Qt::LeftButton);
    ASSERT_TRUE(monitor->Listening());
    EXPECT_FALSE(form->UpcSend->isActive()) << "the scheduler must not run while the monitor listens";
    EXPECT_FALSE(form->Comm1->PortOpen());
    pty.receive(1 << 16, 200); // whatever the engine sent before it let go

    const QList<QByteArray> pdus = {QByteArray::fromHex("010310000006"), QByteArray::fromHex("01030C1388017C02530400021C1901"),
                                    QByteArray::fromHex("020620000001")};
    for (const QByteArray &pdu : pdus)
        pty.send(Encode(Framing::Ascii, pdu));
    // Slave 2 never answers; its request counts as failed once the next frame or the reply
    // time-out ends it.
    ASSERT_TRUE(kvtest::WaitUntil([&] { return monitor->FrameList->count() == 3; }, 5000)) << monitor->FrameList->count();
    EXPECT_TRUE(monitor->FrameList->item(1)->text().contains("50.00 Hz"));
    EXPECT_NE(monitor->FrameList->item(0)->foreground().color(), QColor(Qt::red));
    EXPECT_EQ(monitor->FrameList->item(2)->foreground().color(), QColor(Qt::red));
    EXPECT_TRUE(monitor->FrameList->item(2)->text().endsWith("no reply"));

    monitor->FailuresOnly->click();
    ASSERT_EQ(monitor->FrameList->count(), 1);
    EXPECT_TRUE(monitor->FrameList->item(0)->text().contains("FWD START"));

    EXPECT_TRUE(pty.receive(1, 300).isEmpty()) << "bytes were sent while the monitor listened";
    QTest::mouseClick(monitor->StopButton, Qt::LeftButton);
    EXPECT_FALSE(monitor->Listening());
    EXPECT_TRUE(form->UpcSend->isActive());
    EXPECT_TRUE(form->Comm1->PortOpen()) << "the engine's port is opened again";
    EXPECT_TRUE(monitor->Figures->text().contains("no reply"));
}

} // namespace

namespace {

// The monitor alone on an RTU line: frames written in quick succession are read in batches
// and still split whole; a reply cut short ends when the line falls silent, with nothing more
// coming to push it out.
TEST(BusMonitorWindowRtu, SplitsBatchedReadsAndEndsACutReplyOnSilence)
{
    PtyPair pty;
    MonitoredLine line;
    line.devicePath = [&] { return pty.slavePath; };
    line.settings = [] {
        TDeviceSettings settings;
        settings.BaudRate = 115200;
        settings.ByteSize = TByteSize::_8;
        return settings;
    };
    line.takeLine = [] { return true; };
    line.giveLineBack = [] {};
    BusMonitorWindow monitor(line, FrameMeaning::Drive{});
    monitor.show();
    ASSERT_EQ(monitor.ModeBox->currentText(), "RTU");
    QTest::mouseClick(monitor.StartButton, Qt::LeftButton);
    ASSERT_TRUE(monitor.Listening());

    for (const char *pdu : {"010310000006", "01030C1388017C02530400021C1901", "010620000001", "010620000001"})
        pty.send(Encode(Framing::Rtu, QByteArray::fromHex(pdu)));
    pty.send(Encode(Framing::Rtu, QByteArray::fromHex("020310000006")));
    pty.send(Encode(Framing::Rtu, QByteArray::fromHex("02030C1388017C02530400021C1901")).left(6));
    ASSERT_TRUE(kvtest::WaitUntil([&] { return monitor.FrameList->count() == 6; }, 3000)) << monitor.FrameList->count();
    EXPECT_TRUE(monitor.FrameList->item(1)->text().contains("50.00 Hz"));
    EXPECT_TRUE(monitor.FrameList->item(3)->text().contains("written 2000H = 0001: FWD START"));
    EXPECT_TRUE(monitor.FrameList->item(4)->text().endsWith("bad reply"));
    EXPECT_TRUE(monitor.FrameList->item(5)->text().contains("cut"));
    EXPECT_EQ(monitor.FrameList->item(5)->foreground().color(), QColor(Qt::red));
    EXPECT_TRUE(pty.receive(1, 100).isEmpty()) << "the monitor sent bytes onto the line";
}

} // namespace
