/*
 * Runs the settings load and save functions on a temporary copy of the tables, through one
 * DbfQuery aimed at the data folder. The tests check that every value saved comes back as written,
 * and that a non-numeric stored index raises ConversionError quoting the stored text. They also
 * check that dspara.dbf writes only the slave record, and that the command list keeps its row
 * numbers, grows past its shipped size and can be emptied.
 */
#include "app/ConversionError.h"
#include "app/DbfQuery.h"
#include "app/Settings.h"
#include "support/TempDataFolder.h"

#include <gtest/gtest.h>

class SettingsTables : public ::testing::Test
{
protected:
    // Every function under test reads and writes through this query, so it must point at the data
    // folder before the first call.
    void SetUp() override { query.setFolder(folder.dataFolder()); }

    TempProgramFolder folder;
    DbfQuery query;
};

TEST_F(SettingsTables, ComProValuesSurviveSaveAndLoad)
{
    ComProSettings s = LoadComPro(query);
    // The shipped table gives a packet interval of at least 50 ms and a reply timeout of at most
    // 100000 ms.
    EXPECT_GE(s.packetIntervalMs, 50);
    EXPECT_LE(s.replyTimeoutMs, 100000);

    // Index -1 together with typedPortPath stores a port that matches no list item.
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
    // The decimal separator is passed apart from the settings and comes back in
    // storedDecimalSeparator.
    SaveComPro(query, s, QStringLiteral(","));

    const ComProSettings back = LoadComPro(query);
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
    query.setSql(QStringLiteral("select * from com_pro.dbf"));
    query.open();
    query.next();
    query.edit();
    // The first record's RX310 gets the non-numeric text x1, so LoadComPro must throw while
    // reading it.
    query.setValue(QStringLiteral("RX310"), QStringLiteral("x1"));
    query.post();
    query.close();
    try {
        LoadComPro(query);
        FAIL() << "expected a conversion error";
    } catch (const ConversionError &e) {
        EXPECT_STREQ(e.what(), "'x1' is not a valid integer value");
    }
}

TEST_F(SettingsTables, DsparaKeepsTheSeriesRecordAndWritesTheSlaveRecord)
{
    DsparaSettings s = LoadDspara(query);
    // The slave record follows the series record: its offset from the first record is seriesIndex
    // + 1.
    EXPECT_EQ(s.slaveRecordOffset, s.seriesIndex + 1);
    // The address and six parameter texts go into the slave record; FREQ takes the first text and
    // JOG_DEC the last.
    SaveDspara(query, s.slaveRecordOffset, QStringLiteral("17"), {"50.00", "1.0", "2.0", "3.00", "4.0", "5.0"});
    const DsparaSettings back = LoadDspara(query);
    EXPECT_EQ(back.seriesIndex, s.seriesIndex);
    EXPECT_EQ(back.machineId, "17");

    query.setSql(QStringLiteral("select * from dspara.dbf"));
    query.open();
    // moveBy from the first record lands on the slave record.
    query.moveBy(back.slaveRecordOffset);
    EXPECT_EQ(query.asText(QStringLiteral("FREQ")), "50.00");
    EXPECT_EQ(query.asText(QStringLiteral("JOG_DEC")), "5.0");
}

TEST_F(SettingsTables, UserCommandRowsComeBackAtTheirRowNumbers)
{
    // Only rows 3 and 7 are saved. They come back in order with their own row numbers, not
    // renumbered as rows 1 and 2.
    UserCommandRow third{3, {"Yes", "F103", "", "", "", "rated power"}};
    UserCommandRow seventh{7, {"No", "", "", "010310000006", "01030C", ""}};
    SaveUserCommands(query, {third, seventh});
    const QList<UserCommandRow> back = LoadUserCommands(query);
    ASSERT_EQ(back.size(), 2);
    EXPECT_EQ(back[0].row, 3);
    EXPECT_EQ(back[0].cells[1], "F103");
    EXPECT_EQ(back[0].cells[5], "rated power");
    EXPECT_EQ(back[1].row, 7);
    EXPECT_EQ(back[1].cells[3], "010310000006");

    // Saving an empty list leaves nothing to load.
    SaveUserCommands(query, {});
    EXPECT_TRUE(LoadUserCommands(query).isEmpty());
}

TEST_F(SettingsTables, ALongUserCommandListGrowsTheTableAndIsKeptWhole)
{
    QList<UserCommandRow> rows;
    for (int r = 1; r <= 150; ++r)
        rows.append(UserCommandRow{r, {"Yes", QStringLiteral("F1%1").arg(r % 100, 2, 10, QLatin1Char('0')), "", "",
                                       "", QStringLiteral("note %1").arg(r)}});
    SaveUserCommands(query, rows);
    const QList<UserCommandRow> back = LoadUserCommands(query);
    ASSERT_EQ(back.size(), 150);
    EXPECT_EQ(back.last().row, 150);
    EXPECT_EQ(back.last().cells[5], "note 150");
}
