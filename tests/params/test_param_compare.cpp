// Comparing the drive's parameters with a function table, a clone workbook or the
// defaults: the value rules, and the list against the simulated drive on a pseudo-terminal,
// driven by clicks.
#include "clone/WorkbookReader.h"
#include "clone/WorkbookWriter.h"
#include "dbf/DbfQuery.h"
#include "drive/window/DrivePage.h"
#include "modbus/FrameCodec.h"
#include "params/ParamCompare.h"
#include "params/window/ParamCompareDialog.h"
#include "params/ParamRules.h"
#include "params/window/ParamPage.h"
#include "params/window/ReadWriteAll.h"
#include "support/WindowOnSimDriveTest.h"

#include "ParamTestRig.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTableWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

// Text is scaled by ten to the power of decimals into a 16-bit word. "1.5" at two decimals gives
// 150, and "7,5" at one gives 75. Zeros beyond the decimals are dropped rather than refused.
// 655.35 at two decimals gives 65535, the largest word.
TEST(ParamCompareValues, FileValuesBecomeRegisterWordsWhicheverDecimalPointTheyCarry)
{
    const auto word = [](const char *text, int decimals) { return ValueTextToRegister(text, decimals).word; };
    EXPECT_EQ(word("50", 2), 5000u);
    EXPECT_EQ(word("1.5", 2), 150u);
    EXPECT_EQ(word("7,5", 1), 75u);
    EXPECT_EQ(word("5.000", 1), 50u); // trailing zeros carry nothing
    EXPECT_EQ(word(".5", 1), 5u);
    EXPECT_EQ(word(" 0008 ", 0), 8u);
    EXPECT_EQ(word("655.35", 2), 65535u);
    // The upper edge itself is accepted.
    EXPECT_EQ(ValueTextToRegister("655.35", 2).refusal, ValueTextWord::Refusal::None);

    using Refusal = ValueTextWord::Refusal;
    // Returns "accepted" when a nonzero word came out, otherwise the problem text of the refusal.
    const auto refused = [](const char *text, int decimals, Refusal expected) {
        const ValueTextWord result = ValueTextToRegister(QString::fromUtf8(text), decimals);
        EXPECT_EQ(result.refusal, expected) << text;
        return result.word ? QStringLiteral("accepted") : result.problem;
    };
    // Only trailing zeros may exceed the decimals. The third decimal 5 of "1.255" is refused.
    EXPECT_EQ(refused("1.255", 2, Refusal::TooManyDecimals), "more decimals than the parameter's 2");
    // 65536 no longer fits in the word.
    EXPECT_EQ(refused("655.36", 2, Refusal::TooLarge), "more than the parameter carries");
    EXPECT_EQ(refused("99999999999999999999", 0, Refusal::TooLarge), "more than the parameter carries");
    // Empty text, a lone point, repeated or mixed separators, a sign, an exponent and letters are
    // all refused as not a number.
    for (const char *text : {"", ".", "1.2.3", "1,2.3", "-5", "5e3", "abc", "\u0665"}) // the last: an Arabic five
        EXPECT_EQ(refused(text, 2, Refusal::NotANumber), "not a number") << text;
}

TEST(ParamCompareValues, CloneSheetRowsRunFromBelowTheHeadingsToTheFirstEmptyCode)
{
    // The heading row is skipped. F109, with no value, is left out. F114 keeps only its first two
    // cells. The row with an empty code ends the list, so F115 is never reached.
    const QList<QStringList> cells = {
        {"Function", "Value"}, {"F100", "8"}, {"F109", ""}, {"F114", "5.0", "ignored"}, {"", "1"}, {"F115", "9"}};
    const QList<FileValue> values = ParamCompare::CloneSheetValues(cells);
    ASSERT_EQ(values.size(), 2);
    EXPECT_EQ(values[0].code, "F100");
    EXPECT_EQ(values[1].code, "F114");
    EXPECT_EQ(values[1].value, "5.0");
}

namespace {

// The window on slave 1 of the simulated drive, shown on the parameter page.
class CompareOnSimulatedDrive : public WindowOnSimDriveTest
{
protected:
    void SetUp() override
    {
        // ASCII framing with a 60 ms reply timeout. Slave 1 is then shown, and page points at the
        // parameter page that the tests click on.
        WindowOnSimDriveTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(StartWindow(WindowOnLine::Framing::Ascii, 60));
        ASSERT_TRUE(window->ShowActive(1));
        page = form->TabSheet2;
    }

