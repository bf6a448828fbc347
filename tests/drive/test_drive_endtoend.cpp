// The first page against drives on a pseudo-terminal linked as COM1: a scripted drive
// that answers fixed registers, and the simulated drive.
#include "app/window/Application.h"
#include "dbf/DbfQuery.h"
#include "app/window/MainWindow.h"
#include "ui/window/StringGrid.h"
#include "ui/window/UiSeam.h"
#include "drive/window/ControlCommands.h"
#include "drive/window/DrivePage.h"
#include "drive/window/LampPanel.h"
#include "drive/window/UmotorPara.h"
#include "modbus/FrameCodec.h"
#include "support/PtyPair.h"
#include "support/WaitFor.h"
#include "support/WindowOnSimDriveTest.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSocketNotifier>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include <array>
#include <map>
#include <set>
#include <unistd.h>

namespace {
using Registers = std::array<uint16_t, 6>;

// A line of drives that answer Modbus ASCII with registers the test sets: status reads
// of 1000H..1005H and command writes to 2000H of the slaves in `status`; broadcasts and
// other slaves get no answer. Runs on the test's event loop.
class ScriptedDriveLine
{
public:
    // The notifier fires whenever the master side of the pseudo-terminal has bytes to read, and
    // each firing drains one read through Receive. pty_ is declared before notifier_, so the pair
    // is already open when its master descriptor is used here.
    ScriptedDriveLine()
    {
        notifier_ = std::make_unique<QSocketNotifier>(pty_.master, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Receive(); });
    }
    // The notifier is released first, so it stops watching the master descriptor before the
    // pseudo-terminal pair closes.
    ~ScriptedDriveLine() { notifier_.reset(); }

    // The slave side's device path, which the window opens as its serial port.
    QString path() const { return pty_.slavePath; }

    // Maps a slave address to the six register words it returns for a status read. A slave missing
    // here stays silent, so erasing an entry mid-test makes that drive time out.
    std::map<int, Registers> status;
    // A slave listed here must also be in status to get any reply at all; the corruption is
    // applied in Answer after the reply is framed.
    std::set<int> garbled;  // slaves whose replies carry a wrong checksum
    // Each body is recorded before Answer decides whether to reply, so broadcasts and unknown
    // slaves appear here too. Tests use it to check which addresses and command codes went out.
    QStringList requests; // bodies received, in order

private:
    // Bytes can arrive split across notifications, so they collect in pending_ and each CR LF ends
    // one frame; a read of zero or less leaves the buffer untouched. Only text after the last ':'
    // counts, which drops stray bytes before a frame start, and the last two characters are cut
    // off as the checksum without being checked. Example: ":010310000006" plus two checksum
    // characters is 15 characters from the colon, so mid(1, 12) gives "010310000006". A frame with
    // nothing between the colon and the checksum is ignored.
    void Receive()
    {
        char chunk[512];
        const ssize_t n = ::read(pty_.master, chunk, sizeof chunk);
        if (n <= 0)
            return;
        pending_.append(chunk, n);
        for (qsizetype end = pending_.indexOf("\r\n"); end >= 0; end = pending_.indexOf("\r\n")) {
            const QByteArray frame = pending_.left(end);
            pending_.remove(0, end + 2);
            const qsizetype start = frame.lastIndexOf(':');
            if (start >= 0 && frame.size() - start > 3)
                Answer(QString::fromLatin1(frame.mid(start + 1, frame.size() - start - 3)));
        }
    }

    // Address 0 is never answered, as for a broadcast. Only two requests get replies: the exact
    // six-register read at 1000H, answered with function 03, byte count 0CH and each register as
    // four hex digits; and a function 06 write to 2000H, answered by echoing the request body.
    // Anything else is recorded but left unanswered, which the window sees as a time-out.
    void Answer(const QString &body)
    {
        requests << body;
        const int slave = FrameCodec::HexTextToByte(body.left(2));
        const auto drive = status.find(slave);
        if (slave == 0 || drive == status.end())
            return;
        QString reply;
        if (body.mid(2) == QLatin1String("0310000006")) {
            reply = body.left(2) + QStringLiteral("030C");
            for (uint16_t value : drive->second)
                reply += FrameCodec::HexField(value, 4);
        } else if (body.mid(2, 6) == QLatin1String("062000")) {
            reply = body;
        } else {
            return;
        }
        QByteArray frame = FrameCodec::AsciiFrame(reply);
        // Flips the third character from the end, which before the closing CR LF is the last
        // checksum digit. A '0' becomes '1' and anything else becomes '0', so the digit always
        // changes.
        if (garbled.count(slave))
            frame[frame.size() - 3] = frame[frame.size() - 3] == '0' ? '1' : '0';
        // A short or failed write is reported as a non-fatal test failure, because there is no
        // caller to return an error to.
        if (::write(pty_.master, frame.constData(), size_t(frame.size())) != frame.size())
            ADD_FAILURE() << "the scripted drive could not answer";
    }

