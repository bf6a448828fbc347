// Read all, write all and the modify dialog over a pseudo-terminal, driven by clicks and
// keys; the requests are checked as they arrive at the drive's end of the line.
#include "ParamLine.h"

#include "params/window/InputBox.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

namespace {
// Forty plain parameters F100..F139, so that a walk takes a few seconds.
std::vector<ParamRow> LongTable()
{
    // Forty rows, each with limits 0 to 9999 and old value "1".
    std::vector<ParamRow> rows;
    for (int index = 0; index < 40; ++index)
        rows.push_back(Row(qPrintable(QStringLiteral("F1%1").arg(index, 2, 10, QLatin1Char('0'))), "Parameter", "0",
                           "9999", "1"));
    return rows;
}

// Builds the expected run of identical requests for a row that is retried.
QStringList Times(const QString &request, int count)
{
    return QStringList(count, request);
}
} // namespace

TEST(WalksOnTheLine, TheDialogsRequestsNameItsOwnRowWhileReadAllRuns)
{
    ParamWindowOnLine t(LongTable());
    ASSERT_TRUE(t.started && t.exposed);
    t.line.drive.registers[0x0100] = 1234;

    QTest::mouseClick(t.page->ReadAll, Qt::LeftButton);
    // Three requests show the walk is running before the dialog opens.
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.line.drive.requests.size() >= 3; }, 5000));

    QString written, readBack, hint;
    bool walkedMeanwhile = false;
    WithModifyDialog(*t.form, 0, [&](TInputBox &dialog) {
        // The edit shows the value the walk read; the user selects it and types over it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Home, Qt::ShiftModifier);
        QTest::keyClicks(QApplication::focusWidget(), "55");
        QTest::mouseClick(dialog.Button1, Qt::LeftButton);
        // Returning early leaves written, readBack and hint empty, so the checks after the dialog
        // report the failure.
        if (!QTest::qWaitFor([&] { return dialog.InputboxHint->text() == "Hint: Modify successfully!"; }, 3000))
            return;
        written = t.Stored(0, "NOWDATA");

        const qsizetype before = t.line.drive.requests.size();
        QTest::mouseClick(dialog.Button4, Qt::LeftButton);
        if (!QTest::qWaitFor([&] { return dialog.InputboxHint->text() == "Hint: Read successfully!"; }, 3000))
            return;
        // The walk goes on under the dialog and does not put its rows' values into it.
        (void)QTest::qWaitFor([&] { return t.line.drive.requests.size() >= before + 4; }, 3000);
        walkedMeanwhile = t.form->paramWalks->reading();
        readBack = dialog.UreadFunc->text();
        hint = dialog.InputboxHint->text();
    });

    EXPECT_EQ(written, "55");
    EXPECT_EQ(readBack, "55");
    EXPECT_EQ(hint, "Hint: Read successfully!");
    EXPECT_TRUE(walkedMeanwhile);
    // The dialog's read went out as a read of F100, besides the walk's own.
    EXPECT_GE(t.line.Requests("03").count("0100:0001"), 2);

    ASSERT_TRUE(t.WalkEnded());
    // The dialog's write is the only write: 0x37 is the 55 typed.
    EXPECT_EQ(t.line.Requests("06"), QStringList{"0100:0037"});
    EXPECT_EQ(t.seam->texts(), QStringList{"Have finished reading all codes!"});
    // Rows 1 to 39 no longer hold the old "1", so the walk reached each of them.
    for (int row = 1; row < 40; ++row)
        EXPECT_NE(t.Stored(row, "NOWDATA"), "1") << row; // every row was walked
}

TEST(WalksOnTheLine, AFailedLastRowIsTriedAgainBeforeTheWalkFinishes)
{
    const std::vector<ParamRow> rows = {Row("F100", "A", "0", "100", "5"), Row("F101", "B", "0", "100", "6"),
                                        Row("F106", "C", "0", "2", "1")};
    {
        ParamWindowOnLine t(rows);
        ASSERT_TRUE(t.started && t.exposed);
        t.line.drive.registers[0x0106] = 2;
        // As the expected requests show, the first request to 0x0106 goes unanswered and the
        // repeat gets a reply.
        t.line.drive.silentFor = {0x0106};
        QTest::mouseClick(t.page->ReadAll, Qt::LeftButton);
        ASSERT_TRUE(t.WalkEnded());
        // The failed last row is sent once more before the finish message.
        EXPECT_EQ(t.line.Requests("03"), (QStringList{"0100:0001", "0101:0001", "0106:0001", "0106:0001"}));
        EXPECT_EQ(t.Stored(2, "NOWDATA"), "2");
        EXPECT_EQ(t.seam->texts(), QStringList{"Have finished reading all codes!"});
    }
    {
        ParamWindowOnLine t(rows);
        ASSERT_TRUE(t.started && t.exposed);
        t.line.drive.silentFor = {0x0106};
        QTest::mouseClick(t.page->WriteAll, Qt::LeftButton);
        ASSERT_TRUE(t.WalkEnded());
        // Write all sends the table's old values 5, 6 and 1, and F106's write is sent twice.
        EXPECT_EQ(t.line.Requests("06"), (QStringList{"0100:0005", "0101:0006", "0106:0001", "0106:0001"}));
        EXPECT_EQ(t.Stored(2, "MODIFY"), "1");
        EXPECT_EQ(t.seam->texts(), QStringList{"Have finished writing all codes!"});
    }
}

