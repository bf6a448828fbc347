/*
 * Exercises the functions that load and save the settings tables, against a temporary program
 * folder. In SetUp the fixture points one DbfQuery at that folder's data folder. Each load helper
 * fills a fresh struct through that shared query, so a load sees what an earlier save in the same
 * test put on disk. The tests save and reload values, then overwrite com_pro.dbf with hand-made
 * layouts to imitate older or short tables. An outside python3 dbf script checks which columns
 * record 8 uses. Failures are checked through ConversionError and DataError texts and through the
 * refused records of the user command list.
 */
#include "dbf/DbfTestTables.h"
#include "base/ConversionError.h"
#include "dbf/DbfQuery.h"
#include "datafolder/Settings.h"
#include "support/TempDataFolder.h"

#include <QProcess>

#include <gtest/gtest.h>

class SettingsTables : public ::testing::Test
{
protected:
    // Runs before each test, so every helper below reads the freshly seeded data folder of this
    // test's own folder.
    void SetUp() override { query.setFolder(folder.dataFolder()); }

    // Starts from a default-constructed struct, so nothing from an earlier load in the same test
    // can leak into the result.
    ComProSettings loadComPro()
    {
        ComProSettings s;
        LoadComPro(query, s);
        return s;
    }
    DsparaSettings loadDspara()
    {
        DsparaSettings s;
        LoadDspara(query, s);
        return s;
    }
    // Returns only the accepted rows and expects none to be refused. The test that stores
    // out-of-range row numbers therefore calls LoadUserCommands itself, to read list.refused.
    QList<UserCommandRow> loadUserCommands()
    {
        UserCommandList list;
        LoadUserCommands(query, list);
        EXPECT_TRUE(list.refused.isEmpty());
        return list.rows;
    }

    TempProgramFolder folder;
    DbfQuery query;
};

TEST_F(SettingsTables, ComProValuesSurviveSaveAndLoad)
{
    // Checks that the seeded interval and timeout lie in plausible bounds before they are
    // overwritten: at least 50 ms and at most 100000 ms.
    ComProSettings s = loadComPro();
    EXPECT_GE(s.packetIntervalMs, 50);
    EXPECT_LE(s.replyTimeoutMs, 100000);

    // An index of -1 next to a typed path must come back as -1, so the save stores negative
    // indices unchanged.
    s.comPortIndex = -1;
    s.typedPortPath = QStringLiteral("/dev/ttyUSB0");
    s.seriesStart = QStringLiteral("3");
    s.seriesStop = QStringLiteral("9");
    s.arbitraryNum = QStringLiteral("1,4,20");
    s.modbusModeIndex = 1;
    s.baudIndex = 7;
    s.dataBitIndex = 1;
    s.parityIndex = 2;
    s.stopBitIndex = 1;
    s.packetIntervalMs = 250;
    s.replyTimeoutMs = 1200;
    s.errorCheck = true;
    s.timeoutCheck = false;
    s.addChecksum = true;
    // The third argument is stored with the settings and comes back as storedDecimalSeparator,
    // checked below.
    SaveComPro(query, s, QStringLiteral(","));

    const ComProSettings back = loadComPro();
    EXPECT_EQ(back.comPortIndex, -1);
    EXPECT_EQ(back.typedPortPath, "/dev/ttyUSB0");
    EXPECT_EQ(back.seriesStart, "3");
    EXPECT_EQ(back.seriesStop, "9");
    EXPECT_EQ(back.arbitraryNum, "1,4,20");
    EXPECT_EQ(back.storedDecimalSeparator, ",");
    EXPECT_EQ(back.modbusModeIndex, 1);
    EXPECT_EQ(back.baudIndex, 7);
    EXPECT_EQ(back.dataBitIndex, 1);
    EXPECT_EQ(back.parityIndex, 2);
    EXPECT_EQ(back.stopBitIndex, 1);
    EXPECT_EQ(back.packetIntervalMs, 250);
    EXPECT_EQ(back.replyTimeoutMs, 1200);
    EXPECT_TRUE(back.errorCheck);
    EXPECT_FALSE(back.timeoutCheck);
    EXPECT_TRUE(back.addChecksum);
}

TEST_F(SettingsTables, NonNumericStoredIndexRaisesTheConversionError)
{
    // Writes the text "x1" into RX310 of the first record through the raw query. The table is
    // closed afterwards so that the load opens it afresh.
    query.setSql(QStringLiteral("select * from com_pro.dbf"));
    query.open();
    query.next();
    query.edit();
    query.setValue(QStringLiteral("RX310"), QStringLiteral("x1"));
    query.post();
    query.close();
    try {
        loadComPro();
        FAIL() << "expected a conversion error";
    } catch (const ConversionError &e) {
        // The message quotes the stored text exactly as it stands.
        EXPECT_STREQ(e.what(), "'x1' is not a valid integer value");
    }
}

