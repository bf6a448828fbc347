/*
 * Drives the main window TForm1 from outside, against a temporary program folder whose COM1 is
 * linked to a pseudo-terminal. A scripted UI seam records every message box and supplies the
 * answers. Each test builds the window, then runs FormActivate inside RunHandler. The activation
 * loads the tables and opens the port, so every check depends on it. The tests then check the
 * frame, the port's line settings and the protocol dialog. Closing stores the settings, and
 * start-ups with damaged, missing or vanished data are checked for the messages they show.
 */
#include "app/window/Application.h"
#include "dbf/DbfQuery.h"
#include "app/window/MainWindow.h"
#include "ui/window/StringGrid.h"
#include "ui/window/UiSeam.h"
#include "drive/window/DrivePage.h"
#include "modbus/window/CheckSumBox.h"
#include "modbus/window/CommLogView.h"
#include "serial/Comm.h"
#include "serial/window/ProtocolSet.h"
#include "support/PtyPair.h"
#include "support/TempDataFolder.h"
#include "usercmd/window/UserDefinePage.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>
#include <termios.h>
#include <sys/ioctl.h>
#include <linux/serial.h>
#include <unistd.h>

// Each test gets a fresh fixture: its own temporary program folder and its own pseudo-terminal.
// Tables changed or ports opened in one test do not carry over into the next.
class MainWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Installed before any window exists. Every message box the window raises, start-up ones
        // included, is then recorded in seam->shown and answered from seam->answers instead of
        // waiting for a user.
        seam = ScriptedUiSeam::Install();
        // A pseudo-terminal stands for the drive line, linked as COM1.
        ASSERT_TRUE(folder.linkComPort(1, line.slavePath));
        // Record 1's RX310 field gets 0, which the start-up tests expect to resolve to the COM1
        // item and so to the linked pseudo-terminal.
        folder.setComProField(1, QStringLiteral("RX310"), QStringLiteral("0"));
    }
    // The seam is process-wide, so it is cleared before the next test installs its own.
    void TearDown() override { UiSeam::setInstance(nullptr); }

    // Uses EXPECT rather than ASSERT because gtest's fatal assertions are only allowed in
    // functions returning void. A failed activation is still reported, and the test can go on to
    // inspect the messages.
    std::unique_ptr<TForm1> startedWindow()
    {
        auto form = std::make_unique<TForm1>(folder.path());
        EXPECT_TRUE(RunHandler([&] { form->FormActivate(); }));
        return form;
    }

    TempProgramFolder folder;
    PtyPair line;
    ScriptedUiSeam *seam = nullptr;
};

TEST_F(MainWindowTest, FrameHasItsPagesMenusAndPanels)
{
    auto form = startedWindow();
    EXPECT_EQ(form->windowTitle(), "Korvan Veltaro");
    ASSERT_EQ(form->PageControl1->count(), 4);
    // The tab caption is stored with a doubled ampersand, which Qt draws as one literal ampersand
    // rather than a shortcut mark.
    EXPECT_EQ(form->PageControl1->tabText(1), "KORVAN R&&W");
    EXPECT_EQ(form->ImportFunctions1->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_I));
    // The panel captions carry leading spaces for padding, and both record counters start at 0 on
    // a fresh window.
    EXPECT_EQ(form->StatusPanels[1]->text(), "   Total Record   0");
    EXPECT_EQ(form->StatusPanels[3]->text(), "   Timeout Record   0");
    EXPECT_EQ(form->TabSheet3->StringGrid1->Cells(3, 0), "Command to Send");
    // Row 0 of the command list holds the column captions, and the list has 30 rows in all.
    EXPECT_EQ(form->TabSheet3->StringGrid1->RowCount(), 30);
    EXPECT_FALSE(form->checkedImage.isNull());
    // The two check images must differ, or a checked cell could not be told from an unchecked one.
    EXPECT_NE(form->checkedImage.toImage(), form->uncheckedImage.toImage());
    // The log below the pages: its caption shows one ampersand, its hint says how much it keeps.
    EXPECT_EQ(form->GroupBox1->title(), "Send && Rev");
    EXPECT_EQ(form->SendRevHistory->toolTip(), "It is only remember the last 100 records.");
    EXPECT_TRUE(form->SendRevHistory->isReadOnly());
    EXPECT_EQ(form->SendRevHistory->parentWidget(), form->GroupBox1);
}

