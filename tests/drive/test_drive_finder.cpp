// The drive search: its order and time per probe, and the search itself over a
// pseudo-terminal against simulated drives set to line settings it is not told, from the
// core and from the window with real clicks.
#include "drive/DriveFinder.h"
#include "drive/StatusScan.h"
#include "drive/window/DrivePage.h"
#include "drive/window/FindDrives.h"
#include "serial/Comm.h"
#include "serial/PortSetup.h"
#include "serial/window/ProtocolSet.h"
#include "support/WaitUntil.h"
#include "support/WindowOnSimDriveTest.h"

#include "SimDriveLine.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

using simdrive::LineMode;
using simdrive::SimDriveLine;

namespace {

// Sets the line the simulated drive uses, which the search is never told. Parity is given as a
// letter and stop bits as a count.
SimDriveLine::Options DriveSetTo(LineMode mode, int baud, char parity, int stopBits)
{
    SimDriveLine::Options options;
    options.mode = mode;
    options.settings.baud = baud;
    options.settings.parity = parity;
    options.settings.stopBits = stopBits;
    return options;
}

// Asks for both framings, ASCII then RTU; false is ASCII and true is RTU, as the framing parser
// and the line texts show. The shipped line is ASCII 115200 with parity and stop indices 0. A
// malformed address text leaves the list empty, and its error text is dropped.
SearchChoices Choices(QList<int> bauds, const QString &addresses, bool stopAtFirst = true)
{
    SearchChoices choices;
    choices.bauds = std::move(bauds);
    choices.framings = {false, true};
    QString error;
    choices.addresses = DriveSearch::ParseAddresses(addresses, &error);
    choices.stopAtFirst = stopAtFirst;
    choices.shipped = {false, 115200, 0, 0};
    return choices;
}

// A port on the simulated drive's pseudo-terminal, set up at ASCII 115200 7N1.
class FinderOnLine : public ::testing::Test
{
protected:
    // The drives are built with the shipped parameters. The port is then opened at ASCII 115200
    // 7N1, settings none of the drives use, so tests can check that the search puts them back.
    void Start(const SimDriveLine::Options &options, std::vector<int> addresses)
    {
        line = std::make_unique<SimDriveLine>(simdrive::SimDriveBus(addresses, ShippedDriveParameters()), options);
        QString error;
        ASSERT_TRUE(line->startOnPseudoTerminal(&error)) << error.toStdString();
        PreparePort(comm);
        ApplyPortSetup(comm, {line->ttyPath(), false, 115200, 0, 0});
        comm.OpenPort();
        ASSERT_TRUE(comm.PortOpen()) << comm.PortOpenErrorReason().toStdString();
    }

    // Runs the search to its end; the finds in the order they came, hints included.
    QList<SearchFind> Search(const SearchChoices &choices, int timeoutMs = 60000)
    {
        QList<SearchFind> came;
        finder.Found = [&came](const SearchFind &find) { came.append(find); };
        QString error;
        EXPECT_TRUE(finder.Start(choices, &error)) << error.toStdString();
        // WaitUntil keeps the event loop turning, which the search needs to send probes and take
        // replies. If the wait expires it is a failure, but the finds so far are still returned.
        EXPECT_TRUE(kvtest::WaitUntil([this] { return !finder.Running(); }, timeoutMs));
        return came;
    }

    std::unique_ptr<SimDriveLine> line;
    // comm is declared before finder, so the port exists when the finder is bound to it and
    // outlives it.
    TComm comm;
    DriveFinder finder{comm};
};

} // namespace

