/*
 * Runs whole transfers between the clone page and a simulated drive on the line that CloneLineTest
 * provides. Each test checks both the request texts seen on the line and what the drive stored.
 * fillList lays rows out as the list keeps them, with row 0 as the header and an empty closing
 * row. downloadComplete waits until the drive's download record is complete and the module no
 * longer reports a running transfer. Tests start the drive, trigger buttons or module handlers,
 * and wait on the line or the module before checking.
 */
#include "CloneLine.h"

#include "ui/window/StringGrid.h"
#include "clone/window/CloneModule.h"
#include "clone/window/ClonePage.h"
#include "modbus/CommLog.h"
#include "usercmd/window/UserDefinePage.h"

#include <QLineEdit>
#include <QAction>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

using namespace simdrive;

namespace {
// Collects one column from every row, header and closing row included, so two lists compare whole.
QStringList listColumn(const StringGrid &list, int column)
{
    QStringList cells;
    for (int r = 0; r < list.RowCount(); ++r)
        cells.append(list.Cells(column, r));
    return cells;
}
} // namespace

class CloneTransferTest : public CloneLineTest
{
protected:
    ClonePage &page() { return *form->TabSheet4; }
    StringGrid &list() { return *form->TabSheet4->StringGrid2; }

    void fillList(const QList<QPair<QString, QString>> &rows)
    {
        // Two rows beyond the parameters: row 0 stays the header and the last row is left empty.
        list().setRowCount(int(rows.size()) + 2);
        for (int i = 0; i < rows.size(); ++i) {
            list().setCells(0, i + 1, rows[i].first);
            list().setCells(1, i + 1, rows[i].second);
        }
        // Clearing the closing row makes the list end in an empty row whatever it held before.
        list().setCells(0, int(rows.size()) + 1, QString());
        list().setCells(1, int(rows.size()) + 1, QString());
    }

    bool downloadComplete()
    {
        // Waiting on the module as well keeps the checks from running while it still handles the
        // last reply.
        return waitFor([&] { return driveDownload().complete() && !form->cloneModule->TransferRunning(); });
    }
};

TEST_F(CloneTransferTest, UploadFillsTheListAndDownloadWritesItBackPacketByPacket)
{
    startDrive(numberedDriveParameters(73));
    // Upload and Download stay disabled until Button3 enables the clone module on the drive.
    EXPECT_FALSE(page().Button1->isEnabled());
    EXPECT_FALSE(page().Button2->isEnabled());
    page().Button3->click();
    ASSERT_TRUE(waitFor([&] { return page().Button1->isEnabled(); }));
    EXPECT_TRUE(line->withDrive(1, [](SimDrive &d) { return d.cloneModuleEnabled(); }));

    page().Button1->click();
    // 017223500001 goes out only after the last packet of a completed upload, so its appearance
    // marks the end of the upload.
    ASSERT_TRUE(waitFor([&] { return sawRequestStarting("017223500001"); }));
    EXPECT_TRUE(page().Button2->isEnabled());
    EXPECT_EQ(page().Edit1->text(), "2");
    // The 75 rows are 73 parameters plus the header and the closing row.
    ASSERT_EQ(list().RowCount(), 75);
    EXPECT_EQ(list().Cells(0, 0), "Function");
    EXPECT_EQ(list().Cells(0, 1), "F100");
    EXPECT_EQ(list().Cells(1, 1), "0");
    // The decimal places shown come from the drive's parameters, not from the list.
    EXPECT_EQ(list().Cells(0, 4), "F103"); // two decimal places in the first series
    EXPECT_EQ(list().Cells(1, 4), "0.30");
    EXPECT_EQ(list().Cells(0, 3), "F102"); // one decimal place
    EXPECT_EQ(list().Cells(1, 3), "2.0");
    EXPECT_EQ(list().Cells(0, 73), "F172");
    EXPECT_EQ(list().Cells(1, 73), "720");
    EXPECT_TRUE(list().Cells(0, 74).isEmpty());
    // Two packets cover 73 entries, so a third is never asked for.
    EXPECT_TRUE(sawRequestStarting("016223100001"));
    EXPECT_TRUE(sawRequestStarting("016223100002"));
    EXPECT_FALSE(sawRequestStarting("016223100003"));

    page().Button2->click();
    ASSERT_TRUE(downloadComplete());
    const CloneDownload received = driveDownload();
    EXPECT_EQ(received.header->packageCount, 2);
    EXPECT_EQ(received.packetsReceived, 2);
    // Packet 1 carries fifty entries (C9), and packet 2 carries the remaining 23 (5D, which is 23
    // times 4 plus 1).
    EXPECT_TRUE(sawRequestStarting("01642410C901"));
    EXPECT_TRUE(sawRequestStarting("016424105D02"));
    const std::vector<CloneEntry> uploaded = line->withDrive(1, [](SimDrive &d) { return d.cloneUploadEntries(); });
    EXPECT_EQ(received.entries, uploaded);
    EXPECT_EQ(seam->texts(), (QStringList{"Upload finished: 73 parameters in 2 packets.",
                                          "Download finished: 73 parameters in 2 packets."}));
}