TEST_F(MainWindowTest, ToolCheckSumOpensTheCalculatorOverTheWindow)
{
    auto form = startedWindow();
    form->show();
    QString lrc;
    bool sawBox = false;
    // trigger() runs the calculator as a modal dialog, and its event loop blocks until the dialog
    // closes. This zero-delay timer fires inside that loop, drives the box and clicks Close, which
    // lets trigger() return.
    QTimer::singleShot(0, form.get(), [&] {
        auto *box = qobject_cast<TCheckSumBox *>(QApplication::activeModalWidget());
        // With no modal calculator up, nothing is driven and sawBox stays false, so the check
        // below fails.
        if (!box)
            return;
        sawBox = true;
        EXPECT_EQ(box->windowTitle(), "Check Sum");
        EXPECT_EQ(box->parentWidget(), form.get());
        QTest::keyClicks(box->UinputText, "010310000006");
        // Return makes the box compute, and the result label is read before Close is clicked.
        QTest::keyClick(box->UinputText, Qt::Key_Return);
        lrc = box->UlrcSum->text();
        QTest::mouseClick(box->Uclose, Qt::LeftButton);
    });
    auto *tool = qobject_cast<QMenu *>(form->CheckSum1->parent());
    ASSERT_TRUE(tool);
    EXPECT_EQ(tool->title(), "Tool");
    form->CheckSum1->trigger();
    EXPECT_TRUE(sawBox);
    // Worked example: the bytes 01 03 10 00 00 06 sum to 0x1A, and the two's complement of 0x1A
    // within one byte is 0xE6.
    EXPECT_EQ(lrc, "LRC checksum =E6");
    EXPECT_TRUE(form->findChildren<TCheckSumBox *>().isEmpty()) << "the calculator is made for one use";
}

TEST_F(MainWindowTest, StartUpOpensThePortAndShowsTheProtocol)
{
    auto form = startedWindow();
    // The port is opened during activation; if it is not open, its error text is printed with the
    // failure.
    EXPECT_TRUE(form->Comm1->PortOpen()) << form->Comm1->PortOpenError().toStdString();
    EXPECT_TRUE(form->StatusPanels[0]->text().startsWith("          Protocol :  COM1, "));
    EXPECT_EQ(form->TabSheet1->DriveSeries->currentIndex(), 0);
    // A clean start raises no message box at all; any that appeared are listed on failure.
    EXPECT_TRUE(seam->shown.isEmpty()) << seam->texts().join('|').toStdString();
}

namespace {
// Stands in for the modem-line control requests of the port and records them.
struct RecordedPortControl
{
    // Static so the plain function pointer assigned to the port can reach it. It lives across
    // windows and tests, so the test clears it first.
    static inline QList<QPair<unsigned long, int>> lineRequests; // request, its TIOCM bits
    // Has the shape of an ioctl call: descriptor, request and argument pointer. Set-bits and
    // clear-bits requests are logged with the mask their argument points to. The RS-485 query
    // fails, and every other request reports success.
    static int Control(int, unsigned long request, void *argument)
    {
        if (request == TIOCMBIS || request == TIOCMBIC)
            lineRequests.append({request, *static_cast<int *>(argument)});
        return request == TIOCGRS485 ? -1 : 0; // a plain port, not in RS-485 mode
    }
};
} // namespace