    unsigned DriveRaw(const char *code)
    {
        // Reads the raw word straight from the simulated drive, bypassing the window.
        return line->withDrive(1, [&](simdrive::SimDrive &d) { return unsigned(d.parameter(QString(code))->raw); });
    }
    void SetDriveRaw(const char *code, unsigned raw)
    {
        line->withDrive(1, [&](simdrive::SimDrive &d) {
            // Writes by the parameter's register address, as the drive stores it.
            return d.setParameterRaw(d.parameter(QString(code))->registerAddress, uint16_t(raw));
        });
    }

    // A function table file as Export Functions writes it, with the given NOWDATA values
    // and one code the drive does not have.
    QString FunctionTableFile(const QList<QPair<QString, QString>> &nowdata)
    {
        const QString name = files.filePath(QStringLiteral("UFunc.DBF"));
        // Starts from the shipped table so every drive code is present. Only the rows named in
        // nowdata get a value.
        QFile::copy(window->folder.table(QStringLiteral("QX70_L.DBF")), name);
        DbfQuery q;
        q.setFolder(files.path() + QLatin1Char('/'));
        q.setSql(QStringLiteral("select * from UFunc.DBF"));
        q.open();
        for (int row = 0; row < q.recordCount(); ++row)
            for (const auto &[code, value] : nowdata)
                if (q.textAt(row, QStringLiteral("CODE")) == code) {
                    // The query edits its current record, so each match is reached by rewinding
                    // and moving forward by the row index.
                    q.first();
                    q.moveBy(row);
                    q.edit();
                    q.setValue(QStringLiteral("NOWDATA"), value);
                    q.post();
                }
        // F999 is appended as a code the simulated drive does not have.
        q.append();
        q.setValue(QStringLiteral("CODE"), QStringLiteral("F999"));
        q.setValue(QStringLiteral("NAME"), QStringLiteral("Not in the drive"));
        q.setValue(QStringLiteral("NOWDATA"), QStringLiteral("1"));
        q.post();
        return name;
    }

    // Returns null when the click opened no dialog, for example when the window refused it.
    // Otherwise it waits until the compare walk has finished.
    ParamCompareDialog *OpenCompare(QPushButton *button)
    {
        QTest::mouseClick(button, Qt::LeftButton);
        ParamCompareDialog *dialog = form->compareDialog.data();
        if (dialog) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return !form->paramCompare->walking(); }, 15000));
        }
        return dialog;
    }

    int RowOf(ParamCompareDialog *dialog, const QString &code)
    {
        for (int row = 0; row < dialog->list->rowCount(); ++row)
            if (dialog->list->item(row, ParamCompareDialog::CodeColumn)->text() == code)
                return row;
        // -1 when no row has the code, which Cell turns into "(no row)".
        return -1;
    }
    QString Cell(ParamCompareDialog *dialog, const QString &code, int column)
    {
        const int row = RowOf(dialog, code);
        return row < 0 ? QStringLiteral("(no row)") : dialog->list->item(row, column)->text();
    }
    // Scrolls the Write cell into view and clicks the centre of the check indicator the style
    // draws there, so the tick goes through the mouse path a user takes.
    void Tick(ParamCompareDialog *dialog, const QString &code)
    {
        QTableWidget *list = dialog->list;
        const QModelIndex index = list->model()->index(RowOf(dialog, code), ParamCompareDialog::WriteColumn);
        list->scrollTo(index);
        QStyleOptionViewItem option;
        option.initFrom(list->viewport());
        option.rect = list->visualRect(index);
        option.features = QStyleOptionViewItem::HasCheckIndicator;
        const QRect check = list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, check.center());
    }
    // The parameter page shows a table of these rows (the drive knows every code).
    void ShowTable(const std::vector<ParamRow> &rows)
    {
        // Overwrites the shipped table, then leaves the series box so the page reloads it.
        WriteParamTable(window->folder.table(QStringLiteral("QX70_L.DBF")), rows);
        page->DriveSeriesExit(0);
    }
    bool WritesDone()
    {
        // True once both the compare walk and the engine's wait for a reply are over, within 15
        // seconds.
        return QTest::qWaitFor([&] { return !form->paramCompare->walking() && !form->engineState.awaitingReply; },
                               15000);
    }

    QTemporaryDir files;
    ParamPage *page = nullptr;
};

} // namespace

