// The port as the main window uses it: a typed port survives a restart, a bare device name
// is looked up under /dev, a port that does not open says so, and a port that vanishes
// while the line is busy is let go.
#include "app/window/Application.h"
#include "app/window/MainWindow.h"
#include "drive/window/DrivePage.h"
#include "ui/window/StringGrid.h"
#include "ui/window/UiSeam.h"
#include "clone/CloneLine.h"
#include "clone/window/CloneModule.h"
#include "clone/window/ClonePage.h"
#include "modbus/CommLog.h"
#include "params/window/ParamPage.h"
#include "params/window/ReadWriteAll.h"
#include "serial/Comm.h"
#include "serial/window/ProtocolSet.h"
#include "support/PtyPair.h"
#include "support/WaitFor.h"
#include "support/WindowOnLine.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>
#include <QFontInfo>
#include <gtest/gtest.h>

#include <sys/resource.h>

namespace {

// Adds user and system time. For example, 1 s and 200000 us of user time plus 0 s and 500000 us of
// system time give 1 + 0.7 = 1.7 seconds.
double ProcessCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
         + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void ShowAndActivate(QWidget *window)
{
    window->show();
    window->activateWindow();
    // A failed ASSERT here returns only from this helper. Callers that must stop on it wrap the
    // helper in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == window; }));
}

// Opens the protocol dialog from the toolbar and types `text` over the port box's text.
void TypePortName(TForm1 &form, const QString &text)
{
    QTest::mouseClick(form.UProtocol, Qt::LeftButton);
    TProtocolSet *dialog = form.ProtocolSet;
    ShowAndActivate(dialog);
    QTest::mouseClick(dialog->ComPort->lineEdit(), Qt::LeftButton);
    ASSERT_EQ(QApplication::focusWidget(), dialog->ComPort);
    // Ctrl+A selects the text already in the box, so the typed text replaces it instead of being
    // added to it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(QApplication::focusWidget(), text);
}

// Presses OK unless the way the name was confirmed already closed the dialog.
void ConfirmWithOk(TForm1 &form)
{
    // Enter may already have closed the dialog. Pressing OK then would click a hidden button.
    if (form.ProtocolSet->isVisible())
        QTest::mouseClick(form.ProtocolSet->Button1, Qt::LeftButton);
    ASSERT_FALSE(form.ProtocolSet->isVisible());
}

// Pixels of the widget as drawn that are plainly red (the panel's text in red).
int RedPixels(QWidget *widget)
{
    const QImage image = widget->grab().toImage();
    int red = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The same thresholds as DrawnInRed. The tests expect 0 for a black panel and more
            // than 10 for a red one.
            red += c.red() > 180 && c.green() < 90 && c.blue() < 90 ? 1 : 0;
        }
    return red;
}

int LinesContaining(const CommLog &log, const QString &text)
{
    int n = 0;
    for (int i = 0; i < log.LineCount(); ++i)
        n += log.Line(i).contains(text) ? 1 : 0;
    return n;
}

// The three ways a typed name is confirmed: Enter in the box, Tab out of the box and then OK, or
// OK directly.
enum class Confirm { Enter, TabThenOk, Ok };

// `window` outlives a single startedWindow call, so the second call restarts the same window on
// the same folder. `first` is COM1's line and `typed` is the port that is typed in.
class TypedPortTest : public ::testing::TestWithParam<Confirm>
{
protected:
    void SetUp() override { seam = ScriptedUiSeam::Install(); }
    void TearDown() override
    {
        window.reset();
        UiSeam::setInstance(nullptr);
    }

    // The shown window on COM1, whose link leads to `first` unless `prepare` changes it;
    // started again on the same folder when it ran before.
    TForm1 *startedWindow(const std::function<void(TempProgramFolder &)> &prepare = {})
    {
        // On a restart the folder is reused, so `prepare` only takes effect on the first start.
        if (window) {
            window->Restart();
        } else {
            WindowOnLine::Options options;
            // COM1's link in the new folder leads to `first`, unless `prepare` changes it.
            options.comLink = 1;
            options.prepare = prepare;
            window = std::make_unique<WindowOnLine>(first.slavePath, options);
        }
        EXPECT_TRUE(window->started) << seam->texts().join('|').toStdString();
        ShowAndActivate(window->form.get());
        return window->form.get();
    }

    std::unique_ptr<WindowOnLine> window;
    PtyPair first;
    PtyPair typed;
    ScriptedUiSeam *seam = nullptr;
};

} // namespace