TEST_F(SettingsTables, DsparaKeepsTheSeriesRecordAndWritesTheSlaveRecord)
{
    DsparaSettings s = loadDspara();
    // For the seed, the record written for the slave lies seriesIndex + 1 records after the first,
    // which is the offset used by moveBy below.
    EXPECT_EQ(s.slaveRecordOffset, s.seriesIndex + 1);
    // Writes the machine id and six values into the record at that offset. The reload shows that
    // the series index is left as it was.
    SaveDspara(query, s.slaveRecordOffset, QStringLiteral("17"), {"50.00", "1.0", "2.0", "3.00", "4.0", "5.0"});
    const DsparaSettings back = loadDspara();
    EXPECT_EQ(back.seriesIndex, s.seriesIndex);
    EXPECT_EQ(back.machineId, "17");

    query.setSql(QStringLiteral("select * from dspara.dbf"));
    query.open();
    // moveBy counts from the first record, so this lands on the record just written. FREQ and
    // JOG_DEC are the first and last of the six values.
    query.moveBy(back.slaveRecordOffset);
    EXPECT_EQ(query.asText(QStringLiteral("FREQ")), "50.00");
    EXPECT_EQ(query.asText(QStringLiteral("JOG_DEC")), "5.0");
}

TEST_F(SettingsTables, UserCommandRowsComeBackAtTheirRowNumbers)
{
    // row is the position in the list, not the record. Rows 3 and 7, saved with gaps between them,
    // must come back with those numbers and in that order.
    UserCommandRow third{3, {"Yes", "F103", "", "", "", "rated power"}};
    UserCommandRow seventh{7, {"No", "", "", "010310000006", "01030C", ""}};
    SaveUserCommands(query, {third, seventh});
    const QList<UserCommandRow> back = loadUserCommands();
    ASSERT_EQ(back.size(), 2);
    EXPECT_EQ(back[0].row, 3);
    EXPECT_EQ(back[0].cells[1], "F103");
    EXPECT_EQ(back[0].cells[5], "rated power");
    EXPECT_EQ(back[1].row, 7);
    EXPECT_EQ(back[1].cells[3], "010310000006");

    // Saving an empty list must leave nothing to load, so a save replaces earlier rows rather than
    // adding to them.
    SaveUserCommands(query, {});
    EXPECT_TRUE(loadUserCommands().isEmpty());
}

TEST_F(SettingsTables, ALongUserCommandListGrowsTheTableAndIsKeptWhole)
{
    QList<UserCommandRow> rows;
    // The code cell pads r % 100 to two digits: r = 7 gives "F107", and r = 150 gives "F150".
    for (int r = 1; r <= 150; ++r)
        rows.append(UserCommandRow{r, {"Yes", QStringLiteral("F1%1").arg(r % 100, 2, 10, QLatin1Char('0')), "", "",
                                       "", QStringLiteral("note %1").arg(r)}});
    SaveUserCommands(query, rows);
    const QList<UserCommandRow> back = loadUserCommands();
    // All 150 rows come back, and the last one still holds its note.
    ASSERT_EQ(back.size(), 150);
    EXPECT_EQ(back.last().row, 150);
    EXPECT_EQ(back.last().cells[5], "note 150");
}

TEST_F(SettingsTables, ATableThatEndsEarlyIsDamagedRatherThanReadTwice)
{
    using namespace DbfTestTables;
    // Rewrites com_pro.dbf with five records and the five older columns, so the loader runs out of
    // records partway through.
    writeTable(folder.table("com_pro.dbf"),
               {{"RX310", 'C', 10}, {"RX450_T", 'C', 20}, {"RX620_W", 'C', 20}, {"RX620", 'C', 254}, {"RX880", 'C', 5}},
               {{"0", "1", "5", "1,2", "."}, {"0"}, {"3"}, {"0"}, {"0"}});
    ComProSettings s;
    // LoadSettingsTable runs the load and returns a message instead of letting the error escape.
    // The message names record 6, the first one missing, as the point from which loading stopped.
    const QString failure = LoadSettingsTable(query, "com_pro.dbf", [&] { LoadComPro(query, s); });
    EXPECT_TRUE(failure.startsWith("The table com_pro.dbf has no record 6.\n\ncom_pro.dbf could not be loaded from "
                                   "record 6 on"))
        << failure.toStdString();

    // Setting SLAVE_ADR of the first dspara record to 2 points at a series the seed has no record
    // for. LoadDspara must throw rather than read some other record, and the test expects the
    // offset to be 1 afterwards.
    query.setSql("select * from dspara.dbf");
    query.open();
    query.edit();
    query.setValue("SLAVE_ADR", "2"); // the seed has records for the series 0 and 1 only
    query.post();
    DsparaSettings d;
    EXPECT_THROW(LoadDspara(query, d), DataError);
    EXPECT_EQ(d.slaveRecordOffset, 1);
}