TEST(WalksOnTheLine, AWalkThatLeftRowsBehindNamesThemInsteadOfReportingSuccess)
{
    const std::vector<ParamRow> rows = {Row("F100", "A", "0", "100", "5"), Row("F101", "B", "0", "100", "6"),
                                        Row("F106", "C", "0", "2", "1")};
    {
        // The user chose to go on after errors: the silent row is left behind.
        ParamWindowOnLine t(rows);
        ASSERT_TRUE(t.started && t.exposed);
        // With CheckBox2 checked, each silent row is asked for only once, as the expected requests
        // show.
        t.line.drive.silentFor = {0x0101, 0x0106};
        QTest::mouseClick(t.page->CheckBox2, Qt::LeftButton);
        ASSERT_TRUE(t.page->CheckBox2->isChecked());
        QTest::mouseClick(t.page->ReadAll, Qt::LeftButton);
        ASSERT_TRUE(t.WalkEnded());
        EXPECT_EQ(t.line.Requests("03"), (QStringList{"0100:0001", "0101:0001", "0106:0001"}));
        EXPECT_EQ(t.seam->texts(),
                  QStringList{"Finished reading, but these codes got no valid reply and were not read: F101, F106"});
        EXPECT_EQ(t.page->WalkProgress->text(), "Read all finished: 3 rows, 2 not read");
        EXPECT_EQ(t.page->WalkNote->text(), "Not read (no valid reply): F101, F106");
        EXPECT_EQ(t.page->ReadAll->text(), "Read all functions_ok");
    }
    {
        // A write the drive keeps refusing is tried four times, then left behind.
        ParamWindowOnLine t(rows);
        ASSERT_TRUE(t.started && t.exposed);
        // The drive refuses every write to 0x0101.
        t.line.drive.refused = {0x0101};
        QTest::mouseClick(t.page->WriteAll, Qt::LeftButton);
        ASSERT_TRUE(t.WalkEnded());
        EXPECT_EQ(t.line.Requests("06"), QStringList{"0100:0005"} + Times("0101:0006", 4) + QStringList{"0106:0001"});
        EXPECT_EQ(t.seam->texts(),
                  QStringList{"Finished writing, but these codes got no valid reply and were not written: F101"});
        // The row that was never written keeps a null MODIFY.
        EXPECT_TRUE(t.form->ADOQuery1.valueAt(1, "MODIFY").isNull());
        EXPECT_EQ(t.Stored(2, "MODIFY"), "1");
    }
}

TEST(WalksOnTheLine, ReadAllOverAnImportedTableGivesUpOnACodeTheDriveRefuses)
{
    ParamWindowOnLine t({Row("F100", "A")});
    ASSERT_TRUE(t.started && t.exposed);
    // An exported table shows its hidden record (no NAME) once it is imported.
    QTemporaryDir elsewhere;
    const QString imported = elsewhere.filePath(QStringLiteral("drive7.dbf"));
    WriteParamTable(imported, {Row("F100", "A"), {"F101", "", "", "", "", "", "", "F"}, Row("F102", "C")});
    t.seam->fileNames = {imported};
    QTest::keyClick(t.form.get(), Qt::Key_I, Qt::ControlModifier);
    ASSERT_EQ(t.form->ADOQuery1.recordCount(), 3);

    t.line.drive.refused = {0x0101};
    t.line.drive.registers[0x0102] = 7;
    QTest::mouseClick(t.page->ReadAll, Qt::LeftButton);
    ASSERT_TRUE(t.WalkEnded(10000)) << t.line.drive.requests.size() << " requests and still walking";
    // The refused read is sent four times and then dropped, and the walk goes on to F102.
    EXPECT_EQ(t.line.Requests("03"), QStringList{"0100:0001"} + Times("0101:0001", 4) + QStringList{"0102:0001"});
    // F102 has one decimal place, so raw 7 reads as "0.7".
    EXPECT_EQ(t.Stored(2, "NOWDATA"), "0.7");
    EXPECT_EQ(t.seam->texts(),
              QStringList{"Finished reading, but these codes got no valid reply and were not read: F101"});
}

TEST(WalksOnTheLine, WriteAllWritesRowsWithABlankWriteableMarkUnlessReservedOrReadOnly)
{
    ParamWindowOnLine t({Row("F100", "A", "0", "100", "5", ""), Row("F101", "Reserved", "--", "--", "3", ""),
                         Row("F102", "Rated current", "--", "--", "17.0", ""), Row("F106", "B", "0", "2", "2", "F"),
                         Row("F107", "C", "0", "1", "1", "T"), Row("F108", "D", "0", "100", "9", "")});
    ASSERT_TRUE(t.started && t.exposed);
    QTest::mouseClick(t.page->WriteAll, Qt::LeftButton);
    ASSERT_TRUE(t.WalkEnded());
    // F101 (Reserved), F102 ("--" limits) and F106 (mark "F") are skipped; the blank and "T" marks
    // are written.
    EXPECT_EQ(t.line.Requests("06"), (QStringList{"0100:0005", "0107:0001", "0108:0009"}));
    EXPECT_EQ(t.seam->texts(), QStringList{"Have finished writing all codes!"});
    EXPECT_EQ(t.Stored(5, "MODIFY"), "9");
}

TEST(WalksOnTheLine, AnEmptyTableIsRefusedInsteadOfWalkedForEver)
{
    ParamWindowOnLine t({});
    ASSERT_TRUE(t.started && t.exposed);
    for (QPushButton *button : {t.page->WriteAll, t.page->ReadAll}) {
        t.seam->shown.clear();
        QTest::mouseClick(button, Qt::LeftButton);
        // Both walks must end within 2 s with a single message and no request sent.
        EXPECT_TRUE(t.WalkEnded(2000)) << button->text().toStdString();
        ASSERT_EQ(t.seam->texts().size(), 1);
        EXPECT_TRUE(t.seam->texts()[0].startsWith("The parameter table shown has no rows"))
            << t.seam->texts()[0].toStdString();
    }
    EXPECT_TRUE(t.line.drive.requests.isEmpty());
}