TEST(DriveSearchOrder, ShippedLineFirstThenLikelyBaudRatesAndAddressOneOnEveryLineFirst)
{
    SearchChoices choices = Choices({1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200}, QStringLiteral("1-3"));
    // The shipped line is RTU 4800 with parity index 0 and stop index 1, shown as 8N2.
    choices.shipped = {true, 4800, 0, 1};
    const QList<SearchLine> lines = DriveSearch::LineOrder(choices);
    // 8 baud rates times 2 framings times 6 parity and stop variants per framing gives 96 lines.
    ASSERT_EQ(lines.size(), 8 * 2 * 6);
    EXPECT_EQ(lines[0].Text(), QStringLiteral("RTU 4800 8N2"));
    // The shipped line leads and is not tried again later.
    EXPECT_EQ(lines.count(choices.shipped), 1);
    // The shipped framing leads at every baud rate; even parity leads each framing.
    EXPECT_EQ(lines[1].Text(), QStringLiteral("RTU 9600 8E1"));
    EXPECT_EQ(lines[7].Text(), QStringLiteral("ASCII 9600 7E1"));
    QList<int> bauds;
    for (const SearchLine &line : lines)
        if (!bauds.contains(line.baud))
            bauds.append(line.baud);
    // The shipped rate comes first, then 9600 up to 38400, then 115200 and 57600, and the slow
    // rates last.
    EXPECT_EQ(bauds, (QList<int>{4800, 9600, 19200, 38400, 115200, 57600, 2400, 1200}));

    // Every line is tried at address 1 before any other address. The remaining addresses then go
    // line by line, so probes 96 and 97 are addresses 2 and 3 on the shipped line.
    const QList<SearchProbe> probes = DriveSearch::ProbeOrder(choices);
    ASSERT_EQ(probes.size(), lines.size() * 3);
    for (qsizetype i = 0; i < lines.size(); ++i)
        ASSERT_EQ(probes[i].address, 1) << i;
    EXPECT_EQ(probes[lines.size()].address, 2);
    EXPECT_EQ(probes[lines.size() + 1].address, 3);
    EXPECT_EQ(probes[lines.size() + 1].line, lines[0]);
}

TEST(DriveSearchOrder, AddressListsAndTheirMistakes)
{
    QString error;
    // Ranges expand, entries are sorted and duplicates dropped: "1-3,17, 2" gives 1, 2, 3, 17.
    // Spaces after commas are allowed.
    EXPECT_EQ(DriveSearch::ParseAddresses(QStringLiteral("1-3,17, 2"), &error), (QList<int>{1, 2, 3, 17}));
    EXPECT_EQ(DriveSearch::ParseAddresses(QStringLiteral("1-247"), &error).size(), 247);
    // Each of these gives an empty list and an error. Zero and 248 lie outside 1-247, a range
    // cannot run backwards or have two dashes, and empty entries are refused.
    for (const char *bad : {"0", "248", "5-3", "1-2-3", "x", "", ","}) {
        error.clear();
        EXPECT_TRUE(DriveSearch::ParseAddresses(QString::fromLatin1(bad), &error).isEmpty()) << bad;
        EXPECT_FALSE(error.isEmpty()) << bad;
    }
    // One unknown rate empties the whole baud list.
    EXPECT_TRUE(DriveSearch::ParseBauds(QStringLiteral("9600,14400"), &error).isEmpty());
    // Framing names ignore case and keep their given order.
    EXPECT_EQ(DriveSearch::ParseFramings(QStringLiteral("RTU,ascii"), &error), (QList<bool>{true, false}));
}

TEST(DriveSearchOrder, AProbeWaitsForTheWholeStatusReplyAtItsSpeed)
{
    // 17 + 35 characters of 10 bits at 1200 baud, and 8 + 17 characters of 11 bits at 19200.
    EXPECT_EQ(DriveSearch::ProbeWaitMs({false, 1200, 0, 0}), 434 + DriveSearch::SlowDriveMarginMs);
    EXPECT_EQ(DriveSearch::ProbeWaitMs({true, 19200, 2, 0}), 15 + DriveSearch::SlowDriveMarginMs);
}

TEST_F(FinderOnLine, FindsAnRtuDriveAtSettingsItWasNotToldAndPutsThePortBack)
{
    // The drive is on RTU 19200 8E1 at address 17, inside the searched addresses but not at the
    // start of the list.
    ASSERT_NO_FATAL_FAILURE(Start(DriveSetTo(LineMode::Rtu, 19200, 'E', 1), {17}));
    const QList<SearchFind> came = Search(Choices({9600, 19200}, QStringLiteral("1-3,17-20")));
    ASSERT_EQ(finder.Finds().size(), 1);
    const SearchFind &find = finder.Finds().first();
    EXPECT_FALSE(find.hint);
    EXPECT_EQ(find.address, 17);
    EXPECT_EQ(find.line.Text(), QStringLiteral("RTU 19200 8E1"));
    EXPECT_EQ(find.statusText, StatusScan::MachineStatusText(0));
    // It stopped at the first drive, and the port has its own settings again.
    EXPECT_LT(finder.ProbesDone(), finder.ProbesTotal());
    // The port is back at its own 115200 baud, 7 data bits and no parity.
    EXPECT_EQ(comm.BaudRate(), 115200u);
    EXPECT_EQ(comm.DataBits(), 7);
    EXPECT_EQ(comm.Parity(), TParity::None);
}