    PtyPair pty_;
    QByteArray pending_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

const Registers ForwardAt50Hz = {0x1388, 0x017C, 0x0253, 0x0400, 0x021C, 0x1901};

// Drives the first page through its widgets against a line on COM1, then reads back what the page,
// the lamp panel and the results grid show.
class DriveEndToEndTest : public WindowOnSimDriveTest
{
protected:
    // COM1, ASCII at 38400 baud (20 ms ticks), 60 ms reply windows.
    static WindowOnLine::Options OnCom1(const std::function<void(TempProgramFolder &)> &prepare = {})
    {
        // Both kinds of line use these port settings. If prepare is given, it is handed the
        // program folder before the window starts, which is how stored tables are edited ahead of
        // start-up.
        WindowOnLine::Options options;
        options.baudIndex = 5;
        options.replyTimeoutMs = 60;
        options.comLink = 1;
        options.prepare = prepare;
        return options;
    }

    // The window on the scripted drives' line.
    void StartWindow(const ScriptedDriveLine &line, const std::function<void(TempProgramFolder &)> &prepare = {})
    {
        // A fatal failure while starting returns here before Started looks at a window that may
        // not exist.
        ASSERT_NO_FATAL_FAILURE(StartWindowOn(line.path(), OnCom1(prepare)));
        ASSERT_NO_FATAL_FAILURE(Started());
    }

    // The window on simulated drives at `addresses`.
    void StartWindow(std::vector<int> addresses)
    {
        // The rig carries the same COM1 options as the scripted line, so simulated drives are
        // polled at the same speed and with the same reply window.
        Rig rig;
        rig.window = OnCom1();
        rig.addresses = std::move(addresses);
        ASSERT_NO_FATAL_FAILURE(WindowOnSimDriveTest::StartWindow(std::move(rig)));
        ASSERT_NO_FATAL_FAILURE(Started());
    }

    // Any message the seam recorded during start-up fails the test and prints every text. page is
    // set to the first tab, which the tests drive.
    void Started()
    {
        ASSERT_TRUE(seam->shown.isEmpty()) << seam->texts().join('|').toStdString();
        page = form->TabSheet1;
    }

    // Series mode scans every address from first to last. The assertion prints any seam messages,
    // because a refused start shows its reason there instead of starting the scan.
    void ScanRange(const QString &first, const QString &last)
    {
        page->SeriesType->setChecked(true);
        page->SeriesStart->setText(first);
        page->SeriesStop->setText(last);
        page->UPeriodScan->click();
        ASSERT_TRUE(form->engineState.periodScanRunning) << seam->texts().join('|').toStdString();
    }

    // Returns seven lamps in a fixed order with COM last. Tests compare against seven-element
    // lists, and the first six are the run-state lamps.
    QList<LampColour> LampColours() const
    {
        QList<LampColour> colours;
        for (Lamp lamp : {Lamp::Run, Lamp::Stop, Lamp::Fwd, Lamp::Rev, Lamp::Jog, Lamp::Fault, Lamp::Com})
            colours << form->Lamps->LampColourOf(lamp);
        return colours;
    }

    // Grid rows are indexed by slave address, with row 0 as the header, so Row(3) is slave 3's
    // line. As the expectations show, column 0 holds the address, columns 1 to 5 the readings and
    // column 9 the state text.
    QStringList Row(int slave) const
    {
        QStringList cells;
        for (int c = 0; c < 12; ++c)
            cells << form->UmotorPara->StringGrid1->Cells(c, slave);
        return cells;
    }

    DrivePage *page = nullptr;
};

// One-letter aliases keep the expected lamp lists readable in columns.
constexpr LampColour W = LampColour::White;
constexpr LampColour L = LampColour::Lime;
constexpr LampColour O = LampColour::Olive;
} // namespace