TEST_P(TypedPortTest, TypedDevicePathOpensAgainAfterARestart)
{
    {
        TForm1 *form = startedWindow();
        ASSERT_TRUE(form->Comm1->PortOpen());
        // The item count before the typed path, compared below to show that the path was not added
        // as an item.
        const int items = form->ProtocolSet->ComPort->count();
        TypePortName(*form, typed.slavePath);
        switch (GetParam()) {
        case Confirm::Enter:
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            break;
        case Confirm::TabThenOk:
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            // Tab must move focus out of the port box, so that the typed text is confirmed by
            // leaving the box.
            EXPECT_NE(QApplication::focusWidget(), form->ProtocolSet->ComPort);
            break;
        case Confirm::Ok:
            break;
        }
        ConfirmWithOk(*form);
        ASSERT_TRUE(form->Comm1->PortOpen()) << form->Comm1->PortOpenErrorReason().toStdString();
        EXPECT_EQ(form->Comm1->CommName(), typed.slavePath);
        EXPECT_EQ(form->ProtocolSet->ComPort->count(), items) << "the typed path became a list item";
        form->close();
    }

    TForm1 *form = startedWindow();
    // After the restart, the typed path comes back both as the dialog's text and as the port's
    // name.
    EXPECT_EQ(form->ProtocolSet->ComPort->currentText(), typed.slavePath);
    EXPECT_EQ(form->Comm1->CommName(), typed.slavePath);
    ASSERT_TRUE(form->Comm1->PortOpen()) << form->Comm1->PortOpenErrorReason().toStdString();
    EXPECT_TRUE(form->StatusPanels[0]->text().startsWith("          Protocol :  " + typed.slavePath + ", "));
    typed.send(":0103020001F9\r\n");
    // With no request on the line the bytes are dropped as late at the next tick; the log
    // keeps them.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return !form->engineState.rxBuffer.isEmpty() || form->commLog.Text().contains(QStringLiteral(":0103020001F9"));
    }, 3000)) << "nothing arrives from the typed port";
}

INSTANTIATE_TEST_SUITE_P(Confirmations, TypedPortTest,
                         ::testing::Values(Confirm::Enter, Confirm::TabThenOk, Confirm::Ok),
                         [](const ::testing::TestParamInfo<Confirm> &info) {
                             switch (info.param) {
                             case Confirm::Enter: return "Enter";
                             case Confirm::TabThenOk: return "TabThenOk";
                             case Confirm::Ok: return "Ok";
                             }
                             return "";
                         });

TEST_F(TypedPortTest, BareDeviceNameIsLookedUpUnderDev)
{
    TForm1 *form = startedWindow();
    ASSERT_TRUE(typed.slavePath.startsWith("/dev/"));
    const QString bare = typed.slavePath.mid(5); // "pts/N"
    TypePortName(*form, bare);
    ConfirmWithOk(*form);
    // The port keeps the bare name as typed, and the lookup under /dev happens only when the port
    // opens.
    EXPECT_EQ(form->Comm1->CommName(), bare);
    EXPECT_TRUE(form->Comm1->PortOpen()) << form->Comm1->PortOpenErrorReason().toStdString();
}