TEST_F(CloneTransferTest, DownloadHeaderAndEntriesFollowTheListValues)
{
    startDrive(numberedDriveParameters(73));
    QList<QPair<QString, QString>> rows;
    for (int i = 0; i < 10; ++i)
        rows.append({QStringLiteral("F1%1").arg(i, 2, 10, QChar('0')), QStringLiteral("1")});
    rows[3].second = QStringLiteral("7.5");   // F103: the header's power, 0.01 kW
    rows[4].second = QStringLiteral("380");   // F104: the header's voltage
    rows[5].second = QStringLiteral("1.567"); // F105, two decimals: cut, not rounded
    fillList(rows);
    // Edit2's copy code goes into the header as 0C.
    page().Edit2->setText(QStringLiteral("12")); // copy code of an earlier upload

    form->cloneModule->Button2Click();
    ASSERT_TRUE(downloadComplete()) << seam->texts().join('|').toStdString();
    // The header holds one package, copy code 0C, voltage 017C taken from F104 and power 02EE
    // taken from F103's 7.5.
    EXPECT_TRUE(sawRequestStarting("0154240014000100" "0C" "017C02EE000000000000000000000000"));
    EXPECT_EQ(page().Edit4->text(), "750");
    // Ten entries give count byte 29. Each entry is a group, a number and a word, so F102's 1 at
    // one decimal place goes out as 000A.
    EXPECT_TRUE(sawRequestStarting("016424102901" "01000001" "01010001" "0102000A"));
    const CloneDownload received = driveDownload();
    ASSERT_EQ(received.entries.size(), 10u);
    EXPECT_EQ(received.entries[3], (CloneEntry{1, 3, 750}));
    // 1.567 at two places is cut to 156, which is 0x009C.
    EXPECT_EQ(received.entries[5], (CloneEntry{1, 5, 0x009C}));
    EXPECT_EQ(received.header->power, 0x02EE);
}

TEST_F(CloneTransferTest, ExactlyFiftyParametersEndWithAnEmptySecondPacket)
{
    startDrive(numberedDriveParameters(73));
    QList<QPair<QString, QString>> rows;
    for (int i = 0; i < 50; ++i)
        rows.append({QStringLiteral("F1%1").arg(i, 2, 10, QChar('0')), QStringLiteral("2")});
    fillList(rows);
    // Edit2 and Edit3 supply the copy code and the voltage for the header.
    page().Edit2->setText(QStringLiteral("0"));
    page().Edit3->setText(QStringLiteral("380"));

    form->cloneModule->Button2Click();
    ASSERT_TRUE(downloadComplete()) << seam->texts().join('|').toStdString();
    EXPECT_EQ(driveDownload().header->packageCount, 2);
    // Fifty entries fill packet 1, so packet 2 goes out with count byte 01 and no entries.
    EXPECT_TRUE(sawRequestStarting("01642410C901"));
    EXPECT_TRUE(sawRequestStarting("016424100102"));
    EXPECT_EQ(driveDownload().entries.size(), 50u);
}

// A clone module may answer an accepted download packet with C4 instead of 64; the
// download goes on with the next packet just the same.
TEST_F(CloneTransferTest, DownloadPacketsAnsweredWithC4AreAccepted)
{
    startDrive(numberedDriveParameters(73));
    line->withDrive(1, [](SimDrive &d) { d.setDownloadAnsweredWithC4(true); });
    QList<QPair<QString, QString>> rows;
    for (int i = 0; i < 73; ++i)
        rows.append({QStringLiteral("F1%1").arg(i, 2, 10, QChar('0')), QStringLiteral("1")});
    fillList(rows);
    page().Edit2->setText(QStringLiteral("0"));
    page().Edit3->setText(QStringLiteral("380"));

    form->cloneModule->Button2Click();
    ASSERT_TRUE(downloadComplete()) << seam->texts().join('|').toStdString();
    EXPECT_EQ(driveDownload().packetsReceived, 2);
    EXPECT_EQ(driveDownload().entries.size(), 73u);
    // A C4 answer counts as no error, and its log line is not marked red.
    EXPECT_EQ(form->engineState.errorCount, 0);
    const CommLog &log = form->commLog;
    ASSERT_GT(log.LineCount(), 0);
    EXPECT_TRUE(log.Line(log.LineCount() - 1).contains(QStringLiteral("R >   :01C4")))
        << log.Line(log.LineCount() - 1).toStdString();
    EXPECT_FALSE(log.IsLineRed(log.LineCount() - 1));
}