TEST_F(DriveEndToEndTest, StatusOfTheSelectedDriveFillsPanelLampsAndItsRow)
{
    ScriptedDriveLine line;
    line.status[1] = ForwardAt50Hz;
    ASSERT_NO_FATAL_FAILURE(StartWindow(line));
    // The slave address starts at 1, so slave 1 is the selected drive whose readings fill the
    // panel.
    ASSERT_EQ(page->MachineID->currentText(), "1");

    ScanRange("1", "1");
    // Once the state text appears, the first reply has been shown; the other fields come from the
    // same reply.
    ASSERT_WAIT_EQ(page->machinestate->text(), QStringLiteral("Forward Start"), 3000);
    EXPECT_EQ(page->UoutFreq->text(), "50.00");
    EXPECT_EQ(page->UoutVoltage->text(), "380");
    EXPECT_EQ(page->UoutCurrent->text(), "5.95");
    EXPECT_EQ(page->UdcVoltage->text(), "540");
    EXPECT_EQ(page->UoutSpeed->text(), "6000");
    EXPECT_EQ(LampColours(), (QList<LampColour>{L, W, L, W, W, W, W}));
    EXPECT_EQ(Row(1), (QStringList{"1", "50.00", "380", "5.95", "6000", "540", "", "", "", "Forward Start", "", ""}));
    // The first poll is the six-register read at 1000H for slave 1.
    EXPECT_EQ(line.requests.first(), "010310000006");
    // The protocol choice is locked while a scan runs.
    EXPECT_FALSE(form->UProtocol->isEnabled());

    // The same registers from slave 2 while the slave address stays 1: only row 2 changes.
    page->UPeriodScan->click();
    // The second click on the scan button stops the scan and unlocks the protocol choice.
    EXPECT_TRUE(form->UProtocol->isEnabled());
    QTest::qWait(150); // the last poll's window closes
    // Slave 1 changes now but is no longer scanned, so its row must keep the old 50.00. The
    // cleared frequency field shows whether the panel wrongly takes slave 2's readings.
    line.status[2] = ForwardAt50Hz;
    line.status[1] = {0, 0, 0, 0x0400, 0x021C, 0x1900};
    page->UoutFreq->clear();
    const QList<LampColour> lampsBefore = LampColours();
    ScanRange("2", "2");
    ASSERT_WAIT_EQ(Row(2).at(9), QStringLiteral("Forward Start"), 3000);
    EXPECT_EQ(Row(2).mid(1, 5), (QStringList{"50.00", "380", "5.95", "6000", "540"}));
    EXPECT_EQ(Row(1).at(1), "50.00");
    // Rows outside the scanned range keep only their address.
    EXPECT_EQ(Row(3), (QStringList{"3", "", "", "", "", "", "", "", "", "", "", ""}));
    EXPECT_EQ(page->UoutFreq->text(), "");
    EXPECT_EQ(LampColours(), lampsBefore);
    EXPECT_TRUE(seam->shown.isEmpty()) << seam->texts().join('|').toStdString();
}

