// The parameter page's walks as the user meets them over a pseudo-terminal: one walk at a
// time, nothing swapping the table under it, a line without a drive, a line that loses
// replies, the rows a walk did not read, and the modify dialog's Escape.
#include "ParamLine.h"

#include "params/window/InputBox.h"
#include "params/window/ParamCompareDialog.h"
#include "params/ParamRules.h"
#include "support/WaitFor.h"
#include "support/WindowOnLine.h"

#include "SimDriveLine.h"
#include "SimParameterTable.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
// Forty rows make a walk long enough that clicks can land while it is still running.
constexpr int Rows = 40;

// Forty plain parameters F100..F139, each holding an old value "1"; the drive holds
// 100 + n in register 01nn.
std::vector<ParamRow> LongTable()
{
    return PlainParameters(Rows);
}

// The tests that compare NOWDATA with OwnValue call this before they start a walk.
void FillRegisters(ParamLineDrive &line)
{
    for (int index = 0; index < Rows; ++index)
        line.drive.registers[0x0100 + index] = 100 + index;
}

// The value read all stores for row `index` of LongTable from that drive.
QString OwnValue(int index)
{
    // Row index and parameter number move together, so decimals follow the code. Index 9 is F109,
    // which the Escape test shows has two decimals, so OwnValue(9) formats raw 109 as "1.09".
    const int code = 100 + index;
    return RegisterToValue(unsigned(100 + index), ParamDecimalPlaces(code, 0), QStringLiteral("."));
}

// A walk counts as ended only when both buttons show their "_ok" captions again and the engine is
// no longer awaiting a reply.
bool Idle(ParamWindowOnLine &t)
{
    return t.page->ReadAll->text() == "Read all functions_ok" && t.page->WriteAll->text() == "Write all functions_ok"
           && !t.form->engineState.awaitingReply;
}

// The darkest channel of the text drawn in a row's NOWDATA cell: black text is near 0,
// a row marked as not read is drawn grey.
int DarkestInCell(ParamWindowOnLine &t, int row)
{
    // The NOWDATA column is found among the visible fields, and the cell is scrolled into view so
    // that visualRect lies on the viewport before it is grabbed.
    QTableView *grid = t.page->DBGrid1;
    const int column = int(t.form->ADOQuery1.visibleFieldNames().indexOf(QStringLiteral("NOWDATA")));
    const QModelIndex index = grid->model()->index(row, column);
    grid->scrollTo(index);
    const QImage image = grid->viewport()->grab(grid->visualRect(index)).toImage();
    // This takes the minimum over every channel of every pixel, so any dark text pixel pulls it
    // down; the tests read below 60 as black and above 100 as grey.
    int darkest = 255;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            darkest = std::min({darkest, c.red(), c.green(), c.blue()});
        }
    return darkest;
}

// Chooses "Import Functions" in the File menu with the mouse.
void ImportFromMenu(ParamWindowOnLine &t)
{
    QMenuBar *bar = t.form->menuBar();
    QAction *fileMenu = nullptr;
    // The File action is found by its "&File" text.
    for (QAction *action : bar->actions())
        if (action->text() == "&File")
            fileMenu = action;
    // ASSERT only leaves this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the
    // test as well.
    ASSERT_NE(fileMenu, nullptr);
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(fileMenu).center());
    QMenu *menu = fileMenu->menu();
    // The menu opens asynchronously; clicking its action before it is shown would miss.
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 3000));
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(t.form->ImportFunctions1).center());
}
} // namespace