// Protocol -> a device that is not there -> OK: the panel says so in red, the log once,
// requests end as time-outs, and the values of the drive on the old port are gone.
TEST_F(TypedPortTest, APortThatDoesNotOpenSaysSoInRedAndInTheLogOncePerOpen)
{
    TForm1 *form = startedWindow();
    ASSERT_TRUE(form->Comm1->PortOpen());
    QLabel *panel = form->StatusPanels[0];
    EXPECT_EQ(RedPixels(panel), 0) << panel->text().toStdString();
    DrivePage *page = form->TabSheet1;
    // Each field gets a value so the test can see that the failed open clears it.
    const QList<QLineEdit *> motorStatus = {page->UoutFreq,  page->UoutVoltage, page->UoutCurrent,
                                           page->UdcVoltage, page->UoutSpeed,   page->machinestate};
    for (QLineEdit *field : motorStatus)
        field->setText(QStringLiteral("42"));

    // A path in the test folder where no device exists, so the open fails with "No such file or
    // directory".
    const QString missing = QDir(window->folder.path()).filePath(QStringLiteral("ttyUSB9"));
    TypePortName(*form, missing);
    ConfirmWithOk(*form);
    ASSERT_FALSE(form->Comm1->PortOpen());
    EXPECT_TRUE(panel->text().startsWith("          Protocol :  " + missing + ", ")) << panel->text().toStdString();
    EXPECT_TRUE(panel->text().endsWith(QStringLiteral("   not open: No such file or directory")))
        << panel->text().toStdString();
    EXPECT_GT(RedPixels(panel), 10) << "the panel is not drawn in red";
    // The tool tip tells the user how to try again.
    EXPECT_TRUE(panel->toolTip().contains(QStringLiteral("press OK under Protocol"))) << panel->toolTip().toStdString();
    for (QLineEdit *field : motorStatus)
        EXPECT_TRUE(field->text().isEmpty()) << "the motor status still shows " << field->text().toStdString();

    const CommLog &log = form->commLog;
    const QString notOpen = missing + QStringLiteral(" not open: No such file or directory");
    // Exactly one log line for this open, written on the last line and in red.
    ASSERT_EQ(LinesContaining(log, notOpen), 1) << log.Text().toStdString();
    EXPECT_TRUE(log.Line(log.LineCount() - 1).contains(QStringLiteral(" Port  >   ") + notOpen));
    EXPECT_TRUE(log.IsLineRed(log.LineCount() - 1));

    // The requests still go their way and end as time-outs, each on its own line.
    page->SeriesType->setChecked(true);
    page->SeriesStart->setText(QStringLiteral("1"));
    page->SeriesStop->setText(QStringLiteral("1"));
    QTest::mouseClick(page->UPeriodScan, Qt::LeftButton);
    ASSERT_TRUE(form->engineState.periodScanRunning);
    // At least two time-outs show that requests keep going out on the port that did not open.
    EXPECT_WAIT_FOR(form->engineState.timeoutCount >= 2, 3000);
    QTest::mouseClick(page->UPeriodScan, Qt::LeftButton);
    EXPECT_EQ(LinesContaining(log, notOpen), 1) << "said once per open, not once per request";

    // OK under Protocol tries again, and says so again when it fails again.
    QTest::mouseClick(form->UProtocol, Qt::LeftButton);
    ShowAndActivate(form->ProtocolSet);
    // OK with the same name tries to open the port again, and that failure is logged a second
    // time.
    QTest::mouseClick(form->ProtocolSet->Button1, Qt::LeftButton);
    EXPECT_EQ(LinesContaining(log, notOpen), 2);

    TypePortName(*form, typed.slavePath);
    ConfirmWithOk(*form);
    ASSERT_TRUE(form->Comm1->PortOpen()) << form->Comm1->PortOpenErrorReason().toStdString();
    EXPECT_FALSE(panel->text().contains(QStringLiteral("not open"))) << panel->text().toStdString();
    EXPECT_EQ(RedPixels(panel), 0);
    // Back in black, the panel keeps the window's font, as its neighbours do.
    const QFontInfo shown = panel->fontInfo();
    const QFontInfo neighbour = form->StatusPanels[1]->fontInfo();
    EXPECT_EQ(shown.family(), neighbour.family());
    EXPECT_EQ(shown.pixelSize(), neighbour.pixelSize());
}

// The link gives COM1 a device that is not there yet (the simulated drive that made it has
// ended): the started window says so, with the path it tried, instead of timing out.
TEST_F(TypedPortTest, AWindowStartedWhileItsComLinkLeadsNowhereSaysSo)
{
    TForm1 *form = startedWindow([](TempProgramFolder &folder) {
        // The link leads to a path that does not exist in the test folder.
        ASSERT_TRUE(folder.linkComPort(1, folder.path() + QStringLiteral("/gone/ttyV0")));
    });
    const QString link = window->folder.dataFolder() + QStringLiteral("/ports/COM1");
    ASSERT_FALSE(form->Comm1->PortOpen());
    QLabel *panel = form->StatusPanels[0];
    EXPECT_TRUE(panel->text().startsWith(QStringLiteral("          Protocol :  COM1, "))) << panel->text().toStdString();
    // The reason names the link's own path, not the port name, followed by the error text.
    EXPECT_TRUE(panel->text().endsWith(QStringLiteral("   not open: ") + link + QStringLiteral(": No such file or directory")))
        << panel->text().toStdString();
    EXPECT_GT(RedPixels(panel), 10);
    EXPECT_EQ(LinesContaining(form->commLog, QStringLiteral("COM1 not open: ") + link), 1) << form->commLog.Text().toStdString();

    // The drive is back behind the link: OK under Protocol opens it.
    ASSERT_TRUE(QFile::remove(link));
    // The link now leads to the live drive, and OK reopens COM1 through it.
    ASSERT_TRUE(QFile::link(first.slavePath, link));
    QTest::mouseClick(form->UProtocol, Qt::LeftButton);
    ShowAndActivate(form->ProtocolSet);
    QTest::mouseClick(form->ProtocolSet->Button1, Qt::LeftButton);
    ASSERT_TRUE(form->Comm1->PortOpen()) << form->Comm1->PortOpenErrorReason().toStdString();
    EXPECT_FALSE(panel->text().contains(QStringLiteral("not open")));
    EXPECT_EQ(RedPixels(panel), 0);
}