// Many adapters take their transceiver's power or direction from DTR and RTS: both are
// raised when the port opens. Reads collect what comes within 10 ms of the last byte.
TEST_F(MainWindowTest, ThePortOpensWithDtrAndRtsRaised)
{
    RecordedPortControl::lineRequests.clear();
    auto form = std::make_unique<TForm1>(folder.path());
    // Swapped in before activation, because the port is opened and its modem lines are set during
    // FormActivate.
    form->Comm1->ModemLineControl = &RecordedPortControl::Control;
    ASSERT_TRUE(RunHandler([&] { form->FormActivate(); }));
    ASSERT_TRUE(form->Comm1->PortOpen()) << form->Comm1->PortOpenError().toStdString();
    int raised = 0;
    // Any clear request fails the check and prints the bits it lowered. Raised bits are ORed
    // together, so DTR and RTS may arrive in one request or in two.
    for (const auto &[request, bits] : std::as_const(RecordedPortControl::lineRequests)) {
        EXPECT_EQ(request, (unsigned long)TIOCMBIS) << "a modem line was lowered: " << bits;
        if (request == TIOCMBIS)
            raised |= bits;
    }
    EXPECT_EQ(raised & (TIOCM_DTR | TIOCM_RTS), TIOCM_DTR | TIOCM_RTS);
    // The port must keep transmitting after receiving an XOFF.
    EXPECT_TRUE(form->Comm1->TxContinueOnXoff());
    EXPECT_EQ(form->Comm1->ReadIntervalTimeout(), 10u);
}

TEST_F(MainWindowTest, SecondActivationLoadsNothingAgain)
{
    auto form = startedWindow();
    form->TabSheet1->SeriesStart->setText(QStringLiteral("42"));
    // The stored settings are changed as well as the field. If the second activation reloaded the
    // tables, SeriesStart would no longer hold 42.
    folder.setComProField(1, QStringLiteral("RX450_T"), QStringLiteral("7"));
    form->FormActivate();
    EXPECT_EQ(form->TabSheet1->SeriesStart->text(), "42");
    EXPECT_TRUE(form->Comm1->PortOpenError().isEmpty());
}

TEST_F(MainWindowTest, PageChangeEnablesFileItemsAndSequenceControls)
{
    auto form = startedWindow();
    // Page 1 alone enables the function import and export items. Page 2 alone enables the
    // command-list items and sequence controls, and pages 0 and 3 enable none of them.
    struct Expect { int page; bool functions; bool userDefine; };
    for (const Expect &e : {Expect{0, false, false}, Expect{1, true, false}, Expect{2, false, true},
                            Expect{3, false, false}}) {
        form->PageControl1->setCurrentIndex(e.page);
        EXPECT_EQ(form->ImportFunctions1->isEnabled(), e.functions) << e.page;
        EXPECT_EQ(form->ExportFunctions1->isEnabled(), e.functions) << e.page;
        EXPECT_EQ(form->Import->isEnabled(), e.userDefine) << e.page;
        EXPECT_EQ(form->Export1->isEnabled(), e.userDefine) << e.page;
        EXPECT_EQ(form->UAddChecksum->isEnabled(), e.userDefine) << e.page;
        EXPECT_EQ(form->URepeatTimes->isEnabled(), e.userDefine) << e.page;
    }
}

