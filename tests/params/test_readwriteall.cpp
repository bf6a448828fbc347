/*
 * Steps the read-all and write-all walks tick by tick on a test rig with a scripted drive. The
 * tests check which register requests go out and in what order, what ends up in NOWDATA or MODIFY,
 * and which messages and button states the user sees. ParamRig builds the rows, the page, the
 * walks and a fake drive whose register values, silent addresses and refused addresses can be set.
 * RunWalk ticks until the walk ends. Separate tests cover retries, fault replies, the broadcast
 * address, values that cannot be sent and tables that cannot be walked.
 */
#include "ParamTestRig.h"

#include <QCheckBox>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {
// After the two-character slave address, characters 2-3 are the function code and 4-7 the register
// address, so "01060102004B" gives "06:0102".
QStringList Registers(const QStringList &requests)
{
    QStringList registers;
    for (const QString &body : requests)
        registers << body.mid(2, 2) + ":" + body.mid(4, 4);
    return registers;
}
} // namespace

TEST(ReadAll, SkipsReservedRowsAndFinishesWithItsMessage)
{
    ParamRig t({Row("F100", "User password"), Row("F101", "Reserved", "--", "--"), Row("F102", "Rated current")});
    // These are raw words: 170 at 0x0102 shows as 17.0 because code 102 has one place.
    t.drive.registers = {{0x0100, 8}, {0x0102, 170}};
    QPushButton *edit = new QPushButton(&t.page); // a common parameter field
    edit->setEnabled(false);
    t.walks.commonParameterEdits = {edit};

    t.walks.ReadAllClick();
    EXPECT_EQ(t.page.ReadAll->text(), "Read all functions_cancel");
    EXPECT_FALSE(t.page.WriteAll->isEnabled());
    ASSERT_GT(t.RunWalk(), 0);
    // The reserved row F101, with "--" limits, is never requested and keeps a null value.
    EXPECT_EQ(Registers(t.drive.requests), (QStringList{"03:0100", "03:0102"}));
    EXPECT_EQ(t.seam->texts(), QStringList{"Have finished reading all codes!"});
    EXPECT_EQ(t.Text(0, "NOWDATA"), "8");
    EXPECT_EQ(t.Text(2, "MODIFY"), "17.0");
    EXPECT_TRUE(t.query.valueAt(1, "NOWDATA").isNull());
    EXPECT_EQ(t.page.ReadAll->text(), "Read all functions_ok");
    EXPECT_TRUE(t.page.WriteAll->isEnabled());
    EXPECT_EQ(t.page.WalkProgress->text(), "Read all finished: 3 rows");
    // Finishing a walk leaves the common parameter fields as they were; only a cancel enables
    // them.
    EXPECT_FALSE(edit->isEnabled()); // only a cancel gives the fields back
    // The walk's own replies leave the dialog's hint line alone.
    EXPECT_EQ(t.dialog.InputboxHint->text(), "Hint:");
}

TEST(ReadAll, LastRowReservedFinishesAfterTheRowBefore)
{
    ParamRig t({Row("F100", "User password"), Row("F102", "Rated current"), Row("F121", "Reserved", "--", "--")});
    t.walks.ReadAllClick();
    ASSERT_GT(t.RunWalk(), 0);
    EXPECT_EQ(Registers(t.drive.requests), (QStringList{"03:0100", "03:0102"}));
    EXPECT_EQ(t.seam->texts(), QStringList{"Have finished reading all codes!"});
    // The drive answers 0 for a register it was given no value for, and code 102 shows it with one
    // place.
    EXPECT_EQ(t.Text(1, "NOWDATA"), "0.0");
}

TEST(ReadAll, FailedRowIsReadAgainUnlessTheUserChoseToGoOn)
{
    const std::vector<ParamRow> rows = {Row("F100", "A"), Row("F101", "B"), Row("F102", "C")};
    {
        ParamRig t(rows);
        // The drive stays silent twice for 0x0101, so that row is asked three times before it
        // answers and the walk moves on.
        t.drive.silentFor = {0x0101, 0x0101};
        t.walks.ReadAllClick();
        ASSERT_GT(t.RunWalk(), 0);
        EXPECT_EQ(Registers(t.drive.requests), (QStringList{"03:0100", "03:0101", "03:0101", "03:0101", "03:0102"}));
        EXPECT_EQ(t.Text(1, "NOWDATA"), "0");
    }
    {
        ParamRig t(rows);
        // With the go-on box checked, a silent row is given up after one try and its value stays
        // null.
        t.page.CheckBox2->setChecked(true);
        t.drive.silentFor = {0x0101};
        t.walks.ReadAllClick();
        ASSERT_GT(t.RunWalk(), 0);
        EXPECT_EQ(Registers(t.drive.requests), (QStringList{"03:0100", "03:0101", "03:0102"}));
        EXPECT_TRUE(t.query.valueAt(1, "NOWDATA").isNull());
        EXPECT_EQ(t.Text(2, "NOWDATA"), "0.0");
    }
    {
        // A red lamp left over from before the walk is no failure of the walk's.
        ParamRig t(rows);
        t.rig.lamps.SetLampColour(Lamp::Com, LampColour::Red);
        t.walks.ReadAllClick();
        ASSERT_GT(t.RunWalk(), 0);
        EXPECT_EQ(t.drive.requests.size(), 3);
    }
}