TEST(WalkWindow, CompareIsRefusedWhileReadAllOrWriteAllRunsAndTheWalkEndsRight)
{
    ParamWindowOnLine t(LongTable());
    ASSERT_TRUE(t.started && t.exposed);
    FillRegisters(t.line);

    QTest::mouseClick(t.page->ReadAll, Qt::LeftButton);
    // Waiting for four requests makes sure the walk is underway before the compare buttons are
    // tried.
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.line.drive.requests.size() >= 4; }, 5000));
    for (QPushButton *compare : {t.page->CompareDefaults, t.page->CompareFile}) {
        QTest::mouseClick(compare, Qt::LeftButton);
        // A refused compare leaves compareDialog null; each click adds one refusal message, hence
        // the two below.
        EXPECT_EQ(t.form->compareDialog.data(), nullptr);
    }
    ASSERT_WAIT_FOR(Idle(t), 15000);
    EXPECT_EQ(t.seam->texts(),
              (QStringList{"Read all is running. Press \"Read all functions_cancel\" to stop it before you compare.",
                           "Read all is running. Press \"Read all functions_cancel\" to stop it before you compare.",
                           "Have finished reading all codes!"}));
    // Exactly Rows reads means the refused compares sent no reads of their own.
    EXPECT_EQ(t.line.Requests("03").size(), Rows);
    for (int row = 0; row < Rows; ++row)
        EXPECT_EQ(t.Stored(row, "NOWDATA"), OwnValue(row)) << row;
    EXPECT_EQ(t.page->WalkProgress->text(), "Read all finished: 40 rows");

    // Clearing the messages means the next check sees only write all's.
    t.seam->shown.clear();
    QTest::mouseClick(t.page->WriteAll, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.line.Requests("06").size() >= 4; }, 5000));
    QTest::mouseClick(t.page->CompareDefaults, Qt::LeftButton);
    EXPECT_EQ(t.form->compareDialog.data(), nullptr);
    ASSERT_WAIT_FOR(Idle(t), 15000);
    EXPECT_EQ(t.seam->texts(),
              (QStringList{"Write all is running. Press \"Write all functions_cancel\" to stop it before you compare.",
                           "Have finished writing all codes!"}));
    // Nothing read in between: the comparison never ran.
    EXPECT_EQ(t.line.Requests("03").size(), Rows);
    EXPECT_EQ(t.line.Requests("06").size(), Rows);
    EXPECT_EQ(t.page->WalkProgress->text(), "Write all finished: 40 rows");
}

TEST(WalkWindow, ImportFunctionsIsRefusedWhileAWalkRunsAndTheTableStays)
{
    ParamWindowOnLine t(LongTable());
    ASSERT_TRUE(t.started && t.exposed);
    FillRegisters(t.line);
    QTemporaryDir elsewhere;
    const QString imported = elsewhere.filePath(QStringLiteral("short.dbf"));
    // Two rows, so a successful import shows as a record count of 2 at the end.
    WriteParamTable(imported, {Row("F100", "A"), Row("F101", "B")});
    const QString shownTable = t.form->ADOQuery1.tablePath();

    for (QPushButton *button : {t.page->ReadAll, t.page->WriteAll}) {
        const bool reading = button == t.page->ReadAll;
        t.seam->shown.clear();
        // Clearing the requests lets each pass be counted on its own against Rows.
        t.line.drive.requests.clear();
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return t.line.drive.requests.size() >= 4; }, 5000));
        // Ctrl+I during read all, the File menu's "Import Functions" during write all.
        t.seam->fileNames = {imported};
        if (reading)
            QTest::keyClick(t.form.get(), Qt::Key_I, Qt::ControlModifier);
        else
            ASSERT_NO_FATAL_FAILURE(ImportFromMenu(t));
        // The file name is still unused, so the refusal came before any file was asked for.
        EXPECT_EQ(t.seam->fileNames.size(), 1) << "a file was asked for";
        EXPECT_EQ(t.form->ADOQuery1.tablePath(), shownTable);
        // The shown table keeps its path and all forty rows while the walk runs.
        EXPECT_EQ(t.form->ADOQuery1.recordCount(), Rows);
        ASSERT_WAIT_FOR(Idle(t), 15000);

        const QString refusal = reading ? QStringLiteral("Read all is running. Press \"Read all functions_cancel\" "
                                                         "to stop it before you import functions.")
                                        : QStringLiteral("Write all is running. Press \"Write all functions_cancel\" "
                                                         "to stop it before you import functions.");
        EXPECT_EQ(t.seam->texts(), (QStringList{refusal,
                                                reading ? QStringLiteral("Have finished reading all codes!")
                                                        : QStringLiteral("Have finished writing all codes!")}));
        EXPECT_EQ(t.line.drive.requests.size(), Rows) << t.line.drive.requests.join(' ').toStdString();
        for (int row = 0; row < Rows; ++row)
            EXPECT_EQ(t.Stored(row, reading ? "NOWDATA" : "MODIFY"), OwnValue(row)) << row;
    }
    // Afterwards the import works again.
    t.seam->fileNames = {imported};
    ASSERT_NO_FATAL_FAILURE(ImportFromMenu(t));
    EXPECT_EQ(t.form->ADOQuery1.recordCount(), 2);
}

