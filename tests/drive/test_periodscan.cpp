/*
 * Tests the period scan in two layers: PeriodScan alone, and the scan group of DrivePage.
 * PeriodScan gives the next slave address to poll, either walking a series between two bounds or
 * going round a comma list, and it checks the period, bound and list texts. The DrivePage scan
 * group locks its fields while scanning, reports refused texts through the scripted UI seam and
 * runs with the last accepted period. Steps only yield addresses after Restart, and Pause keeps
 * the bounds taken at the last Restart. Messages are compared word for word, spacing included.
 */
#include "ui/window/UiSeam.h"
#include "base/WindowState.h"
#include "drive/window/DrivePage.h"
#include "drive/PeriodScan.h"
#include "modbus/EngineState.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {
// Starts a fresh scan and takes steps series steps, writing -1 for a step that yields no address,
// so refusals show in the list.
QList<int> SeriesPolls(const QString &start, const QString &stop, int steps)
{
    PeriodScan scan;
    scan.Restart();
    QList<int> polled;
    for (int i = 0; i < steps; ++i)
        polled << scan.SeriesStep(start, stop).value_or(-1);
    return polled;
}

// Unlike SeriesPolls this does not restart the scan, so the caller can test a list set beforehand
// or a list that changes between calls.
QList<int> ArbitraryPolls(PeriodScan &scan, const QString &list, int steps)
{
    QList<int> polled;
    for (int i = 0; i < steps; ++i)
        polled << scan.ArbitraryStep(list).value_or(-1);
    return polled;
}
} // namespace

TEST(PeriodScanTest, SeriesWalksUpDownOrStays)
{
    EXPECT_EQ(SeriesPolls("1", "3", 7), (QList<int>{1, 2, 3, 1, 2, 3, 1}));
    // Downwards the first address comes twice in a row after each wrap.
    EXPECT_EQ(SeriesPolls("5", "3", 10), (QList<int>{5, 4, 3, 5, 5, 4, 3, 5, 5, 4}));
    EXPECT_EQ(SeriesPolls("3", "1", 8), (QList<int>{3, 2, 1, 3, 3, 2, 1, 3}));
    EXPECT_EQ(SeriesPolls("7", "7", 4), (QList<int>{7, 7, 7, 7}));
    // 247 is the highest bound accepted, and a range ending on it wraps like any other.
    EXPECT_EQ(SeriesPolls("246", "247", 5), (QList<int>{246, 247, 246, 247, 246}));
}

TEST(PeriodScanTest, SeriesRestartTakesTheBoundsAfresh)
{
    PeriodScan scan;
    scan.Restart();
    EXPECT_EQ(scan.SeriesStep("1", "3"), 1);
    EXPECT_EQ(scan.SeriesStep("1", "3"), 2);
    // Fields changed while paused count from the next start on.
    scan.Pause();
    // While paused the step still answers from the bounds taken at the last Restart, so it goes on
    // to 3 instead of jumping to 9.
    EXPECT_EQ(scan.SeriesStep("9", "9"), 3);
    scan.Restart();
    // Only after Restart are the new bounds 9 and 9 taken.
    EXPECT_EQ(scan.SeriesStep("9", "9"), 9);
}

TEST(PeriodScanTest, SeriesNeverPollsWithoutAValidRange)
{
    PeriodScan scan;
    // A PeriodScan that was never restarted refuses to step, so the empty optional tests false.
    EXPECT_FALSE(scan.SeriesStep("1", "3")) << "never started";
    scan.Restart();
    // Bounds of 0, 248 or an empty text each refuse that step, but the scan is not stopped: the
    // first valid bounds step at once from their start.
    EXPECT_FALSE(scan.SeriesStep("0", "3"));
    EXPECT_FALSE(scan.SeriesStep("1", "248"));
    EXPECT_FALSE(scan.SeriesStep("", "3"));
    EXPECT_EQ(scan.SeriesStep("2", "3"), 2);
}

TEST(PeriodScanTest, ArbitraryListGoesRound)
{
    PeriodScan scan;
    scan.Restart();
    // Seven steps over four addresses wrap once, going back to 1 after 20.
    EXPECT_EQ(ArbitraryPolls(scan, "1,3,4,20", 7), (QList<int>{1, 3, 4, 20, 1, 3, 4}));
}

TEST(PeriodScanTest, ArbitraryListParsedOnLeavingIsUsedAtTheFirstStep)
{
    PeriodScan scan;
    // A list set before Restart is kept through it.
    scan.SetArbitraryList(PeriodScan::ParseArbitraryList("8,9"));
    scan.Restart();
    // The field is read-only while scanning; the list parsed on leaving it is the one used.
    EXPECT_EQ(ArbitraryPolls(scan, "ignored", 3), (QList<int>{8, 9, 8}));
}