TEST_F(SettingsTables, AValueTooLongForItsFieldIsNotStoredButEverythingElseIs)
{
    ComProSettings s = loadComPro();
    const QString storedList = s.arbitraryNum;
    // 300 characters exceed the 254 of RX620, and 25 exceed the 20 of RX450_T. The other changed
    // values all fit.
    s.arbitraryNum = QString(300, QLatin1Char('1'));
    s.seriesStart = QString(25, QLatin1Char('2'));
    s.baudIndex = 6;
    s.replyTimeoutMs = 1500;
    s.addChecksum = false;
    // The save names each value that did not fit, by record and column, and RX620_W is not named
    // because seriesStop fits. The reload shows that the fitting values were still stored and that
    // the address list kept its old value.
    try {
        SaveComPro(query, s, ".");
        FAIL() << "expected the values that do not fit to be named";
    } catch (const DataError &e) {
        const QString text = e.text();
        EXPECT_TRUE(text.contains("address list of the Arbitrary Scan (record 1, RX620)")) << e.what();
        EXPECT_TRUE(text.contains("first address of the Series Scan (record 1, RX450_T)")) << e.what();
        EXPECT_FALSE(text.contains("RX620_W")) << e.what();
    }
    const ComProSettings back = loadComPro();
    EXPECT_EQ(back.arbitraryNum, storedList);
    EXPECT_EQ(back.baudIndex, 6);
    EXPECT_EQ(back.replyTimeoutMs, 1500);
    EXPECT_FALSE(back.addChecksum);
}

TEST_F(SettingsTables, StoredRowNumbersOutsideTheListAreRefusedWithTheirRecords)
{
    UserCommandRow row{1, {"Yes", "F101", "", "", "", ""}};
    QList<UserCommandRow> rows;
    // Saved in records 1 to 6. Numbers 2, MaxUserCommandRow and 5 are accepted. 0 (record 2),
    // MaxUserCommandRow + 1 (record 4) and 20000000 (record 5) are refused with their 1-based
    // record numbers.
    for (int number : {2, 0, MaxUserCommandRow, MaxUserCommandRow + 1, 20000000, 5})
        rows << UserCommandRow{number, row.cells};
    SaveUserCommands(query, rows);
    UserCommandList list;
    LoadUserCommands(query, list);
    QList<int> taken;
    for (const UserCommandRow &r : list.rows)
        taken << r.row;
    EXPECT_EQ(taken, (QList<int>{2, MaxUserCommandRow, 5}));
    ASSERT_EQ(list.refused.size(), 3);
    EXPECT_EQ(list.refused[0].record, 2);
    EXPECT_EQ(list.refused[0].row, 0);
    EXPECT_EQ(list.refused[1].record, 4);
    EXPECT_EQ(list.refused[2].record, 5);
    EXPECT_EQ(list.refused[2].row, 20000000);
}