// ---------------------------------------------------------------------------------------
// A port that vanishes: the far end of the pseudo-terminal is closed, as when a USB
// adapter is pulled out.

class VanishedPortTest : public CloneLineTest
{
protected:
    // `parameters` sets how many numbered parameters the simulated drive has.
    void startShownWindow(int parameters)
    {
        startDrive(numberedDriveParameters(parameters));
        ShowAndActivate(form);
    }

    // Waits for the window to let the port go; returns how long that took.
    qint64 msUntilPortReleased()
    {
        QElapsedTimer clock;
        clock.start();
        // The wait is for at most 5 s, and -1 tells the caller the port was never released.
        if (!waitFor([&] { return !form->Comm1->PortOpen(); }, 5000))
            return -1;
        return clock.elapsed();
    }

    void expectLossShown()
    {
        const QString panel = form->StatusPanels[0]->text();
        EXPECT_TRUE(panel.contains(QStringLiteral("lost"))) << panel.toStdString();
        EXPECT_TRUE(panel.contains(QStringLiteral("COM1"))) << panel.toStdString();
        EXPECT_TRUE(panel.contains(QStringLiteral("hung up"))) << panel.toStdString();
        const CommLog &log = form->commLog;
        ASSERT_GT(log.LineCount(), 0);
        const QString last = log.Line(log.LineCount() - 1);
        EXPECT_TRUE(last.contains(QStringLiteral("COM1")) && last.contains(QStringLiteral("hung up")))
            << last.toStdString();
        EXPECT_TRUE(log.IsLineRed(log.LineCount() - 1));

        // Over 500 ms, the process may use less than 0.2 s of CPU. A closed port that kept waking
        // the program would go over this.
        const double before = ProcessCpuSeconds();
        QTest::qWait(500);
        EXPECT_LT(ProcessCpuSeconds() - before, 0.2) << "the lost port keeps the program busy";
    }

    // The adapter is back (a new line behind the same COM1 link); OK under Protocol opens it.
    void reopenThroughProtocol()
    {
        startDriveOnlyLine();
        ASSERT_TRUE(form->UProtocol->isEnabled());
        QTest::mouseClick(form->UProtocol, Qt::LeftButton);
        ASSERT_TRUE(form->ProtocolSet->isVisible());
        QTest::mouseClick(form->ProtocolSet->Button1, Qt::LeftButton);
        ASSERT_TRUE(form->Comm1->PortOpen()) << form->Comm1->PortOpenErrorReason().toStdString();
        EXPECT_TRUE(form->StatusPanels[0]->text().startsWith("          Protocol :  COM1, "));
    }

    // The new line has 73 numbered parameters, so a clone upload over it ends with F172 in row 73
    // (99 + 73).
    void startDriveOnlyLine()
    {
        simdrive::SimDriveLine::Options options;
        options.mode = simdrive::LineMode::Ascii;
        options.realTime = false;
        line = std::make_unique<simdrive::SimDriveLine>(simdrive::SimDriveBus({1}, numberedDriveParameters(73)),
                                                        options);
        QString error;
        ASSERT_TRUE(line->startOnPseudoTerminal(&error)) << error.toStdString();
        // COM1's link is replaced to lead to the new line's tty, so OK under Protocol opens it
        // under the same name.
        ASSERT_TRUE(window->folder.linkComPort(1, line->ttyPath()));
    }
};