// The lamps are the selected drive's: another scanned address that does not answer, or
// answers garbled, turns COM ERROR red and leaves the six run-state lamps alone.
TEST_F(DriveEndToEndTest, OtherScannedAddressesFailingLeaveTheSelectedDrivesLamps)
{
    ScriptedDriveLine line;
    line.status[1] = ForwardAt50Hz;
    line.status[2] = {0, 0, 0, 0x0400, 0x021C, 0x1900};
    line.status[3] = ForwardAt50Hz;
    // Slave 3 answers with a bad checksum, and slaves 4 and 5 are absent from status, so they
    // never answer.
    line.garbled = {3};
    ASSERT_NO_FATAL_FAILURE(StartWindow(line));
    ScanRange("1", "5");
    ASSERT_WAIT_EQ(page->machinestate->text(), QStringLiteral("Forward Start"), 3000);
    // These are the six run-state lamps of a drive running forward; the COM lamp is checked
    // separately.
    const QList<LampColour> running = {L, W, L, W, W, W};
    const int timeoutsBefore = form->engineState.timeoutCount;
    const int errorsBefore = form->engineState.errorCount;
    bool comErrorSeen = false;
    QStringList wrong;
    QElapsedTimer clock;
    clock.start();
    // Sampling every 3 ms for 1.5 s catches a brief lamp flicker that a single check at the end
    // would miss. Each bad sample notes the request that was in flight.
    while (clock.elapsed() < 1500) {
        QTest::qWait(3);
        const QList<LampColour> now = LampColours();
        comErrorSeen = comErrorSeen || now.last() == LampColour::Red;
        if (now.mid(0, 6) != running)
            wrong << QStringLiteral("%1 ms: %2").arg(clock.elapsed()).arg(form->engineState.lastRequest);
    }
    EXPECT_GE(form->engineState.timeoutCount, timeoutsBefore + 4); // slaves 4 and 5
    EXPECT_GE(form->engineState.errorCount, errorsBefore + 2);     // slave 3
    EXPECT_TRUE(comErrorSeen);
    EXPECT_TRUE(wrong.isEmpty()) << wrong.join(u'\n').toStdString();
    EXPECT_EQ(page->machinestate->text(), QStringLiteral("Forward Start"));

    // A time-out of the selected drive itself still shows on its lamps.
    line.status.erase(1);
    // With slave 1 gone, its polls time out and its lamps fall to the stopped pattern.
    ASSERT_WAIT_EQ(form->Lamps->LampColourOf(Lamp::Stop), LampColour::Olive, 3000);
    EXPECT_EQ(form->Lamps->LampColourOf(Lamp::Run), LampColour::White);
}

TEST_F(DriveEndToEndTest, ScanPollsItsListInOrderAndSkipsNobody)
{
    ScriptedDriveLine line;
    for (int slave : {1, 3, 4, 20})
        line.status[slave] = ForwardAt50Hz;
    ASSERT_NO_FATAL_FAILURE(StartWindow(line));
    page->ArbitraryType->setChecked(true);
    // The trailing comma is accepted and trimmed once the scan starts.
    page->ArbitraryNum->setText("1,3,4,20,");
    page->UPeriodScan->click();
    EXPECT_EQ(page->ArbitraryNum->text(), "1,3,4,20");
    ASSERT_WAIT_FOR(line.requests.size() >= 6, 5000);
    // Address 20 goes out as hex 14. After it the list starts over at 1, so no address is skipped
    // or repeated.
    EXPECT_EQ(line.requests.mid(0, 6), (QStringList{"010310000006", "030310000006", "040310000006",
                                                     "140310000006", "010310000006", "030310000006"}));
    EXPECT_EQ(form->engineState.timeoutCount, 0);
}

TEST_F(DriveEndToEndTest, CommandsAndTheirReplyLamps)
{
    ScriptedDriveLine line;
    line.status[5] = ForwardAt50Hz;
    ASSERT_NO_FATAL_FAILURE(StartWindow(line));
    // Commands go to the address typed here, slave 5.
    page->MachineID->setEditText("5");

    // The lamps are preset to a running, faulted look, so the reset's reply visibly clears them.
    form->Lamps->SetLampColour(Lamp::Run, LampColour::Lime);
    form->Lamps->SetLampColour(Lamp::Fault, LampColour::Red);
    page->UReset->click();
    // With no scan running, the command's echo sets the lamps: the reset, 0009 written to 2000H,
    // leaves only Stop lit olive.
    ASSERT_WAIT_EQ(form->Lamps->LampColourOf(Lamp::Stop), LampColour::Olive, 3000);
    EXPECT_EQ(line.requests.last(), "050620000009");
    EXPECT_EQ(LampColours(), (QList<LampColour>{W, O, W, W, W, W, W}));

    // Pressing jog sends 0005 and releasing sends 0006. Each echo switches the lamps between
    // jogging forward and stopped.
    QTest::mousePress(page->UFwdJog, Qt::LeftButton);
    ASSERT_WAIT_EQ(form->Lamps->LampColourOf(Lamp::Jog), LampColour::Lime, 3000);
    EXPECT_EQ(line.requests.last(), "050620000005");
    EXPECT_EQ(LampColours(), (QList<LampColour>{L, W, L, W, L, W, W}));
    QTest::mouseRelease(page->UFwdJog, Qt::LeftButton);
    ASSERT_WAIT_EQ(form->Lamps->LampColourOf(Lamp::Jog), LampColour::White, 3000);
    EXPECT_EQ(line.requests.last(), "050620000006");
    EXPECT_EQ(LampColours(), (QList<LampColour>{W, O, W, W, W, W, W}));
    EXPECT_EQ(form->engineState.errorCount + form->engineState.timeoutCount, 0);
}