TEST(WalkWindow, ReadAllWithNoDriveOnTheLineStopsAfterFiveRowsNamingPortAndSettings)
{
    ParamWindowOnLine t(LongTable());
    ASSERT_TRUE(t.started && t.exposed);
    // A mute drive never replies, so every row of the walk times out.
    t.line.drive.mute = true;
    QTest::mouseClick(t.page->ReadAll, Qt::LeftButton);
    ASSERT_WAIT_FOR(Idle(t), 15000);
    // The port as the protocol settings name it: here the pseudo-terminal's path.
    EXPECT_EQ(t.seam->texts(), QStringList{QStringLiteral("No drive answers at address 1 on %1, ASCII 115200 7 N 1: "
                                                          "read all stopped after 5 rows without a reply.")
                                               .arg(t.line.ttyPath)});
    // Each of the five rows is sent four times before it is given up, and then the walk stops: 5 ×
    // 4 = 20 requests.
    EXPECT_EQ(t.line.drive.requests.size(), 5 * 4);
    EXPECT_EQ(t.page->WalkProgress->text(), "Read all stopped at row 5 of 40");
    // The old values stay, drawn grey: none of them was read.
    EXPECT_EQ(t.Stored(20, "NOWDATA"), "1");
    EXPECT_GT(DarkestInCell(t, 20), 100);
    // Row 2 was tried but got no reply, so it is grey as well.
    EXPECT_GT(DarkestInCell(t, 2), 100);
}

TEST(WalkWindow, RowsACancelledReadAllDidNotReadAreGreyUntilReadAgain)
{
    ParamWindowOnLine t(LongTable());
    ASSERT_TRUE(t.started && t.exposed);
    FillRegisters(t.line);
    // Black text while the values are as loaded.
    EXPECT_LT(DarkestInCell(t, 30), 60);

    QTest::mouseClick(t.page->ReadAll, Qt::LeftButton);
    // Six requests shows the walk is running; the second click on the same button cancels it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.line.drive.requests.size() >= 6; }, 5000));
    QTest::mouseClick(t.page->ReadAll, Qt::LeftButton); // cancel
    ASSERT_WAIT_FOR(Idle(t), 5000);
    // The wait lets a reply that was already on its way be handled before the requests are
    // counted.
    QTest::qWait(200); // a reply still on the line ends
    const int read = int(t.line.drive.requests.size());
    // Each row takes at least one request, so fewer than 30 requests means row 30 and later were
    // never asked for.
    ASSERT_LT(read, 30);
    EXPECT_LT(DarkestInCell(t, 1), 60) << "a row the walk read";
    EXPECT_EQ(t.Stored(30, "NOWDATA"), "1");
    EXPECT_GT(DarkestInCell(t, 30), 100) << "a row the walk did not get to";
    EXPECT_GT(DarkestInCell(t, 39), 100);

    // Reading the row in the modify dialog makes it a read row again.
    bool readBack = false;
    WithModifyDialog(*t.form, 30, [&](TInputBox &dialog) {
        // Button4 reads the dialog's row from the drive.
        QTest::mouseClick(dialog.Button4, Qt::LeftButton);
        readBack = QTest::qWaitFor([&] { return dialog.InputboxHint->text() == "Hint: Read successfully!"; }, 3000);
    });
    ASSERT_TRUE(readBack);
    EXPECT_EQ(t.Stored(30, "NOWDATA"), OwnValue(30));
    // The selected row is drawn highlighted, which would spoil the colour reading, so the
    // selection is moved to row 0 first.
    t.ClickCell(0, QStringLiteral("CODE")); // the highlight moves off the row
    EXPECT_LT(DarkestInCell(t, 30), 60);
    // Only the row read again loses its mark; its neighbour stays grey.
    EXPECT_GT(DarkestInCell(t, 31), 100);
}