// Fast polling lives in a column of its own: the seed leaves it blank (off, 0 ms), a save
// keeps both values, and a table written before the column existed loads as off and
// saves without it.
TEST_F(SettingsTables, FastPollingIsKeptInItsOwnColumnWhichOlderTablesLack)
{
    // The seed leaves fast polling off with a turnaround of 0. Both values are set, saved and
    // checked again after the reload.
    ComProSettings s = loadComPro();
    EXPECT_FALSE(s.fastPolling);
    EXPECT_EQ(s.turnaroundMs, 0);
    s.fastPolling = true;
    s.turnaroundMs = 20;
    SaveComPro(query, s, QStringLiteral("."));
    const ComProSettings back = loadComPro();
    EXPECT_TRUE(back.fastPolling);
    EXPECT_EQ(back.turnaroundMs, 20);
    EXPECT_EQ(back.modbusModeIndex, s.modbusModeIndex) << "the turnaround shares record 2 with the mode";

    using DbfTestTables::Column;
    // Eight records in the five older columns, without PORTPATH or FASTPOLL. Record 2 holds mode
    // 1, and record 3 holds baud index 3.
    std::vector<QStringList> rows = {{"0", "1", "5", "1,2,3", "."}, {"1"}, {"3"}, {"0"}, {"0"}, {"0"}, {"100"},
                                     {"500", "F", "F", "T"}};
    DbfTestTables::writeTable(folder.dataFolder() + QStringLiteral("/com_pro.dbf"),
                              {{"RX310", 'C', 10}, {"RX450_T", 'C', 20}, {"RX620_W", 'C', 20}, {"RX620", 'C', 254},
                               {"RX880", 'C', 5}},
                              rows);
    // A table without the fast polling column loads with both fast polling and the frame gap off.
    ComProSettings old = loadComPro();
    EXPECT_FALSE(old.fastPolling);
    EXPECT_FALSE(old.minimumFrameGap);
    EXPECT_EQ(old.modbusModeIndex, 1);
    old.fastPolling = true;
    // Saving with fast polling on must not fail on the missing column, and it must leave the baud
    // index of 3 as it was.
    SaveComPro(query, old, QStringLiteral("."));
    EXPECT_EQ(loadComPro().baudIndex, 3);
}

// The frame gap shares record 3 of the fast polling column with the baud rate: a table saved
// before it was kept there has that record blank and loads with the recommended gap.
TEST_F(SettingsTables, TheFrameGapIsKeptInRecordThreeOfTheFastPollingColumn)
{
    // The shipped table leaves the frame gap off. It is saved on together with a baud index and a
    // turnaround, to show that neither overwrites the other.
    ComProSettings s = loadComPro();
    EXPECT_FALSE(s.minimumFrameGap) << "the shipped table leaves it blank";
    s.minimumFrameGap = true;
    s.baudIndex = 7;
    s.turnaroundMs = 5;
    SaveComPro(query, s, QStringLiteral("."));
    ComProSettings back = loadComPro();
    EXPECT_TRUE(back.minimumFrameGap);
    EXPECT_EQ(back.baudIndex, 7);
    EXPECT_EQ(back.turnaroundMs, 5);
    EXPECT_EQ(back.modbusModeIndex, s.modbusModeIndex);

    back.minimumFrameGap = false;
    SaveComPro(query, back, QStringLiteral("."));
    EXPECT_FALSE(loadComPro().minimumFrameGap);

    using DbfTestTables::Column;
    // FASTPOLL holds "1" in record 1 and "20" in record 2 but nothing in record 3. Loading gives
    // fast polling on, a turnaround of 20 and the frame gap off, while the baud index 7 still
    // comes from RX310 of record 3.
    std::vector<QStringList> rows = {{"0", "1", "5", "1,2,3", ".", "", "1"}, {"1", "", "", "", "", "", "20"},
                                     {"7"}, {"1"}, {"0"}, {"0"}, {"100"}, {"500", "F", "F", "T"}};
    DbfTestTables::writeTable(folder.dataFolder() + QStringLiteral("/com_pro.dbf"),
                              {{"RX310", 'C', 10}, {"RX450_T", 'C', 20}, {"RX620_W", 'C', 20}, {"RX620", 'C', 254},
                               {"RX880", 'C', 5}, {"PORTPATH", 'C', 254}, {"FASTPOLL", 'C', 10}},
                              rows);
    const ComProSettings before = loadComPro();
    EXPECT_TRUE(before.fastPolling);
    EXPECT_EQ(before.turnaroundMs, 20);
    EXPECT_FALSE(before.minimumFrameGap);
    EXPECT_EQ(before.baudIndex, 7);
}