TEST_F(MainWindowTest, ProtocolDialogFollowsModeAtOnceButPortOnlyOnOk)
{
    auto form = startedWindow();
    TProtocolSet *dialog = form->ProtocolSet;
    // Mode index 0 applied directly gives the port 7 data bits, the starting point for the checks
    // below.
    dialog->ModbusMode->setCurrentIndex(0);
    form->ApplyProtocolSettings();
    ASSERT_EQ(form->Comm1->DataBits(), 7);

    form->UProtocolClick();
    EXPECT_EQ(dialog->Edit1->text(), "QX70_Below22KW");
    // Changing the mode updates the dialog's data-bit box at once, but the port keeps 7 bits until
    // OK.
    dialog->ModbusMode->setCurrentIndex(1);
    EXPECT_EQ(dialog->UserDataBit->currentText(), "8");
    EXPECT_EQ(form->Comm1->DataBits(), 7);
    // Baud index 6 is 57600, whose tick is 20 ms in the next test's table.
    dialog->UserBaud->setCurrentIndex(6);
    dialog->Button1Click();
    EXPECT_EQ(form->Comm1->DataBits(), 8);
    EXPECT_EQ(form->engineState.tickMs, 20);
    EXPECT_EQ(form->UpcSend->interval(), 20);
    EXPECT_TRUE(form->StatusPanels[0]->text().endsWith("COM1, RTU, 57600, 8, N, 1"));
    // OK applies the settings and also hides the dialog.
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(MainWindowTest, ProtocolDialogSetsTheTickForEveryBaudRateAndFramingReachesThePort)
{
    auto form = startedWindow();
    form->show();
    TProtocolSet *dialog = form->ProtocolSet;
    // Each case pairs the baud at one UserBaud index with the tick it must set. It also holds the
    // parity and stop-bit indexes to pick, the port enums they must become, and the termios speed
    // constant.
    struct Case { int baud; int tickMs; int parity; TParity portParity; int stopBits; TStopBits portStopBits; speed_t speed; };
    // The tick falls as the baud rises: 600 ms at 1200, 80 ms at 9600, 40 ms at 19200, then 20 ms
    // from 38400 up. Parity indexes 0, 1 and 2 map to None, Odd and Even; stop-bit indexes 0 and 1
    // map to one and two bits.
    const Case cases[] = {
        {1200, 600, 0, TParity::None, 0, TStopBits::_1, B1200},   {2400, 300, 1, TParity::Odd, 1, TStopBits::_2, B2400},
        {4800, 150, 2, TParity::Even, 0, TStopBits::_1, B4800},   {9600, 80, 0, TParity::None, 1, TStopBits::_2, B9600},
        {19200, 40, 1, TParity::Odd, 0, TStopBits::_1, B19200},   {38400, 20, 2, TParity::Even, 1, TStopBits::_2, B38400},
        {57600, 20, 0, TParity::None, 0, TStopBits::_1, B57600},  {115200, 20, 2, TParity::Even, 1, TStopBits::_2, B115200},
    };
    // The loop counter doubles as the UserBaud index, so the cases must stay in the combo box's
    // order.
    for (int item = 0; item < 8; ++item) {
        const Case &c = cases[item];
        SCOPED_TRACE(c.baud);
        // The dialog is opened through the real button each round, because OK hid it in the round
        // before.
        QTest::mouseClick(form->UProtocol, Qt::LeftButton);
        ASSERT_TRUE(dialog->isVisible());
        dialog->UserBaud->setCurrentIndex(item);
        dialog->UserParity->setCurrentIndex(c.parity);
        dialog->UserStopBit->setCurrentIndex(c.stopBits);
        QTest::mouseClick(dialog->Button1, Qt::LeftButton);
        EXPECT_EQ(form->engineState.tickMs, c.tickMs);
        EXPECT_EQ(form->UpcSend->interval(), c.tickMs);
        EXPECT_TRUE(form->UpcSend->isActive());
        EXPECT_EQ(form->Comm1->BaudRate(), uint32_t(c.baud));
        EXPECT_EQ(form->Comm1->Parity(), c.portParity);
        EXPECT_EQ(form->Comm1->StopBits(), c.portStopBits);
        ASSERT_TRUE(form->Comm1->PortOpen());
        // Reading the slave end's attributes shows that the speed reached the pseudo-terminal
        // itself, not only the Comm object.
        termios tio{};
        ASSERT_EQ(tcgetattr(line.slave, &tio), 0);
        EXPECT_EQ(cfgetospeed(&tio), c.speed);
        EXPECT_TRUE(form->StatusPanels[0]->text().endsWith(
            QStringLiteral("%1, %2, %3").arg(c.baud).arg(dialog->UserDataBit->currentText(), dialog->UserParity->currentText())
            + QStringLiteral(", ") + dialog->UserStopBit->currentText()));
    }
}

TEST_F(MainWindowTest, NoBaudSelectedStopsApplyingWithTheConversionError)
{
    auto form = startedWindow();
    // Index -1 leaves the baud box without text, and converting that text to an integer throws.
    // RunHandler then reports false, and the seam's last message carries the conversion text.
    form->ProtocolSet->UserBaud->setCurrentIndex(-1);
    EXPECT_FALSE(RunHandler([&] { form->ApplyProtocolSettings(); }));
    ASSERT_FALSE(seam->shown.isEmpty());
    EXPECT_EQ(seam->shown.last().text, "'' is not a valid integer value");
    // The failed apply leaves the port closed.
    EXPECT_FALSE(form->Comm1->PortOpen());
}

TEST_F(MainWindowTest, TypedDevicePathSurvivesARestart)
{
    {
        auto form = startedWindow();
        // setEditText puts a device path that matches no list item into the port box.
        form->ProtocolSet->ComPort->setEditText(line.slavePath);
        form->ApplyProtocolSettings();
        EXPECT_TRUE(form->Comm1->PortOpen());
        form->close();
    }
    auto form = startedWindow();
    EXPECT_EQ(form->ProtocolSet->ComPort->currentText(), line.slavePath);
    EXPECT_EQ(form->Comm1->CommName(), line.slavePath);
}

TEST_F(MainWindowTest, CancelAtCloseKeepsDsparaButStoresTheRest)
{
    const QByteArray dsparaBefore = folder.bytes(QStringLiteral("dspara.dbf"));
    const QByteArray userCmdBefore = folder.bytes(QStringLiteral("usercmd.dbf"));
    {
        auto form = startedWindow();
        form->TabSheet1->MachineID->setEditText(QStringLiteral("9"));
        form->TabSheet3->StringGrid1->setCells(1, 3, QStringLiteral("F103"));
        form->TabSheet3->StringGrid1->setCells(3, 7, QStringLiteral("010310000006"));
        form->TabSheet3->StringGrid1->setCells(0, 5, QStringLiteral("Yes")); // column 0 alone is not stored
        form->TabSheet1->SeriesStop->setText(QStringLiteral("12"));
        // The single queued answer goes to the save question. Cancel still closes the window and
        // stores usercmd.dbf, but leaves dspara.dbf byte for byte as it was.
        seam->answers = {QMessageBox::Cancel};
        form->close();
        ASSERT_EQ(seam->shown.size(), 1);
        EXPECT_EQ(seam->shown[0].text, "Do you want to save changes?");
        EXPECT_EQ(seam->shown[0].title, "Confirm box");
        EXPECT_FALSE(form->Comm1->PortOpen());
    }
    EXPECT_EQ(folder.bytes(QStringLiteral("dspara.dbf")), dsparaBefore);
    EXPECT_NE(folder.bytes(QStringLiteral("usercmd.dbf")), userCmdBefore);

    auto form = startedWindow();
    StringGrid *grid = form->TabSheet3->StringGrid1;
    EXPECT_EQ(grid->Cells(1, 3), "F103");
    EXPECT_EQ(grid->Cells(3, 7), "010310000006");
    EXPECT_EQ(grid->Cells(0, 5), "");
    EXPECT_EQ(grid->Cells(1, 4), "");
    // SeriesStop was stored despite the Cancel, because com_pro.dbf is written at close either
    // way.
    EXPECT_EQ(form->TabSheet1->SeriesStop->text(), "12");
    // MachineID comes from dspara.dbf, so the 9 typed before Cancel is gone.
    EXPECT_NE(form->TabSheet1->MachineID->currentText(), "9");
}

TEST_F(MainWindowTest, OkAtCloseStoresTheSlaveAddress)
{
    {
        auto form = startedWindow();
        form->TabSheet1->MachineID->setEditText(QStringLiteral("23"));
        // Ok at the save question writes dspara.dbf as well, so 23 comes back at the next start.
        seam->answers = {QMessageBox::Ok};
        form->close();
    }
    auto form = startedWindow();
    EXPECT_EQ(form->TabSheet1->MachineID->currentText(), "23");
}

TEST_F(MainWindowTest, BrokenTablesEndInAMessageNotACrash)
{
    // Cut to 40 bytes, the table cannot be loaded, and the start-up names it in its one message.
    QFile::resize(folder.table(QStringLiteral("com_pro.dbf")), 40);
    auto form = std::make_unique<TForm1>(folder.path());
    // The start-up reports a table it cannot load itself and goes on with the others.
    EXPECT_TRUE(RunHandler([&] { form->FormActivate(); }));
    ASSERT_EQ(seam->shown.size(), 1);
    EXPECT_TRUE(seam->shown[0].text.contains("com_pro", Qt::CaseInsensitive)) << seam->shown[0].text.toStdString();
    // The shipped settings are in force instead (COM1, the fake line), the port opens with
    // them, and nothing is retried.
    EXPECT_TRUE(form->Comm1->PortOpen());
    // The port name is the plain COM1 of the shipped settings.
    EXPECT_EQ(form->Comm1->CommName(), "COM1");
    EXPECT_TRUE(RunHandler([&] { form->FormActivate(); }));
    EXPECT_EQ(seam->shown.size(), 1);
}

TEST_F(MainWindowTest, MissingDataFolderIsNamedInTheMessage)
{
    QTemporaryDir emptyProgramFolder;
    QTemporaryDir emptyHome;
    // XDG_DATA_HOME points at an empty folder, so no data folder can be found there either. It is
    // restored before the first ASSERT, so a failing assertion cannot leave it changed for later
    // tests.
    const QByteArray savedXdg = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", emptyHome.path().toLocal8Bit());
    auto form = std::make_unique<TForm1>(emptyProgramFolder.path());
    // Unlike a damaged table, a missing data folder ends the activation with an error, and the
    // port is never opened.
    EXPECT_FALSE(RunHandler([&] { form->FormActivate(); }));
    qputenv("XDG_DATA_HOME", savedXdg);
    ASSERT_EQ(seam->shown.size(), 1);
    // The message names the data path the program looked for.
    EXPECT_TRUE(seam->shown[0].text.contains("korvan-veltaro/database1")) << seam->shown[0].text.toStdString();
    EXPECT_FALSE(form->Comm1->PortOpen());
}

// The data folder goes away while the program runs (a removed stick, a deleted folder)
// and a later activation finds none: the close names the folder once and stores nothing.
TEST_F(MainWindowTest, DataFolderGoneBeforeCloseIsReportedOnceByName)
{
    QTemporaryDir emptyHome;
    const QByteArray savedXdg = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", emptyHome.path().toLocal8Bit());
    {
        auto form = startedWindow();
        ASSERT_TRUE(seam->shown.isEmpty());
        // The folder is removed after a clean start, so both the next activation and the close
        // must cope without it.
        ASSERT_TRUE(QDir(folder.dataFolder()).removeRecursively());
        EXPECT_TRUE(RunHandler([&] { form->FormActivate(); }));
        seam->answers = {QMessageBox::Ok};
        form->close();
        EXPECT_FALSE(form->Comm1->PortOpen());
    }
    qputenv("XDG_DATA_HOME", savedXdg);
    // One message across the activation and the close together, so no save question or table error
    // was shown beside it.
    ASSERT_EQ(seam->shown.size(), 1) << seam->texts().join(" | ").toStdString();
    EXPECT_TRUE(seam->shown[0].text.startsWith(QStringLiteral("The data folder %1 does not exist.").arg(folder.dataFolder())))
        << seam->shown[0].text.toStdString();
    // Storing at close did not recreate the folder.
    EXPECT_FALSE(QFileInfo::exists(folder.dataFolder()));
}

TEST_F(MainWindowTest, MissingTableIsNamedInTheMessage)
{
    // With dspara.dbf gone, the activation still finishes, and its one message names the file.
    QFile::remove(folder.table(QStringLiteral("dspara.dbf")));
    auto form = std::make_unique<TForm1>(folder.path());
    EXPECT_TRUE(RunHandler([&] { form->FormActivate(); }));
    ASSERT_EQ(seam->shown.size(), 1);
    EXPECT_TRUE(seam->shown[0].text.contains("dspara.dbf", Qt::CaseInsensitive));
}

TEST_F(MainWindowTest, GeneralErrorHandlerReportsAnErrorThrownByAnEventHandler)
{
    auto form = startedWindow();
    // The exception is thrown from a queued timer callback during processEvents. The application's
    // general handler catches it and shows its what() text.
    QTimer::singleShot(0, form.get(), [] { throw std::runtime_error("table is locked"); });
    QCoreApplication::processEvents();
    ASSERT_FALSE(seam->shown.isEmpty());
    EXPECT_EQ(seam->shown.last().text, "table is locked");
}