TEST_F(CompareOnSimulatedDrive, FunctionTableDifferencesAreMarkedAndOnlyTickedRowsAreWritten)
{
    // The drive holds its defaults: F100 8, F109 0.50, F114 5.0, F115 5.0, F118 50.00.
    const QString file = FunctionTableFile({{"F100", "8"},
                                            {"F109", "1.5"},   // one decimal for a parameter with two
                                            {"F114", "5.00"},  // one more than the parameter carries: the same
                                            {"F115", "7,5"},   // saved under a decimal comma
                                            {"F118", "651"},   // beyond its MAX 650.00
                                            {"F128", "1.255"}}); // more decimals than it can take
    seam->fileNames << file;
    ParamCompareDialog *dialog = OpenCompare(page->CompareFile);
    ASSERT_NE(dialog, nullptr) << seam->texts().join('|').toStdString();
    EXPECT_EQ(dialog->windowTitle(), "Compare with file");
    // Seven rows: the six values set here and F999.
    EXPECT_EQ(dialog->list->rowCount(), 7);
    using C = ParamCompareDialog;
    EXPECT_EQ(Cell(dialog, "F100", C::DifferenceColumn), "");
    EXPECT_EQ(Cell(dialog, "F109", C::DriveColumn), "0.50");
    EXPECT_EQ(Cell(dialog, "F109", C::FileColumn), "1.5");
    EXPECT_EQ(Cell(dialog, "F109", C::DifferenceColumn), "differs");
    EXPECT_EQ(Cell(dialog, "F109", C::NameColumn), "Starting frequency");
    EXPECT_EQ(Cell(dialog, "F114", C::DifferenceColumn), "");
    EXPECT_EQ(Cell(dialog, "F115", C::DifferenceColumn), "differs");
    EXPECT_EQ(Cell(dialog, "F118", C::DifferenceColumn), "differs");
    EXPECT_EQ(Cell(dialog, "F128", C::DifferenceColumn), "file value is more decimals than the parameter's 2");
    EXPECT_EQ(Cell(dialog, "F999", C::DifferenceColumn), "refused by the drive");
    // The four that differ are F109, F115, F118 and F128. F999 is the one not read.
    EXPECT_EQ(dialog->progressLabel->text(), "7 parameters: 4 differ, 1 not read");
    // Reading wrote nothing into the drive, nor into the table shown.
    EXPECT_EQ(DriveRaw("F109"), 50u);
    for (int row = 0; row < form->ADOQuery1.recordCount(); ++row)
        EXPECT_EQ(form->ADOQuery1.textAt(row, "NOWDATA"), "") << row;
    EXPECT_FALSE(form->paramWalks->reading());

    // F115 differs too but stays unticked, which the write must respect.
    Tick(dialog, "F109");
    Tick(dialog, "F118");
    Tick(dialog, "F128");
    // Declining the question writes nothing.
    seam->answers << QMessageBox::No;
    // Answered No by the queued answer.
    QTest::mouseClick(dialog->writeSelectedButton, Qt::LeftButton);
    ASSERT_FALSE(seam->shown.isEmpty());
    EXPECT_EQ(seam->shown.last().text, "Write the values of the 3 ticked rows into the drive?");
    EXPECT_FALSE(form->paramCompare->walking());
    EXPECT_EQ(DriveRaw("F109"), 50u);

    seam->answers << QMessageBox::Yes;
    QTest::mouseClick(dialog->writeSelectedButton, Qt::LeftButton);
    ASSERT_TRUE(WritesDone());
    // 1.5 at two decimals is raw 150.
    EXPECT_EQ(DriveRaw("F109"), 150u);
    EXPECT_EQ(DriveRaw("F118"), 5000u); // outside its range: the modify checks keep it back
    EXPECT_EQ(DriveRaw("F115"), 50u);   // not ticked
    // A written row is compared again and no longer differs.
    EXPECT_EQ(Cell(dialog, "F109", C::WrittenColumn), "written");
    EXPECT_EQ(Cell(dialog, "F109", C::DifferenceColumn), "");
    EXPECT_EQ(Cell(dialog, "F118", C::WrittenColumn), "not written: outside the range 1.00 to 650.00");
    EXPECT_EQ(Cell(dialog, "F128", C::WrittenColumn),
              "not written: the file's value is more decimals than the parameter's 2");
    const QString log = dialog->writeLog->toPlainText();
    EXPECT_TRUE(log.contains("F109: written 1.50")) << log.toStdString();
    EXPECT_TRUE(log.contains("F118: not written")) << log.toStdString();

    // One row by itself: select it and write it, without a question.
    const int shownBefore = int(seam->shown.size());
    const int f115 = RowOf(dialog, "F115");
    QTest::mouseClick(dialog->list->viewport(), Qt::LeftButton, {},
                      dialog->list->visualRect(dialog->list->model()->index(f115, C::CodeColumn)).center());
    QTest::mouseClick(dialog->writeRowButton, Qt::LeftButton);
    ASSERT_TRUE(WritesDone());
    EXPECT_EQ(DriveRaw("F115"), 75u);
    // No question was shown for the single row.
    EXPECT_EQ(seam->shown.size(), shownBefore);
    // The earlier write of F109 is untouched.
    EXPECT_EQ(DriveRaw("F109"), 150u);
}