TEST_F(FinderOnLine, FindsAnAsciiDriveAndSaysWhereOnlyItsBaudRateIsRight)
{
    ASSERT_NO_FATAL_FAILURE(Start(DriveSetTo(LineMode::Ascii, 38400, 'O', 1), {3}));
    // Searching all makes the search continue after the first find.
    const QList<SearchFind> came = Search(Choices({38400}, QStringLiteral("3"), false));
    ASSERT_EQ(came.size(), 2);
    // Even parity is tried first, so the drive's odd-parity reply to an even-parity probe is
    // reported as a hint at the right rate.
    EXPECT_TRUE(came[0].hint);
    EXPECT_EQ(came[0].statusText, QStringLiteral("answers at 38400 baud, but not in this framing"));
    EXPECT_EQ(came[0].address, 3);
    EXPECT_FALSE(came[1].hint);
    EXPECT_EQ(came[1].line.Text(), QStringLiteral("ASCII 38400 7O1"));
    // Searching all tried every line.
    EXPECT_EQ(finder.ProbesDone(), finder.ProbesTotal());
    // Finds() keeps hints too, in the order they came.
    EXPECT_EQ(finder.Finds(), came);
}

TEST_F(FinderOnLine, SilentAddressesCostTheirWaitAndTheGapOnly)
{
    // The drive is at 9600 baud and address 200, so nothing searched here (RTU 115200, addresses
    // 1-30) ever answers.
    ASSERT_NO_FATAL_FAILURE(Start(DriveSetTo(LineMode::Rtu, 9600, 'N', 1), {200}));
    SearchChoices choices = Choices({115200}, QStringLiteral("1-30"), false);
    choices.framings = {true};
    choices.shipped = {true, 115200, 0, 0};
    qint64 limitUs = 0;
    for (const SearchProbe &probe : DriveSearch::ProbeOrder(choices))
        limitUs += DriveSearch::ProbeLimitUs(probe.line, false);
    QElapsedTimer clock;
    clock.start();
    Search(choices);
    const qint64 tookMs = clock.elapsed();
    EXPECT_TRUE(finder.Finds().isEmpty());
    // Six RTU lines at one rate times 30 addresses gives 180 probes.
    EXPECT_EQ(finder.ProbesDone(), 6 * 30);
    // Not three waits a probe, as the quiet after a silence would ask of a request that
    // had to be answered.
    EXPECT_LT(tookMs, limitUs / 1000 * 3 / 2) << "limit " << limitUs / 1000 << " ms";
}

TEST_F(FinderOnLine, CancelStopsWithinOneProbe)
{
    ASSERT_NO_FATAL_FAILURE(Start(DriveSetTo(LineMode::Ascii, 9600, 'E', 1), {1}));
    // Only 1200 baud and addresses 2 to 247 are searched, and none of them answer, so the search
    // is still running after 700 ms.
    SearchChoices choices = Choices({1200}, QStringLiteral("2-247"), false);
    QString error;
    ASSERT_TRUE(finder.Start(choices, &error));
    QTest::qWait(700);
    const int doneAtCancel = finder.ProbesDone();
    QElapsedTimer clock;
    clock.start();
    finder.Cancel();
    ASSERT_TRUE(kvtest::WaitUntil([this] { return !finder.Running(); }, 5000));
    // Cancel must end the search within one probe's wait at 1200 baud plus 300 ms of slack, and at
    // most one more probe may be counted.
    EXPECT_LE(clock.elapsed(), DriveSearch::ProbeWaitMs({false, 1200, 2, 0}) + 300);
    EXPECT_LE(finder.ProbesDone(), doneAtCancel + 1);
    EXPECT_TRUE(finder.Cancelled());
    EXPECT_EQ(comm.BaudRate(), 115200u);
}