TEST(WalkWindow, ALineThatDropsEveryThirdReplyStillReadsEveryRow)
{
    ParamWindowOnLine t(LongTable());
    ASSERT_TRUE(t.started && t.exposed);
    FillRegisters(t.line);
    // Every third reply is dropped, so those rows need another request.
    t.line.drive.dropEvery = 3;
    QTest::mouseClick(t.page->ReadAll, Qt::LeftButton);
    ASSERT_WAIT_FOR(Idle(t), 20000);
    EXPECT_EQ(t.seam->texts(), QStringList{"Have finished reading all codes!"});
    // At least 40 + 40/3 = 53 requests, one more for each dropped reply.
    EXPECT_GE(t.line.drive.requests.size(), Rows + Rows / 3);
    for (int row = 0; row < Rows; ++row)
        EXPECT_EQ(t.Stored(row, "NOWDATA"), OwnValue(row)) << row;
    // An empty note means no row was left behind.
    EXPECT_EQ(t.page->WalkNote->text(), "");
}

TEST(WalkWindow, EscapeClosesTheModifyDialogAsCloseDoesAndTheNextRowShowsNoOldValue)
{
    ParamWindowOnLine t({Row("F109", "Starting frequency", "0.00", "10.00"), Row("F110", "Lower limit", "0.00",
                                                                                  "650.00")});
    ASSERT_TRUE(t.started && t.exposed);
    // At two decimals, raw 500 reads as "5.00".
    t.line.drive.registers[0x0109] = 500;
    TInputBox &dialog = *t.form->InputBox;

    QString readValue;
    WithModifyDialog(
        *t.form, 0,
        [&](TInputBox &opened) {
            QTest::mouseClick(opened.Button4, Qt::LeftButton);
            if (QTest::qWaitFor([&] { return opened.InputboxHint->text() == "Hint: Read successfully!"; }, 3000))
                readValue = opened.UreadFunc->text();
        },
        CloseModifyDialog::Escape);
    EXPECT_EQ(readValue, "5.00");
    ASSERT_FALSE(dialog.isVisible());

    // The placeholder tells a dialog that never opened apart from one that showed empty text.
    QString shownValue = QStringLiteral("(not opened)");
    QString hint;
    WithModifyDialog(*t.form, 1, [&](TInputBox &opened) {
        shownValue = opened.UreadFunc->text();
        hint = opened.InputboxHint->text();
    });
    // The value read on row 0 is not carried into row 1's dialog.
    EXPECT_EQ(shownValue, "");
    EXPECT_EQ(hint, "Hint:");
    // The prompt shows row 1's own limits.
    EXPECT_EQ(dialog.Label3->text(), "Please input data (0.00----650.00)");
}