TEST(PeriodScanTest, ArbitraryStepNeverPollsAddressZeroNorPastTheList)
{
    PeriodScan scan;
    // The parse of 1,,3 fails, so the list set here is empty and no step yields an address,
    // whatever text is passed.
    scan.SetArbitraryList(PeriodScan::ParseArbitraryList("1,,3"));
    scan.Restart();
    EXPECT_EQ(ArbitraryPolls(scan, "1,,3", 3), (QList<int>{-1, -1, -1}));

    PeriodScan empty;
    empty.Restart();
    // A scan that was given no list also yields nothing.
    EXPECT_EQ(ArbitraryPolls(empty, "", 2), (QList<int>{-1, -1}));

    // A list that shrinks between two scans is read within its new end.
    PeriodScan shrinking;
    shrinking.Restart();
    // With no list set, the steps follow the text passed in, as in ArbitraryListGoesRound.
    EXPECT_EQ(ArbitraryPolls(shrinking, "4,5,6", 2), (QList<int>{4, 5}));
    shrinking.SetArbitraryList(PeriodScan::ParseArbitraryList("7"));
    // After two steps the next position would be the third entry, but with a one-entry list the
    // steps stay on 7 instead of reading past its end.
    EXPECT_EQ(ArbitraryPolls(shrinking, "7", 2), (QList<int>{7, 7}));
}

TEST(PeriodScanTest, ListParsingAcceptsOrRefusesWithItsMessage)
{
    // One typed text with everything the parse gives back: success, the addresses, the tidied
    // text, the message and whether the field's text is to be selected.
    struct Case
    {
        const char *typed;
        bool ok;
        QList<int> addresses;
        const char *text;
        const char *message;
        bool selectText;
    };
    // One trailing comma is dropped, so 5, becomes 5 and 5,, keeps 5,. A lone comma, 5,, and a
    // zero are refused with the short range message and no selection. Values above 247, a gap
    // between commas and a non-number get longer messages with the text selected. A space is not
    // trimmed: in "2, 3" the piece " 3" fails as not a number. 99999999999 is refused as out of
    // range, not as a non-number.
    const Case cases[] = {
        {"1,3,4,20", true, {1, 3, 4, 20}, "1,3,4,20", "", false},
        {"5,", true, {5}, "5", "", false},
        {"247", true, {247}, "247", "", false},
        {"", false, {}, "", "Please input data!", false},
        {",", false, {}, "", "Invalid data! Range:1-247!", false},
        {"5,,", false, {}, "5,", "Invalid data! Range:1-247!", false},
        {"0,5", false, {}, "0,5", "Invalid data! Range:1-247!", false},
        {"1,300", false, {}, "1,300", "Invalid input data! Valid range: 1-247.", true},
        {"1,99999999999", false, {}, "1,99999999999", "Invalid input data! Valid range: 1-247.", true},
        {"1,,3", false, {}, "1,,3", "Invalid data! An address is missing between two commas.", true},
        {"1,x,3", false, {}, "1,x,3",
         "Invalid data! \"x\" is not a number; type addresses from 1 to 247 separated by commas.", true},
        {"2, 3", false, {}, "2, 3",
         "Invalid data! \" 3\" is not a number; type addresses from 1 to 247 separated by commas.", true},
    };
    for (const Case &c : cases) {
        const ArbitraryListParse parse = PeriodScan::ParseArbitraryList(QString::fromLatin1(c.typed));
        EXPECT_EQ(parse.ok, c.ok) << c.typed;
        EXPECT_EQ(parse.addresses, c.addresses) << c.typed;
        EXPECT_EQ(parse.text, c.text) << c.typed;
        EXPECT_EQ(parse.message, c.message) << c.typed;
        EXPECT_EQ(parse.selectText, c.selectText) << c.typed;
    }
}

TEST(PeriodScanTest, FieldChecksOfPeriodAndBounds)
{
    // The period is whole milliseconds from 100 to 360000, both ends included. An empty text gets
    // the input message, and a number out of range gets the range message with its text selected.
    // 1e3 is refused, so exponent notation is not read as a number.
    EXPECT_EQ(PeriodScan::CheckScanPeriod("").message, "Please input data!");
    EXPECT_EQ(PeriodScan::CheckScanPeriod("99").message, "Invalid input data! Valid range: 100-360000.");
    EXPECT_TRUE(PeriodScan::CheckScanPeriod("99").selectText);
    EXPECT_FALSE(PeriodScan::CheckScanPeriod("360001").ok);
    EXPECT_FALSE(PeriodScan::CheckScanPeriod("1e3").ok);
    EXPECT_EQ(PeriodScan::CheckScanPeriod("360000").value, 360000);
    EXPECT_EQ(PeriodScan::CheckScanPeriod("100").value, 100);

    // The bounds share one message, with two spaces before Range, whether the text is empty, zero,
    // 248, negative or ends in a space.
    for (const char *bad : {"", "0", "248", "-1", "1 "})
        EXPECT_EQ(PeriodScan::CheckSeriesBound(bad).message, "Invalid data!  Range:1-247!") << bad;
    EXPECT_EQ(PeriodScan::CheckSeriesBound("247").value, 247);
}