class FindDrivesWindow : public WindowOnSimDriveTest
{
protected:
    // Opens the dialog as a user would: the Tool menu by its title in the menu bar, then its "Find
    // drives..." entry. Returns nullptr, after recording a failure, if the entry is missing.
    TFindDrives *OpenFromToolMenu()
    {
        EXPECT_TRUE(window->ShowActive(0));
        QMenuBar *bar = form->menuBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(form->Tool1->menuAction()).center());
        EXPECT_TRUE(kvtest::WaitUntil([this] { return form->Tool1->isVisible(); }, 3000));
        QAction *find = nullptr;
        for (QAction *action : form->Tool1->actions())
            if (action->text() == QLatin1String("Find drives..."))
                find = action;
        EXPECT_NE(find, nullptr);
        if (!find)
            return nullptr;
        QTest::mouseClick(form->Tool1, Qt::LeftButton, {}, form->Tool1->actionGeometry(find).center());
        TFindDrives *dialog = nullptr;
        // Waits for the dialog to exist as a child of the window and become visible.
        kvtest::WaitUntil([&] { return (dialog = form->findChild<TFindDrives *>()) && dialog->isVisible(); }, 3000);
        return dialog;
    }

    // Clicks the widget's centre, so the click goes through the widget's own handling.
    static void Click(QWidget *widget) { QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center()); }
};

TEST_F(FindDrivesWindow, FoundLineAndAddressBecomeTheProtocolSettingsByClicks)
{
    ASSERT_NO_FATAL_FAILURE(StartWindow(WindowOnLine::Framing::Rtu, 100, DriveSetTo(LineMode::Rtu, 38400, 'E', 1), {5}));
    TFindDrives *dialog = OpenFromToolMenu();
    ASSERT_NE(dialog, nullptr);
    // Clicking toggles each baud box except 38400 and 9600, which are left as they were.
    for (QCheckBox *baud : dialog->BaudChecks)
        if (baud->text() != QLatin1String("38400") && baud->text() != QLatin1String("9600"))
            Click(baud);
    dialog->Addresses->selectAll();
    QTest::keyClicks(dialog->Addresses, QStringLiteral("1-6"));
    // The window's total request count is taken before the search; it must not change, which shows
    // the window's own polling is held off.
    const int sentBefore = form->engineState.totalCount;
    Click(dialog->Search);
    EXPECT_TRUE(dialog->Searching());
    // The window's send timer is stopped for the duration of the search.
    EXPECT_FALSE(form->UpcSend->isActive());
    ASSERT_TRUE(kvtest::WaitUntil([dialog] { return !dialog->Searching(); }, 60000));
    // The window sent nothing of its own meanwhile, and its timer runs again.
    EXPECT_EQ(form->engineState.totalCount, sentBefore);
    EXPECT_TRUE(form->UpcSend->isActive());

    ASSERT_EQ(dialog->Results->rowCount(), 1);
    EXPECT_EQ(dialog->Results->item(0, 0)->text(), QStringLiteral("5"));
    EXPECT_EQ(dialog->Results->item(0, 1)->text(), QStringLiteral("RTU"));
    EXPECT_EQ(dialog->Results->item(0, 2)->text(), QStringLiteral("38400"));
    EXPECT_EQ(dialog->Results->item(0, 3)->text(), QStringLiteral("E"));
    EXPECT_EQ(dialog->Results->item(0, 4)->text(), QStringLiteral("1"));
    EXPECT_FALSE(dialog->UseSettings->isEnabled());
    // Use settings stays disabled until a row is chosen, and clicking the status cell selects the
    // row.
    const QRect cell = dialog->Results->visualItemRect(dialog->Results->item(0, 5));
    QTest::mouseClick(dialog->Results->viewport(), Qt::LeftButton, {}, cell.center());
    ASSERT_TRUE(dialog->UseSettings->isEnabled());
    Click(dialog->UseSettings);

    // Using the row fills the protocol form, the slave address and the status bar, and sets the
    // port to the found line.
    TProtocolSet *protocol = form->ProtocolSet;
    EXPECT_EQ(protocol->ModbusMode->currentText(), QStringLiteral("RTU"));
    EXPECT_EQ(protocol->UserBaud->currentText(), QStringLiteral("38400"));
    EXPECT_EQ(protocol->UserDataBit->currentText(), QStringLiteral("8"));
    EXPECT_EQ(protocol->UserParity->currentText(), QStringLiteral("E"));
    EXPECT_EQ(protocol->UserStopBit->currentText(), QStringLiteral("1"));
    EXPECT_EQ(form->TabSheet1->MachineID->currentText(), QStringLiteral("5"));
    EXPECT_TRUE(form->StatusPanels[0]->text().contains(QStringLiteral("RTU, 38400, 8, E, 1"))) << form->StatusPanels[0]->text().toStdString();
    EXPECT_EQ(form->Comm1->BaudRate(), 38400u);
    EXPECT_EQ(form->Comm1->DataBits(), 8);

    // The window talks to the drive on the found line.
    EngineState &state = form->engineState;
    const int sent = state.totalCount;
    const int failed = state.errorCount + state.timeoutCount;
    // A status read for slave 5, queued straight into the engine, must complete without any new
    // error or time-out.
    state.Queue(EngineState::Slot::ParamRead, StatusScan::StatusRequestBody(5));
    ASSERT_TRUE(kvtest::WaitUntil([&] { return state.totalCount > sent && !state.awaitingReply; }, 3000));
    EXPECT_EQ(state.errorCount + state.timeoutCount, failed);
    EXPECT_EQ(state.replyPdu.size(), 15);
}