// The same drive read by kvt read-all and by the window's read all, the drive answering
// every third request three reply time-outs late: the two tables are the same to the
// byte, and every value is its own parameter's.
TEST(WalkWindow, KvtReadAllAndTheWindowsReadAllWriteTheSameTable)
{
    std::vector<ParamRow> rows;
    for (int index = 0; index < 30; ++index) {
        const QByteArray code = QStringLiteral("F1%1").arg(index, 2, 10, QLatin1Char('0')).toLatin1();
        // Row 21 is F121, a Reserved row with "--" limits; the value check below skips it.
        rows.push_back(index == 21 ? Row(code, "Reserved", "--", "--") : Row(code, "Parameter", "0", "9999"));
    }
    TempProgramFolder kvtFolder;
    WriteParamTable(kvtFolder.table(QStringLiteral("QX70_L.DBF")), rows);
    simdrive::SimDriveLine::Options late;
    // 180 ms is three times the 60 ms reply time-out that both kvt and the window are given.
    late.late = std::chrono::milliseconds(180);
    late.lateEvery = 3;
    simdrive::SimDriveLine line(simdrive::SimDriveBus({1}, simdrive::loadParameterTable(kvtFolder.dataFolder(), 0)),
                                late);
    QString error;
    ASSERT_TRUE(line.startOnPseudoTerminal(&error)) << error.toStdString();
    // 0x010E is F114 and 0x011D is F129, since 0x0E is 14 and 0x1D is 29.
    for (const auto &[reg, raw] : {std::pair{0x0103, 1234}, {0x010E, 77}, {0x011D, 3}})
        line.withDrive(1, [&](simdrive::SimDrive &d) { return d.setParameterRaw(uint16_t(reg), uint16_t(raw)); });

    QTemporaryDir files;
    const QString kvtTable = files.filePath(QStringLiteral("kvt.dbf"));
    QProcess kvt;
    // kvt runs with the same port, framing, baud, time-out, address and data folder as the window
    // below, so the two reads differ only in which program does them.
    kvt.start(QStringLiteral(KV_BIN_DIR "/kvt"),
              {"--port", line.ttyPath(), "--mode", "ascii", "--baud", "115200", "--timeout", "60", "--series", "L",
               "--address", "1", "--data-folder", kvtFolder.dataFolder(), "read-all", "--out", kvtTable});
    ASSERT_TRUE(kvt.waitForFinished(60000));
    // A non-zero exit shows kvt's stderr, which is where its reason for failing goes.
    ASSERT_EQ(kvt.exitCode(), 0) << kvt.readAllStandardError().toStdString();

    // The seam records the messages, and the '.' separator keeps both tables formatted alike. Both
    // are undone after the window's scope ends.
    auto *seam = ScriptedUiSeam::Install();
    DecimalSeparator::OverrideForTests(QStringLiteral("."));
    {
        WindowOnLine window(line.ttyPath(), WindowOnLine::Framing::Ascii, 7, 60);
        ASSERT_TRUE(window.started) << seam->texts().join('|').toStdString();
        TForm1 &form = *window.form;
        const QString shown = window.folder.table(QStringLiteral("QX70_L.DBF"));
        // The window's table starts from the same rows as kvt's table, so any byte difference
        // comes from the reads.
        WriteParamTable(shown, rows);
        form.PageControl1->setCurrentIndex(1);
        form.TabSheet2->DriveSeriesExit(0);
        form.show();
        QTest::mouseClick(form.TabSheet2->ReadAll, Qt::LeftButton);
        ASSERT_WAIT_FOR(form.TabSheet2->ReadAll->text() == "Read all functions_ok" && !form.engineState.awaitingReply,
                        20000);
        EXPECT_EQ(seam->texts(), QStringList{"Have finished reading all codes!"});
        QFile a(shown), b(kvtTable);
        ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        const QByteArray windowBytes = a.readAll();
        // The two files must match byte for byte.
        EXPECT_EQ(windowBytes, b.readAll());
        // Each row holds its own register's value: F103, F114 and F129 as set, the others
        // as the drive holds them.
        for (int row = 0; row < int(rows.size()); ++row) {
            if (row == 21)
                continue;
            const QString code = form.ADOQuery1.textAt(row, QStringLiteral("CODE"));
            // The register comes from the digits after "F1": "F114" gives "14", that is 0x0100 +
            // 14 = 0x010E.
            const uint16_t reg = uint16_t(0x0100 + code.mid(2).toInt());
            const unsigned raw =
                line.withDrive(1, [&](simdrive::SimDrive &d) { return unsigned(d.parameter(reg)->raw); });
            EXPECT_EQ(form.ADOQuery1.textAt(row, QStringLiteral("NOWDATA")),
                      RegisterToValue(raw, ParamDecimalPlaces(100 + row, 0), QStringLiteral(".")))
                << code.toStdString();
        }
        // 1234 at F103's two decimals reads as "12.34", so value and row line up.
        EXPECT_EQ(form.ADOQuery1.textAt(3, QStringLiteral("NOWDATA")), "12.34");
    }
    UiSeam::setInstance(nullptr);
    DecimalSeparator::OverrideForTests(QString());
}