namespace {
// Runs python3-dbf, which nobody here wrote, on com_pro.dbf of `folder`: "write T F F"
// makes a table of the shipped layout with those check boxes in record 8, "read" prints
// record 8's RX450_T, RX620_W and RX620 as it sees them.
QString PythonDbf(const QString &folder, const QStringList &arguments)
{
    // In write mode the script deletes com_pro.dbf and builds a db3 table with seven columns and
    // eight records; the last record is "500" followed by the three values from argv[3:6]. In read
    // mode it prints table[7], the eighth record, with its three fields stripped and joined by
    // spaces.
    static const char *const script = R"py(
import os, sys, dbf
path = os.path.join(sys.argv[1], "com_pro.dbf")
if sys.argv[2] == "write":
    os.remove(path)
    table = dbf.Table(path, "RX310 C(10); RX450_T C(20); RX620_W C(20); RX620 C(254); RX880 C(5); "
                      "PORTPATH C(254); FASTPOLL C(10)", dbf_type="db3", codepage="cp1252")
    table.open(dbf.READ_WRITE)
    table.append(("0", "1", "5", "1,2,3", ".", "", ""))
    for value in ("0", "3", "0", "0", "0", "100"):
        table.append((value, "", "", "", "", "", ""))
    table.append(("500",) + tuple(sys.argv[3:6]) + ("", "", ""))
    table.close()
else:
    table = dbf.Table(path)
    table.open(dbf.READ_ONLY)
    print(" ".join(table[7][name].strip() for name in ("rx450_t", "rx620_w", "rx620")))
    table.close()
)py";
    QProcess python;
    // With -c the script sees the folder as argv[1] and the mode as argv[2].
    python.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), QString::fromLatin1(script), folder} + arguments);
    // The process is given up to 60 seconds. A nonzero exit shows the script's stderr in the
    // failure.
    EXPECT_TRUE(python.waitForFinished(60000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    return QString::fromUtf8(python.readAllStandardOutput()).trimmed();
}
} // namespace

// Record 8 keeps "Error Occur" in RX450_T, "Time Out" in RX620_W and "Add checksum into
// command" in RX620: two patterns tell any two of them apart, loaded and saved.
TEST_F(SettingsTables, RecordEightsCheckBoxesAreInTheirColumnsForAnotherDbaseReader)
{
    // "T F F" and "F T F" each have one box set. Together they tell every pair of the three
    // columns apart.
    for (const QStringList &pattern : {QStringList{"T", "F", "F"}, QStringList{"F", "T", "F"}}) {
        SCOPED_TRACE(pattern.join(' ').toStdString());
        PythonDbf(folder.dataFolder(), QStringList{QStringLiteral("write")} + pattern);
        ComProSettings s = loadComPro();
        EXPECT_EQ(s.errorCheck, pattern[0] == "T");
        EXPECT_EQ(s.timeoutCheck, pattern[1] == "T");
        EXPECT_EQ(s.addChecksum, pattern[2] == "T");
        // RX310 of record 8 holds "500", which loads as the reply timeout.
        EXPECT_EQ(s.replyTimeoutMs, 500);

        // Saved the other way round: each box moves to where the other pattern had it.
        s.errorCheck = pattern[0] != "T" && pattern[1] != "T";
        s.timeoutCheck = pattern[0] == "T";
        s.addChecksum = pattern[1] == "T";
        SaveComPro(query, s, QStringLiteral("."));
        const QString expected = QStringList{s.errorCheck ? "T" : "F", s.timeoutCheck ? "T" : "F", s.addChecksum ? "T" : "F"}.join(' ');
        // The outside reader must find each box in its own column after our save.
        EXPECT_EQ(PythonDbf(folder.dataFolder(), {QStringLiteral("read")}), expected);
    }
}

// A damaged table takes these for what it does not hold: they must be what the shipped
// table holds.
TEST_F(SettingsTables, TheShippedSettingsAreThoseOfTheShippedTable)
{
    const ComProSettings shipped = ShippedComPro();
    ComProSettings s;
    // 99 is not the shipped value, so the load must overwrite it from the table rather than leave
    // it.
    s.comPortIndex = 99;
    LoadComPro(query, s);
    EXPECT_EQ(s.comPortIndex, shipped.comPortIndex);
    EXPECT_EQ(s.typedPortPath, shipped.typedPortPath);
    EXPECT_EQ(QStringList({s.seriesStart, s.seriesStop, s.arbitraryNum, s.storedDecimalSeparator}),
              QStringList({shipped.seriesStart, shipped.seriesStop, shipped.arbitraryNum, shipped.storedDecimalSeparator}));
    EXPECT_EQ(QList<int>({s.modbusModeIndex, s.baudIndex, s.dataBitIndex, s.parityIndex, s.stopBitIndex,
                          s.packetIntervalMs, s.replyTimeoutMs, s.turnaroundMs}),
              QList<int>({shipped.modbusModeIndex, shipped.baudIndex, shipped.dataBitIndex, shipped.parityIndex,
                          shipped.stopBitIndex, shipped.packetIntervalMs, shipped.replyTimeoutMs, shipped.turnaroundMs}));
    EXPECT_EQ(QList<bool>({s.errorCheck, s.timeoutCheck, s.addChecksum, s.fastPolling}),
              QList<bool>({shipped.errorCheck, shipped.timeoutCheck, shipped.addChecksum, shipped.fastPolling}));
}