TEST_F(FindDrivesWindow, CancelEndsTheSearchAndTheGarbledHintIsListed)
{
    // The drive is on ASCII 1200 7O1 at address 1.
    ASSERT_NO_FATAL_FAILURE(StartWindow(WindowOnLine::Framing::Ascii, 100, DriveSetTo(LineMode::Ascii, 1200, 'O', 1), {1}));
    TFindDrives *dialog = OpenFromToolMenu();
    ASSERT_NE(dialog, nullptr);
    for (QCheckBox *baud : dialog->BaudChecks)
        if (baud->text() != QLatin1String("1200"))
            Click(baud);
    // Clicking RtuCheck toggles the RTU framing, and SearchAll keeps the search going past finds.
    Click(dialog->RtuCheck);
    Click(dialog->SearchAll);
    Click(dialog->Search);
    // Even parity comes first at 1200 baud: the drive's reply is garbled there.
    ASSERT_TRUE(kvtest::WaitUntil([dialog] { return dialog->Results->rowCount() > 0; }, 10000));
    EXPECT_EQ(dialog->Results->item(0, 5)->text(), QStringLiteral("answers at 1200 baud, but not in this framing"));
    // The whole row is in view, the status text included, without scrolling sideways.
    QApplication::processEvents();
    const QRect status = dialog->Results->visualItemRect(dialog->Results->item(0, 5));
    // There must be no sideways scrollbar, the status cell must end inside the viewport, and it
    // must be at least as wide as its text.
    EXPECT_FALSE(dialog->Results->horizontalScrollBar()->isVisible());
    EXPECT_LE(status.right(), dialog->Results->viewport()->width());
    EXPECT_GE(status.width(), dialog->Results->fontMetrics().horizontalAdvance(dialog->Results->item(0, 5)->text()));
    QElapsedTimer clock;
    clock.start();
    Click(dialog->CancelSearch);
    ASSERT_TRUE(kvtest::WaitUntil([dialog] { return !dialog->Searching(); }, 5000));
    // Cancel must take effect within one 1200-baud probe wait plus 300 ms.
    EXPECT_LE(clock.elapsed(), DriveSearch::ProbeWaitMs({false, 1200, 1, 0}) + 300);
    EXPECT_EQ(dialog->TimeLeft->text(), QStringLiteral("Cancelled"));
    // A hint is no line to use.
    QTest::mouseClick(dialog->Results->viewport(), Qt::LeftButton, {},
                      dialog->Results->visualItemRect(dialog->Results->item(0, 0)).center());
    // Selecting the hint row leaves Use settings disabled.
    EXPECT_FALSE(dialog->UseSettings->isEnabled());
    // The window's send timer runs again after the cancelled search.
    EXPECT_TRUE(form->UpcSend->isActive());
}