TEST_F(CompareOnSimulatedDrive, DefaultsShowWhatTheDriveChangedAndTheDifferencesExportAsAWorkbook)
{
    // F121 has "--" for its limits and value. F123 has no name and is flagged F. Neither should be
    // compared.
    ShowTable({{"F100", "User password", "0", "9999", "8", "", "", "T"},
               {"F109", "Starting frequency", "0.00", "10.00", "0.50", "", "", "T"},
               {"F114", "1st acceleration time", "0.1", "3000.0", "5.0", "", "", "T"},
               {"F118", "Turnover frequency", "1.00", "650.00", "50.00", "", "", "T"},
               {"F121", "Reserved", "--", "--", "--", "", "", "F"},
               {"F123", "", "", "", "", "", "", "F"}});
    SetDriveRaw("F114", 123); // 12.3 s
    SetDriveRaw("F100", 9);
    ParamCompareDialog *dialog = OpenCompare(page->CompareDefaults);
    ASSERT_NE(dialog, nullptr) << seam->texts().join('|').toStdString();
    EXPECT_EQ(dialog->list->horizontalHeaderItem(ParamCompareDialog::FileColumn)->text(), "Default");
    QStringList differing;
    for (int row = 0; row < dialog->list->rowCount(); ++row)
        if (dialog->list->item(row, ParamCompareDialog::DifferenceColumn)->text() == "differs")
            differing << dialog->list->item(row, ParamCompareDialog::CodeColumn)->text();
    // Only the drive values that moved from the table's defaults differ: F100 is 9 against 8, and
    // F114 is 12.3 against 5.0.
    EXPECT_EQ(differing, (QStringList{"F100", "F114"}));
    EXPECT_EQ(Cell(dialog, "F114", ParamCompareDialog::DriveColumn), "12.3");
    EXPECT_EQ(dialog->list->rowCount(), 4); // neither the reserved row nor the hidden one
    // No timeouts: each row read got an answer.
    EXPECT_EQ(form->engineState.timeoutCount, 0);

    // Given without an extension. The export adds ".xls".
    const QString target = files.filePath(QStringLiteral("differences"));
    seam->fileNames << target;
    QTest::mouseClick(dialog->exportButton, Qt::LeftButton);
    const Workbook::ReadResult read = Workbook::ReadFirstWorksheet(target + ".xls", 10, 5, QStringLiteral("."));
    ASSERT_EQ(read.status, Workbook::ReadResult::Ok) << read.reason.toStdString();
    // The heading row plus the two rows that differ.
    ASSERT_EQ(read.cells.size(), 3);
    EXPECT_EQ(read.cells[0], (QStringList{"Code", "Name", "Drive Value", "Default", "Difference"}));
    EXPECT_EQ(read.cells[2], (QStringList{"F114", "1st acceleration time", "12.3", "5.0", "differs"}));
}