// A drive that refuses a download packet answers with the exception form of 64 (E4):
// the download stops there as a bad reply and the next packet is not sent.
TEST_F(CloneTransferTest, APacketTheDriveRefusesEndsTheDownload)
{
    std::vector<SimParameter> parameters = numberedDriveParameters(73);
    // F101 gets an upper limit of 100, so the drive refuses the 500 placed in row 2.
    parameters[1] = *parameterFromRow(QStringLiteral("F101"), "Parameter", "0", "100", "10", 0);
    startDrive(parameters);
    QList<QPair<QString, QString>> rows;
    for (int i = 0; i < 60; ++i)
        rows.append({QStringLiteral("F1%1").arg(i, 2, 10, QChar('0')), QStringLiteral("1")});
    rows[1].second = QStringLiteral("500"); // above the drive's limit of 100
    fillList(rows);
    page().Edit2->setText(QStringLiteral("0"));
    page().Edit3->setText(QStringLiteral("380"));

    form->cloneModule->Button2Click();
    // The refusal shows as exactly one error; the pause after it leaves time for a second packet
    // that must not go out.
    ASSERT_TRUE(waitFor([&] { return form->engineState.errorCount == 1; })) << seam->texts().join('|').toStdString();
    QTest::qWait(300);
    EXPECT_TRUE(sawRequestStarting("01642410C901"));
    // 2D would be packet 2, carrying the last ten of the sixty entries.
    EXPECT_FALSE(sawRequestStarting("016424102D02"));
    EXPECT_FALSE(form->cloneModule->TransferRunning());
    // The drive stored no packet, since it refused the first.
    EXPECT_EQ(driveDownload().packetsReceived, 0);
    const CommLog &log = form->commLog;
    ASSERT_GT(log.LineCount(), 0);
    EXPECT_TRUE(log.Line(log.LineCount() - 1).contains(QStringLiteral("R >   :01E403")));
    EXPECT_TRUE(log.Line(log.LineCount() - 1).contains(QStringLiteral("exception 03")));
    EXPECT_TRUE(log.IsLineRed(log.LineCount() - 1));
}

TEST_F(CloneTransferTest, ARowThatCannotBeSentStopsTheDownloadBeforeAnythingGoesOut)
{
    startDrive(numberedDriveParameters(73));
    page().Edit2->setText(QStringLiteral("0"));
    struct Case { QString code; QString value; QString message; };
    // Row numbers count the header as row 0, so the second parameter is row 2; 655.36 at two
    // places becomes 65536, one past a word.
    const Case cases[] = {
        {"F101", "abc", "Row 2 of the list (F101): \"abc\" is not a number of 0 or more. Nothing was downloaded."},
        {"F101", "", "Row 2 of the list (F101): the value is empty. Nothing was downloaded."},
        {"F101", "70000", "Row 2 of the list (F101): 70000 does not fit the 0 to 65535 a parameter word holds. "
                          "Nothing was downloaded."},
        {"F103", "655.36", "Row 2 of the list (F103): 655.36 does not fit the 0 to 65535 a parameter word holds. "
                           "Nothing was downloaded."},
        {"X101", "1", "Row 2 of the list: \"X101\" is not a parameter code such as F103. Nothing was downloaded."},
    };
    for (const Case &c : cases) {
        // Each case fails validation before the header is built, so nothing is queued.
        fillList({{"F100", "1"}, {c.code, c.value}, {"F104", "380"}});
        seam->shown.clear();
        form->cloneModule->Button2Click();
        ASSERT_EQ(seam->texts(), QStringList{c.message});
        EXPECT_EQ(form->engineState.cloneQueued2, 0);
    }
    // With no F104 row and Edit3 cleared, the header voltage has no source.
    fillList({{"F100", "1"}});
    page().Edit3->clear();
    seam->shown.clear();
    form->cloneModule->Button2Click();
    EXPECT_EQ(seam->texts(), QStringList{"The voltage of the download header is unknown: the list has no F104 row and "
                                         "no upload has filled it in. Nothing was downloaded."});
    // Two rows are just the header and the closing row, with no parameters between them.
    list().setRowCount(2);
    seam->shown.clear();
    form->cloneModule->Button2Click();
    EXPECT_EQ(seam->texts(), QStringList{"The list holds no parameters to download."});
    // The pause lets any wrongly queued header reach the line before the check that none started.
    waitFor([] { return false; }, 300);
    EXPECT_FALSE(sawRequestStarting("0154"));
}