// ---------------------------------------------------------------------------------------
// The period scan group of the page

class ScanGroupTest : public ::testing::Test
{
protected:
    // Each test gets a fresh scripted seam, whose shown list collects the messages the page
    // reports; TearDown sets the seam instance back to null.
    void SetUp() override
    {
        seam = ScriptedUiSeam::Install();
    }
    void TearDown() override { UiSeam::setInstance(nullptr); }

    // Sends a focus-out with the tab reason straight to the field, so the field's leave check runs
    // without moving the real focus.
    static void LeaveByTab(QWidget *field)
    {
        QFocusEvent leave(QEvent::FocusOut, Qt::TabFocusReason);
        QApplication::sendEvent(field, &leave);
    }

    // engine and shared are declared before page, which is built from them, so they are
    // constructed before it and destroyed after it.
    EngineState engine;
    WindowState shared;
    DrivePage page{engine, shared};
    ScriptedUiSeam *seam = nullptr;
};

TEST_F(ScanGroupTest, StartLocksTheFieldsAndPauseFreesThem)
{
    bool protocolLocked = false;
    // Records the flag the page emits as the scan starts and pauses.
    QObject::connect(&page, &DrivePage::scanRunningChanged, [&](bool running) { protocolLocked = running; });
    // The period in the field is taken when the scan starts, as scanPeriodMs shows.
    page.ScanPeriod->setText("250");
    page.UPeriodScan->click();
    EXPECT_TRUE(engine.periodScanRunning);
    EXPECT_EQ(engine.scanPeriodMs, 250);
    EXPECT_EQ(page.UPeriodScan->text(), "Pause");
    EXPECT_TRUE(protocolLocked);
    EXPECT_FALSE(page.SeriesType->isEnabled());
    EXPECT_FALSE(page.ArbitraryType->isEnabled());
    for (QLineEdit *field : {page.SeriesStart, page.SeriesStop, page.ArbitraryNum, page.ScanPeriod})
        EXPECT_TRUE(field->isReadOnly());

    // A nonzero tick count set while running is set back to 0 by the pause.
    engine.intervalTicks = 5;
    page.UPeriodScan->click();
    EXPECT_FALSE(engine.periodScanRunning);
    EXPECT_EQ(engine.intervalTicks, 0);
    EXPECT_EQ(page.UPeriodScan->text(), "Scan");
    EXPECT_FALSE(protocolLocked);
    EXPECT_TRUE(page.SeriesType->isEnabled());
    EXPECT_FALSE(page.ScanPeriod->isReadOnly());
    // Starting and pausing a valid scan shows no message.
    EXPECT_TRUE(seam->shown.isEmpty());
}

TEST_F(ScanGroupTest, BroadcastOrBadAddressesKeepTheScanFromStarting)
{
    // With CheckBox1 checked the start is refused with the broadcast message, and the button keeps
    // its Scan text.
    page.CheckBox1->setChecked(true);
    page.UPeriodScan->click();
    EXPECT_EQ(seam->texts(), QStringList{"Stop broadcast before you start refresh!"});
    EXPECT_EQ(page.UPeriodScan->text(), "Scan");
    page.CheckBox1->setChecked(false);

    seam->shown.clear();
    // A series start of 0 fails the bound check, so the scan does not start.
    page.SeriesStart->setText("0");
    page.UPeriodScan->click();
    EXPECT_EQ(seam->texts(), QStringList{"Invalid data!  Range:1-247!"});
    EXPECT_FALSE(engine.periodScanRunning);

    seam->shown.clear();
    // In arbitrary mode the list is parsed on start as well, and the gap between the commas stops
    // it.
    page.ArbitraryType->setChecked(true);
    page.ArbitraryNum->setText("1,,3");
    page.UPeriodScan->click();
    EXPECT_EQ(seam->texts(), QStringList{"Invalid data! An address is missing between two commas."});
    EXPECT_FALSE(engine.periodScanRunning);
}