TEST_F(CompareOnSimulatedDrive, CloneWorkbookValuesAreComparedAndCancelStopsTheWalk)
{
    const QString file = files.filePath(QStringLiteral("clone.xls"));
    {
        // F1A3 and "Note" are not parameter codes. The empty row closes the sheet.
        QList<QStringList> cells = {
            {"Function", "Value"}, {"F100", "8"},  {"F114", "6.0"}, {"F1A3", "2"},
            {"F121", "0"},         {"F999", "1"},  {"Note", "5"},   {"", ""}};
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(Workbook::BuildXlsFile(QStringLiteral("StringGrid2"), cells));
    }
    seam->fileNames << file;
    ParamCompareDialog *dialog = OpenCompare(page->CompareFile);
    ASSERT_NE(dialog, nullptr) << seam->texts().join('|').toStdString();
    // F100, F114, F121 and F999 are listed. The two non-codes are not.
    EXPECT_EQ(dialog->list->rowCount(), 4);
    EXPECT_EQ(Cell(dialog, "F100", ParamCompareDialog::DifferenceColumn), "");
    EXPECT_EQ(Cell(dialog, "F121", ParamCompareDialog::DifferenceColumn), "not readable"); // answers FFFF
    EXPECT_EQ(Cell(dialog, "F114", ParamCompareDialog::DifferenceColumn), "differs");
    EXPECT_EQ(Cell(dialog, "F999", ParamCompareDialog::DifferenceColumn), "refused by the drive");
    // A hex index (F1A3) is no parameter code, any more than a note is: both rows are left
    // out and counted, the rest is compared.
    EXPECT_EQ(RowOf(dialog, "F1A3"), -1);
    EXPECT_TRUE(dialog->progressLabel->text().endsWith("; 2 rows of the file name no parameter code"))
        << dialog->progressLabel->text().toStdString();
    dialog->close();

    // Defaults of forty parameters take long enough to cancel on the way.
    std::vector<ParamRow> rows;
    // Codes F100 to F139. The index is padded to two digits with zeros, each with default 1.
    for (int index = 0; index < 40; ++index)
        rows.push_back({qPrintable(QStringLiteral("F1%1").arg(index, 2, 10, QLatin1Char('0'))), "Parameter", "0",
                        "9999", "1", "", "", "T"});
    ShowTable(rows);
    QTest::mouseClick(page->CompareDefaults, Qt::LeftButton);
    dialog = form->compareDialog.data();
    ASSERT_NE(dialog, nullptr);
    // At least three rows must be done, so the cancel lands in the middle of the walk.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->progressBar->value() >= 3; }, 5000));
    QTest::mouseClick(dialog->cancelButton, Qt::LeftButton);
    EXPECT_FALSE(form->paramCompare->walking());
    EXPECT_FALSE(form->paramWalks->reading());
    EXPECT_TRUE(dialog->progressLabel->text().startsWith("Cancelled after ")) << dialog->progressLabel->text().toStdString();
    const int sent = form->engineState.totalCount;
    QTest::qWait(300);
    // Once the walk is cancelled, at most one more request may be counted.
    EXPECT_LE(form->engineState.totalCount, sent + 1);
    // Read all works again afterwards and is not taken for the comparison.
    QTest::mouseClick(dialog->closeButton, Qt::LeftButton);
    QTest::mouseClick(page->ReadAll, Qt::LeftButton);
    EXPECT_TRUE(form->paramWalks->reading());
    // Read all fills NOWDATA in the table shown, so its replies reach the grid and not the closed
    // comparison.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->ADOQuery1.textAt(0, "NOWDATA").isEmpty(); }, 5000));
    EXPECT_EQ(form->ADOQuery1.textAt(0, "NOWDATA"), "8"); // F100 of the drive
}

TEST_F(CompareOnSimulatedDrive, NoReplyFromAnAbsentSlaveAndRefusedWhileTheScanRunsOrForBroadcast)
{
    form->engineState.periodScanRunning = true;
    // While the periodic scan runs, the click is refused with a message and opens no dialog.
    QTest::mouseClick(page->CompareDefaults, Qt::LeftButton);
    EXPECT_EQ(form->compareDialog.data(), nullptr);
    EXPECT_EQ(seam->texts(), QStringList{"Please stop refresh before you start read all function!"});
    form->engineState.periodScanRunning = false;

    // A slave that is not on the line: every row ends as no reply after its tries.
    form->TabSheet1->MachineID->setCurrentText("5");
    ShowTable({{"F100", "User password", "0", "9999", "8", "", "", "T"},
               {"F114", "1st acceleration time", "0.1", "3000.0", "5.0", "", "", "T"}});
    ParamCompareDialog *dialog = OpenCompare(page->CompareDefaults);
    ASSERT_NE(dialog, nullptr) << seam->texts().join('|').toStdString();
    EXPECT_EQ(Cell(dialog, "F100", ParamCompareDialog::DifferenceColumn), "no reply");
    EXPECT_EQ(Cell(dialog, "F114", ParamCompareDialog::DifferenceColumn), "no reply");
    // Each row times out once per try.
    EXPECT_EQ(form->engineState.timeoutCount, 2 * WalkRules::TriesPerRow);
    QTest::mouseClick(dialog->closeButton, Qt::LeftButton);

    // Address 0 is broadcast, for which the compare is refused.
    form->TabSheet1->MachineID->setCurrentText("0");
    QTest::mouseClick(page->CompareFile, Qt::LeftButton);
    EXPECT_EQ(form->compareDialog.data(), nullptr);
    EXPECT_EQ(seam->texts().last(), "Please stop broadcast before you start read all function!");
}