TEST_F(CloneTransferTest, ASecondTransferIsRefusedWhileOneRuns)
{
    // 120 parameters need three packets, which keeps the transfer running long enough for the
    // second clicks.
    startDrive(numberedDriveParameters(120));
    // Enabling Button1 by hand skips the Button3 step.
    page().Button1->setEnabled(true);
    page().Button1->click();
    // The second click arrives while the first upload runs, so it produces the busy message, once.
    page().Button1->click();
    EXPECT_EQ(seam->texts(), QStringList{CloneModule::BusyMessage});
    ASSERT_TRUE(waitFor([&] { return sawRequestStarting("016223100001"); }));
    // Download and Button7 are refused during the upload too: neither a 0154 header nor the
    // 010B0F00 request appears.
    form->cloneModule->Button2Click();
    form->cloneModule->Button7Click();
    ASSERT_TRUE(waitFor([&] { return sawRequestStarting("017223500001"); }));
    // The 122 rows are 120 parameters plus the header and the closing row.
    EXPECT_EQ(list().RowCount(), 122);
    EXPECT_FALSE(sawRequestStarting("010B0F00"));
    EXPECT_FALSE(sawRequestStarting("0154"));

}

TEST_F(CloneTransferTest, ATransferWithoutAnAnswerIsOverAfterItsTimeOut)
{
    // The drive serves only slave 2, so every request to slave 1 times out.
    startDrive(numberedDriveParameters(10), 0, {2}); // nobody answers slave 1
    form->cloneModule->Button1Click();
    ASSERT_TRUE(waitFor([&] { return form->engineState.timeoutCount > 0; }));
    // The timeout ends the transfer, so the next click starts a new one without the busy message
    // and queues one request.
    EXPECT_FALSE(form->cloneModule->TransferRunning());
    form->cloneModule->Button1Click();
    EXPECT_TRUE(seam->shown.isEmpty());
    EXPECT_EQ(form->engineState.cloneQueued, 1);
}

TEST_F(CloneTransferTest, PageAndMenuWorkbookItemsExchangeBothLists)
{
    startDrive(numberedDriveParameters(73));
    form->cloneModule->Button1Click();
    ASSERT_TRUE(waitFor([&] { return page().Button2->isEnabled() && !form->cloneModule->TransferRunning(); }));
    const QStringList uploadedCodes = listColumn(list(), 0);
    const QStringList uploadedValues = listColumn(list(), 1);
    // seam->fileNames answers the save and open dialogs in turn.
    const QString file = window->folder.path() + QStringLiteral("/clone");

    seam->shown.clear();
    seam->fileNames = {file};
    page().Button6->click();
    EXPECT_EQ(seam->texts(), QStringList{"Have finished exported"});

    // Shrinking the list and disabling Download show that the import restores both.
    list().setRowCount(3);
    page().Button2->setEnabled(false);
    seam->shown.clear();
    // The import opens the name with .xls added, which is where the export wrote.
    seam->fileNames = {file + QStringLiteral(".xls")};
    page().Button5->click();
    EXPECT_EQ(seam->texts(), QStringList{"Have finished imported"});
    EXPECT_TRUE(page().Button2->isEnabled());
    EXPECT_EQ(listColumn(list(), 0), uploadedCodes);
    EXPECT_EQ(listColumn(list(), 1), uploadedValues);

    // The user command page's export and import run through the menu actions.
    form->PageControl1->setCurrentIndex(2);
    StringGrid &commands = *form->TabSheet3->StringGrid1;
    commands.setCells(3, 4, QStringLiteral("010310000006"));
    seam->shown.clear();
    seam->fileNames = {window->folder.path() + QStringLiteral("/commands.xls")};
    form->Export1->trigger();
    EXPECT_TRUE(seam->shown.isEmpty()) << "the user command export shows no message";
    commands.setCells(3, 4, QString());
    seam->fileNames = {window->folder.path() + QStringLiteral("/commands.xls")};
    form->Import->trigger();
    EXPECT_EQ(commands.Cells(3, 4), "010310000006");
    // After the import, the header cell of column 3 holds its title.
    EXPECT_EQ(commands.Cells(3, 0), "Command to Send");
}