TEST_F(DriveEndToEndTest, CommandDuringTheScanGoesOutButLeavesTheLampsToTheScan)
{
    ScriptedDriveLine line;
    line.status[1] = {0, 0, 0, 0x0400, 0x021C, 0x1900}; // stopped
    ASSERT_NO_FATAL_FAILURE(StartWindow(line));
    ScanRange("1", "1");
    ASSERT_WAIT_EQ(page->machinestate->text(), QStringLiteral("Stop"), 3000);
    page->UFwdStart->click();
    // The forward start write, 0001 to 2000H, reaches the drive.
    ASSERT_WAIT_FOR(line.requests.contains("010620000001"), 3000);
    // Let the command's reply and a few more status replies through: still the stopped drive.
    const int polls = int(line.requests.size());
    // Two further requests mean the window has moved past the command's exchange. The lamps still
    // show stop, because this drive keeps reporting stopped in every status reply.
    ASSERT_WAIT_FOR(line.requests.size() >= polls + 2, 3000);
    EXPECT_EQ(LampColours(), (QList<LampColour>{W, O, W, W, W, W, W}));
}

TEST_F(DriveEndToEndTest, BroadcastCommandsAwaitNoReplyAndTheScanWillNotStart)
{
    ScriptedDriveLine line;
    line.status[12] = ForwardAt50Hz;
    ASSERT_NO_FATAL_FAILURE(StartWindow(line));
    page->MachineID->setEditText("12");
    // Ticking broadcast shows address 0 in place of the typed 12.
    page->CheckBox1->setChecked(true);
    EXPECT_EQ(page->MachineID->currentText(), "0");

    page->UFwdStart->click();
    // The command goes to address 00, which the scripted line never answers.
    ASSERT_WAIT_FOR(line.requests.contains("000620000001"), 3000);
    // Nothing is awaited, and 200 ms, longer than three 60 ms reply windows, passes without a
    // time-out.
    EXPECT_FALSE(form->engineState.awaitingReply);
    QTest::qWait(200);
    EXPECT_EQ(form->engineState.timeoutCount, 0);

    // A scan is refused while broadcasting, with a message through the seam.
    page->UPeriodScan->click();
    EXPECT_EQ(seam->texts(), QStringList{"Stop broadcast before you start refresh!"});
    EXPECT_FALSE(form->engineState.periodScanRunning);

    // Unticking broadcast restores the address typed before.
    page->CheckBox1->setChecked(false);
    EXPECT_EQ(page->MachineID->currentText(), "12");
}

TEST_F(DriveEndToEndTest, StartUpWithAddressZeroIsBroadcast)
{
    // Both spellings of zero are stored before start, and each round uses a fresh line and window.
    for (const QString &stored : {QStringLiteral("0"), QStringLiteral("000")}) {
        SCOPED_TRACE(stored.toStdString());
        ScriptedDriveLine line;
        // Writes the stored slave address into the record moved to in dspara.dbf before the window
        // starts.
        ASSERT_NO_FATAL_FAILURE(StartWindow(line, [&](TempProgramFolder &folder) {
            DbfQuery q;
            q.setFolder(folder.dataFolder());
            q.setSql(QStringLiteral("select * from dspara.dbf"));
            q.open();
            q.moveBy(1);
            q.edit();
            q.setValue(QStringLiteral("SLAVE_ADR"), stored);
            q.post();
        }));
        EXPECT_TRUE(page->CheckBox1->isChecked());
        EXPECT_EQ(page->MachineID->currentText(), "0");
        // The saved address is normalised to "0" whichever spelling was stored.
        EXPECT_EQ(form->shared.savedSlaveAddress, "0");
        page->CheckBox1->setChecked(false);
        // Leaving broadcast falls back to address 1.
        EXPECT_EQ(page->MachineID->currentText(), "1");
        // The window is closed while this round's line still exists, so its port shuts before the
        // pseudo-terminal goes away at the end of the round.
        window.reset();
    }
}