TEST_F(ScanGroupTest, BadPeriodIsReportedButTheScanRunsWithTheLastAcceptedOne)
{
    page.ScanPeriod->setText("400");
    // Leaving the field with 400 makes 400 the accepted period. The 50 typed afterwards is
    // reported on start, but the scan still runs at 400.
    LeaveByTab(page.ScanPeriod);
    page.ScanPeriod->setText("50");
    page.UPeriodScan->click();
    EXPECT_EQ(seam->texts(), QStringList{"Invalid input data! Valid range: 100-360000."});
    EXPECT_TRUE(engine.periodScanRunning);
    EXPECT_EQ(engine.scanPeriodMs, 400);
}

TEST_F(ScanGroupTest, LeavingTheListFieldTidiesAndParsesIt)
{
    page.ArbitraryNum->setText("5,");
    // Leaving the field tidies 5, into 5 and hands the parsed list to the page's scan.
    LeaveByTab(page.ArbitraryNum);
    EXPECT_EQ(page.ArbitraryNum->text(), "5");
    EXPECT_EQ(page.scan.arbitraryList(), QList<int>{5});

    page.ArbitraryNum->setText("1,300");
    // A refused list empties the scan's list instead of keeping the earlier {5}.
    LeaveByTab(page.ArbitraryNum);
    EXPECT_EQ(seam->texts(), QStringList{"Invalid input data! Valid range: 1-247."});
    EXPECT_TRUE(page.scan.arbitraryList().isEmpty());

    seam->shown.clear();
    page.SeriesStop->setText("");
    // An emptied bound is refused on leaving, with the bound message.
    LeaveByTab(page.SeriesStop);
    EXPECT_EQ(seam->texts(), QStringList{"Invalid data!  Range:1-247!"});
}

TEST_F(ScanGroupTest, KeyFiltersLetOnlyTheirCharactersIn)
{
    page.SeriesStart->clear();
    // The bound field drops letters, commas, spaces and signs. The list field keeps digits and
    // commas, Backspace still edits it, and the slave address combo takes digits only.
    QTest::keyClicks(page.SeriesStart, "1a,2 -3");
    EXPECT_EQ(page.SeriesStart->text(), "123");
    page.ArbitraryNum->clear();
    QTest::keyClicks(page.ArbitraryNum, "1,a3;4.");
    EXPECT_EQ(page.ArbitraryNum->text(), "1,34");
    QTest::keyClick(page.ArbitraryNum, Qt::Key_Backspace);
    EXPECT_EQ(page.ArbitraryNum->text(), "1,3");
    page.MachineID->setEditText("");
    QTest::keyClicks(page.MachineID, "1x2,");
    EXPECT_EQ(page.MachineID->currentText(), "12");
}

TEST_F(ScanGroupTest, SlaveAddressCheck)
{
    // An address refused on leaving leaves savedSlaveAddress at its old value of 7.
    shared.savedSlaveAddress = "7";
    page.MachineID->setEditText("248");
    LeaveByTab(page.MachineID);
    EXPECT_EQ(seam->texts(), QStringList{"Invalid input! Valid range:0-247!"});
    EXPECT_EQ(shared.savedSlaveAddress, "7");

    seam->shown.clear();
    page.MachineID->setEditText("");
    // The empty text fails and 247 is saved, and between the two of them exactly one message is
    // shown.
    EXPECT_FALSE(page.MachineIDExit());
    page.MachineID->setEditText("247");
    EXPECT_TRUE(page.MachineIDExit());
    EXPECT_EQ(shared.savedSlaveAddress, "247");
    EXPECT_EQ(seam->shown.size(), 1);
}

TEST_F(ScanGroupTest, StepsWaitWhileTheSlaveAddressIsBeingRetyped)
{
    page.SeriesStart->setText("4");
    page.SeriesStop->setText("5");
    page.UPeriodScan->click();
    // With the slave address emptied the series step yields nothing and does not advance, so once
    // 3 is typed the steps start at 4.
    page.MachineID->setEditText("");
    EXPECT_FALSE(page.SeriesScanStep());
    page.MachineID->setEditText("3");
    EXPECT_EQ(page.SeriesScanStep(), 4);
    EXPECT_EQ(page.SeriesScanStep(), 5);
}

TEST_F(ScanGroupTest, ChoosingASeriesShowsTheSpeedRowAsCurrentSpeed)
{
    // Before any series is chosen the row reads Output Speed.
    EXPECT_EQ(page.Label16->text(), "Output Speed");
    page.show();
    page.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    page.DriveSeries->setFocus(Qt::OtherFocusReason);
    // One Down key in the focused series combo selects QX70_Above30KW, which renames the row to
    // Current Speed with the unit r/min.
    QTest::keyClick(page.DriveSeries, Qt::Key_Down);
    EXPECT_EQ(page.DriveSeries->currentText(), "QX70_Above30KW");
    EXPECT_EQ(page.Label16->text(), "Current Speed");
    EXPECT_EQ(page.Label20->text(), "r/min");
}