TEST(ReadAll, DriveInFaultStopsTheWalk)
{
    ParamRig t({Row("F100", "A"), Row("F101", "B"), Row("F102", "C")});
    // A reply of 0xFFFF stops the walk after that row with the fault warning and resets the
    // button.
    t.drive.registers[0x0101] = 0xFFFF;
    t.walks.ReadAllClick();
    ASSERT_GT(t.RunWalk(), 0);
    EXPECT_EQ(Registers(t.drive.requests), (QStringList{"03:0100", "03:0101"}));
    EXPECT_EQ(t.seam->texts(), QStringList{"Warning! Inverter is in fault status!"});
    EXPECT_EQ(t.page.ReadAll->text(), "Read all functions_ok");
}

TEST(ReadAll, StartConditionsAndCancel)
{
    ParamRig t({Row("F100", "A", "0", "100", "5"), Row("F101", "B", "0", "100", "6")});
    QPushButton *locked = new QPushButton(&t.page);
    QPushButton *edit = new QPushButton(&t.page);
    edit->setEnabled(false);
    t.walks.lockedWhileWalking = {locked};
    t.walks.commonParameterEdits = {edit};
    bool broadcast = false;
    int scanAddress = -1;
    t.walks.BroadcastChecked = [&] { return broadcast; };
    t.walks.SetScanAddress = [&](int address) { scanAddress = address; };

    t.rig.state.periodScanRunning = true;
    // Each start is refused with its own message, in turn for a running refresh, for broadcast and
    // for the run lamp, and no walk begins.
    t.walks.WriteAllClick();
    t.rig.state.periodScanRunning = false;
    broadcast = true;
    t.walks.ReadAllClick();
    broadcast = false;
    t.rig.lamps.SetLampColour(Lamp::Run, LampColour::Lime);
    t.walks.ReadAllClick();
    EXPECT_EQ(t.seam->texts(), (QStringList{"Please stop refresh before you start read all function!",
                                            "Please stop broadcast before you start read all function!",
                                            "Please stop running before you start read all function!"}));
    EXPECT_FALSE(t.walk.running());

    t.rig.lamps.SetLampColour(Lamp::Run, LampColour::White);
    t.machineId = "12";
    t.walks.WriteAllClick();
    EXPECT_TRUE(t.walks.writing());
    EXPECT_EQ(t.page.WriteAll->text(), "Write all functions_cancel");
    EXPECT_FALSE(t.page.ReadAll->isEnabled());
    EXPECT_FALSE(locked->isEnabled());
    // Starting a walk sets the scan address to the machine id, read as decimal.
    EXPECT_EQ(scanAddress, 12);

    t.walks.WriteAllClick(); // cancel
    EXPECT_FALSE(t.walks.writing());
    EXPECT_EQ(t.page.WriteAll->text(), "Write all functions_ok");
    EXPECT_TRUE(t.page.ReadAll->isEnabled());
    EXPECT_TRUE(locked->isEnabled());
    EXPECT_TRUE(edit->isEnabled());

    // A slave address that is no number stops the start, not every step.
    t.machineId = "x";
    // The address is read once when the walk starts, so an unreadable one throws and no walk
    // begins.
    EXPECT_THROW(t.walks.ReadAllClick(), ConversionError);
    EXPECT_FALSE(t.walks.reading());
}

TEST(WriteAll, SkipsRowsNotWriteableAndStopsOnAnEmptyValue)
{
    // F101 is marked "F" and is skipped; F103 has no stored value, which stops the walk before
    // F104.
    ParamRig t({Row("F100", "A", "0", "100", "5"), Row("F101", "B", "0", "100", "7", "F"),
                Row("F102", "Rated power", "--", "--", "7.5"), Row("F103", "D", "0", "100", ""),
                Row("F104", "E", "0", "100", "9")});
    t.walks.WriteAllClick();
    ASSERT_GT(t.RunWalk(), 0);
    // Stored values go out without limit checks, with the parameter's decimals.
    EXPECT_EQ(t.drive.requests, (QStringList{"010601000005", "01060102004B"}));
    EXPECT_EQ(t.seam->texts(), QStringList{"Some functions value are empty!"});
    EXPECT_EQ(t.Text(0, "MODIFY"), "5");
    EXPECT_EQ(t.Text(2, "MODIFY"), "7.5"); // NOWDATA as stored, not normalised
    EXPECT_TRUE(t.query.valueAt(1, "MODIFY").isNull());
    EXPECT_EQ(t.page.WriteAll->text(), "Write all functions_ok");
    EXPECT_EQ(t.page.WalkProgress->text(), "Write all stopped at row 4 of 5");
}