// "00" reaches every drive just as "0" does, so it must switch broadcast on as well:
// otherwise the scan would poll with no reply window and parameter reads would go out.
TEST_F(DriveEndToEndTest, AddressZeroWrittenWithLeadingZerosIsBroadcast)
{
    ScriptedDriveLine line;
    line.status[1] = ForwardAt50Hz;
    ASSERT_NO_FATAL_FAILURE(StartWindow(line));
    // Real key events need the window shown and active.
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form));
    QLineEdit *address = page->MachineID->lineEdit();
    QTest::mouseClick(address, Qt::LeftButton);
    ASSERT_TRUE(address->hasFocus());
    // Select-all followed by typing replaces the address with 100, an ordinary slave.
    QTest::keyClick(address, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(address, "100");
    EXPECT_FALSE(page->CheckBox1->isChecked());
    // Deleting the leading 1 leaves "00", which must turn broadcast on and display as 0.
    QTest::keyClick(address, Qt::Key_Home);
    QTest::keyClick(address, Qt::Key_Delete);
    EXPECT_TRUE(page->CheckBox1->isChecked());
    EXPECT_EQ(page->MachineID->currentText(), "0");

    page->SeriesType->setChecked(true);
    page->SeriesStart->setText("1");
    page->SeriesStop->setText("1");
    QTest::mouseClick(page->UPeriodScan, Qt::LeftButton);
    EXPECT_EQ(seam->texts(), QStringList{"Stop broadcast before you start refresh!"});
    EXPECT_FALSE(form->engineState.periodScanRunning);
    // 300 ms of silence on the line shows the refused scan sent nothing, not even a first poll.
    QTest::qWait(300);
    EXPECT_TRUE(line.requests.isEmpty()) << line.requests.join(' ').toStdString();
}

TEST_F(DriveEndToEndTest, ResultsWindowOpensFromTheToolbar)
{
    ScriptedDriveLine line;
    ASSERT_NO_FATAL_FAILURE(StartWindow(line));
    // The toolbar button shows the results grid, whose header cell names the address column.
    form->UmotorScan->click();
    EXPECT_TRUE(form->UmotorPara->isVisible());
    EXPECT_EQ(form->UmotorPara->StringGrid1->Cells(0, 0), "Address");
}

// The simulated drive: the drive really starts and ramps up.
TEST_F(DriveEndToEndTest, SimulatedDriveStartsAndItsFrequencyRises)
{
    // Simulated drives sit at addresses 1 and 2, both stopped at start.
    ASSERT_NO_FATAL_FAILURE(StartWindow({1, 2}));
    ScanRange("1", "2");
    ASSERT_WAIT_EQ(page->machinestate->text(), QStringLiteral("Stop"), 5000);
    EXPECT_EQ(form->Lamps->LampColourOf(Lamp::Stop), LampColour::Olive);
    EXPECT_EQ(page->UoutFreq->text(), "0.00");
    // Slave 2's row also fills from the scan.
    ASSERT_WAIT_EQ(form->UmotorPara->StringGrid1->Cells(9, 2), QStringLiteral("Stop"), 5000);

    // The command goes to slave 1, the selected address.
    page->UFwdStart->click();
    ASSERT_WAIT_EQ(page->machinestate->text(), QStringLiteral("Forward Start"), 5000);
    EXPECT_EQ(line->withDrive(1, [](simdrive::SimDrive &d) { return d.lastCommand(); }),
              simdrive::CommandForwardStart);
    EXPECT_EQ(form->Lamps->LampColourOf(Lamp::Run), LampColour::Lime);
    EXPECT_EQ(form->Lamps->LampColourOf(Lamp::Fwd), LampColour::Lime);
    // The frequency is read from successive polls. It must first exceed 0.2 and then rise by a
    // further 0.2, which shows a ramp.
    const auto hertz = [&] { return page->UoutFreq->text().toDouble(); };
    ASSERT_WAIT_FOR(hertz() > 0.2, 5000);
    const double earlier = hertz();
    ASSERT_WAIT_FOR(hertz() > earlier + 0.2, 5000);
    EXPECT_NE(page->UoutSpeed->text(), "0");
    // Slave 2 was not started.
    EXPECT_EQ(form->UmotorPara->StringGrid1->Cells(9, 2), "Stop");

    // After a decelerating stop the frequency must fall below the earlier reading; the ramp down
    // is allowed up to 10 s.
    page->UDecStop->click();
    ASSERT_WAIT_FOR(hertz() < earlier, 10000);
    EXPECT_EQ(form->engineState.errorCount, 0);
}