TEST_F(VanishedPortTest, LostDuringAPeriodScanStopsTheScanWithAMessage)
{
    startShownWindow(10);
    DrivePage *page = form->TabSheet1;
    page->SeriesType->setChecked(true);
    page->SeriesStart->setText(QStringLiteral("1"));
    page->SeriesStop->setText(QStringLiteral("1"));
    QTest::mouseClick(page->UPeriodScan, Qt::LeftButton);
    ASSERT_TRUE(form->engineState.periodScanRunning);
    ASSERT_TRUE(waitFor([&] { return form->engineState.totalCount >= 3; }));

    // Stopping the line hangs up the window's end of the port.
    line->stop();
    const qint64 ms = msUntilPortReleased();
    ASSERT_GE(ms, 0) << "the port is still held after its line hung up";
    EXPECT_LT(ms, 1000);
    EXPECT_FALSE(form->engineState.periodScanRunning);
    // The scan button's text goes back to "Scan" once the scan stops on the loss.
    EXPECT_EQ(page->UPeriodScan->text(), "Scan");
    ASSERT_FALSE(seam->shown.isEmpty());
    // The message box names the period scan that was stopped and the Protocol setting to use.
    EXPECT_TRUE(seam->shown.last().text.contains(QStringLiteral("period scan"))) << seam->texts().join('|').toStdString();
    EXPECT_TRUE(seam->shown.last().text.contains(QStringLiteral("Protocol")));
    expectLossShown();

    reopenThroughProtocol();
    const int sent = form->engineState.totalCount;
    const int timeouts = form->engineState.timeoutCount;
    QTest::mouseClick(page->UPeriodScan, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return form->engineState.totalCount >= sent + 3; }));
    // No new time-outs show that the scan is answered on the reopened line.
    EXPECT_EQ(form->engineState.timeoutCount, timeouts) << "no replies on the reopened line";
}

TEST_F(VanishedPortTest, LostDuringACloneUploadEndsTheTransferWithAMessage)
{
    // 900 parameters give an upload with many packets. The line is stopped once two packets have
    // been read.
    startShownWindow(900);
    ClonePage &clonePage = *form->TabSheet4;
    QTest::mouseClick(clonePage.Button3, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return clonePage.Button1->isEnabled(); }));
    QTest::mouseClick(clonePage.Button1, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return form->cloneModule->PacketsRead() >= 2; }));

    line->stop();
    const qint64 ms = msUntilPortReleased();
    ASSERT_GE(ms, 0) << "the port is still held after its line hung up";
    EXPECT_LT(ms, 1000);
    EXPECT_FALSE(form->cloneModule->TransferRunning());
    ASSERT_FALSE(seam->shown.isEmpty());
    EXPECT_TRUE(seam->shown.last().text.contains(QStringLiteral("clone"))) << seam->texts().join('|').toStdString();
    expectLossShown();
    const int packetsRead = form->cloneModule->PacketsRead();
    QTest::qWait(300);
    // The packet count stays the same for 300 ms, so nothing is still being read after the loss.
    EXPECT_EQ(form->cloneModule->PacketsRead(), packetsRead);

    reopenThroughProtocol();
    // The upload started again over the reopened line runs to its end.
    QTest::mouseClick(clonePage.Button1, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return clonePage.Button2->isEnabled(); }));
    EXPECT_EQ(clonePage.StringGrid2->Cells(0, 73), "F172");
}

TEST_F(VanishedPortTest, LostDuringReadAllEndsTheWalkAndUnlocksTheWindow)
{
    startShownWindow(73);
    form->PageControl1->setCurrentIndex(1);
    QTest::mouseClick(form->TabSheet2->ReadAll, Qt::LeftButton);
    ASSERT_TRUE(form->paramWalks->reading()) << seam->texts().join('|').toStdString();
    // During the walk UProtocol is disabled, so the port cannot be changed under it.
    ASSERT_FALSE(form->UProtocol->isEnabled());
    const int sent = form->engineState.totalCount;
    ASSERT_TRUE(waitFor([&] { return form->engineState.totalCount >= sent + 2; }));

    line->stop();
    ASSERT_GE(msUntilPortReleased(), 0) << "the port is still held after its line hung up";
    EXPECT_FALSE(form->paramWalks->reading());
    EXPECT_TRUE(form->UProtocol->isEnabled());
    // Once the walk ends on the loss, the window is unlocked again, both UProtocol and the first
    // page.
    EXPECT_TRUE(form->TabSheet1->isEnabled());
    ASSERT_FALSE(seam->shown.isEmpty());
    EXPECT_TRUE(seam->shown.last().text.contains(QStringLiteral("Read all"))) << seam->texts().join('|').toStdString();
    expectLossShown();
}

TEST_F(VanishedPortTest, LostWhileIdleIsShownWithoutAMessageBox)
{
    startShownWindow(10);
    line->stop();
    ASSERT_GE(msUntilPortReleased(), 0);
    // With nothing running, the loss shows only on the panel and in the log.
    EXPECT_TRUE(seam->shown.isEmpty()) << seam->texts().join('|').toStdString();
    expectLossShown();
}