TEST(WriteAll, ValuesThatCannotBeSentLeaveTheirRowAndTheWalkGoesOn)
{
    // "12,5" uses a comma where the separator is a point, and F113's 700.00 at two places would be
    // 70000, so both rows are noted and skipped. F114's 20.0 is sent as 200 = 0xC8.
    ParamRig t({Row("F100", "A", "0", "100", "12,5"), Row("F113", "Target frequency", "F112", "F111", "700.00"),
                Row("F114", "Acceleration time", "0.1", "3000.0", "20.0")});
    t.pageIndex = 0;             // replies go to the walked row whatever page is shown,
    t.shared.commonParamRow = 1; // and never to the common parameter's row
    t.walks.WriteAllClick();
    ASSERT_GT(t.RunWalk(), 0);
    EXPECT_EQ(t.drive.requests, QStringList{"0106010E00C8"});
    EXPECT_EQ(t.Text(2, "MODIFY"), "20.0");
    EXPECT_TRUE(t.query.valueAt(0, "MODIFY").isNull());
    EXPECT_TRUE(t.query.valueAt(1, "MODIFY").isNull());
    EXPECT_EQ(t.seam->texts(), QStringList{"Have finished writing all codes!"});
    EXPECT_EQ(t.page.WalkNote->text(), "Not written (stored value cannot be sent): F100, F113");
    EXPECT_EQ(t.dialog.InputboxHint->text(),
              "Hint: F113 was not written: 700.00 is more than the parameter carries (at most 655.35).");
}

TEST(WriteAll, FailedWriteIsSentAgain)
{
    ParamRig t({Row("F100", "A", "0", "100", "5"), Row("F101", "B", "0", "100", "6")});
    // The drive ignores the first write to 0x0100, so that write is sent again before the walk
    // moves on.
    t.drive.silentFor = {0x0100};
    t.walks.WriteAllClick();
    ASSERT_GT(t.RunWalk(), 0);
    EXPECT_EQ(Registers(t.drive.requests), (QStringList{"06:0100", "06:0100", "06:0101"}));
    EXPECT_EQ(t.Text(0, "MODIFY"), "5");
    EXPECT_EQ(t.Text(1, "MODIFY"), "6");
}

TEST(Walks, ATableThatCannotBeWalkedEndsTheWalkOnce)
{
    // "FX1" is not a valid code, so exactly one DataError ends the walk and later ticks throw
    // nothing.
    ParamRig t({Row("F100", "A"), Row("FX1", "Broken code")});
    t.walks.ReadAllClick();
    int errors = 0;
    for (int i = 0; i < 20; ++i) {
        try {
            t.Tick();
        } catch (const DataError &) {
            ++errors;
        }
    }
    EXPECT_EQ(errors, 1);
    EXPECT_FALSE(t.walks.reading());
    EXPECT_EQ(t.page.ReadAll->text(), "Read all functions_ok");
}

TEST(ReadAll, TheBroadcastAddressIsRefusedAndLongListsOfFailedCodesAreCut)
{
    std::vector<ParamRow> rows;
    for (int index = 0; index < 25; ++index)
        rows.push_back(Row(qPrintable(QStringLiteral("F2%1").arg(index, 2, 10, QLatin1Char('0'))), "P"));
    ParamRig t(rows);
    // No drive answers a read sent to every drive.
    t.machineId = "0";
    t.rig.context.machineId = "0";
    t.walks.ReadAllClick();
    EXPECT_FALSE(t.walks.reading());
    EXPECT_EQ(t.seam->texts(), QStringList{"Read all needs the address of one drive: slave address 0 is the "
                                           "broadcast, which no drive answers."});

    t.seam->shown.clear();
    t.machineId = "1";
    t.rig.context.machineId = "1";
    t.page.CheckBox2->setChecked(true);
    // Refused, not silent: a drive that answers is walked to the end.
    for (int index = 0; index < 25; ++index)
        t.drive.refused << 0x0200 + index;
    t.walks.ReadAllClick();
    ASSERT_GT(t.RunWalk(), 0);
    EXPECT_EQ(t.drive.requests.size(), 25);
    EXPECT_EQ(t.seam->texts(), QStringList{"Finished reading, but these codes got no valid reply and were not read: "
                                           "F200, F201, F202, F203, F204, F205, F206, F207, F208, F209, F210, F211, "
                                           "F212, F213, F214, F215, F216, F217, F218, F219 and 5 more"});
}

TEST(WriteAll, ABroadcastWriteExpectsNoReplyAndIsNotSentAgain)
{
    ParamRig t({Row("F100", "A", "0", "100", "5"), Row("F101", "B", "0", "100", "6")});
    t.machineId = "0";
    t.rig.context.machineId = "0";
    // Slave 00 is the broadcast: each row is written once with no reply expected, and the red lamp
    // set beforehand does not stop the walk.
    t.rig.lamps.SetLampColour(Lamp::Com, LampColour::Red);
    t.walks.WriteAllClick();
    ASSERT_GT(t.RunWalk(), 0);
    EXPECT_EQ(t.drive.requests, (QStringList{"000601000005", "000601010006"}));
    EXPECT_EQ(t.seam->texts(), QStringList{"Have finished writing all codes!"});
}
