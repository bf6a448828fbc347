/*
 * Tests the function-table file actions: how an export name gets its extension, that an export
 * copies the table shown and asks before replacing a file, that an import switches the grid to the
 * chosen file until the series box is left, and that a file without the parameter fields raises
 * the table's error. Each test builds a ParamRig over a small table. The scripted seam hands out
 * its file names and message-box answers in order, one per file dialog or question the action
 * opens.
 */
#include "ParamTestRig.h"

#include "params/window/FunctionTableFiles.h"

#include <QAbstractItemModel>
#include <QFileInfo>
#include <gtest/gtest.h>

// The check looks only at the last three letters, in all-lower or all-upper case. "olddbf" counts
// as carrying the extension although it has no dot. The mixed-case ".Dbf" does not count, so
// ".dbf" is appended after it.
TEST(FunctionFiles, ExportNameGetsTheExtensionByItsLastThreeLetters)
{
    EXPECT_EQ(FunctionTableFiles::ExportFileName("/t/UFunc"), "/t/UFunc.dbf");
    EXPECT_EQ(FunctionTableFiles::ExportFileName("/t/UFunc.DBF"), "/t/UFunc.DBF");
    EXPECT_EQ(FunctionTableFiles::ExportFileName("/t/UFunc.dbf"), "/t/UFunc.dbf");
    EXPECT_EQ(FunctionTableFiles::ExportFileName("/t/UFunc.Dbf"), "/t/UFunc.Dbf.dbf");
    EXPECT_EQ(FunctionTableFiles::ExportFileName("/t/olddbf"), "/t/olddbf");
}

TEST(FunctionFiles, ExportCopiesTheShownTableAndReplacesAFileOnlyOnYes)
{
    ParamRig t({Row("F100", "A", "0", "100", "5"), Row("F101", "", "", "", "")});
    FunctionTableFiles files(t.query, t.page, nullptr);
    QTemporaryDir target;
    // The names are used one per export in order. "copy" becomes "copy.dbf". The next two exports
    // reuse "copy.dbf" so that they meet the overwrite question. The empty name acts as the save
    // dialog being cancelled on the fourth export.
    t.seam->fileNames = {target.filePath("copy"), target.filePath("copy.dbf"), target.filePath("copy.dbf"), QString()};
    files.ExportFunctions1Click();
    const QByteArray first = DbfTestTables::readFile(target.filePath("copy.dbf"));
    // The export is a byte-for-byte copy of the shown table's file in the rig folder.
    EXPECT_EQ(first, DbfTestTables::readFile(t.folder.filePath("QX70_L.DBF")));
    EXPECT_EQ(t.seam->texts(), QStringList{"Have finished exported"});

    // The table changes; a second export to the same name asks first and keeps the file on No.
    t.query.first();
    t.query.edit();
    // Changing NOWDATA makes the source differ from the first copy, so whether the copy is kept or
    // replaced shows in its bytes.
    t.query.setValue("NOWDATA", "6");
    t.query.post();
    t.seam->shown.clear();
    t.seam->answers = {QMessageBox::No};
    files.ExportFunctions1Click();
    ASSERT_EQ(t.seam->shown.size(), 1);
    EXPECT_EQ(t.seam->shown[0].text, QStringLiteral("Are you sure to verride existing file\uFF1F"));
    EXPECT_EQ(t.seam->shown[0].title, "Question");
    EXPECT_EQ(t.seam->shown[0].buttons, QMessageBox::Yes | QMessageBox::No);
    // On No the file still holds the bytes of the first export.
    EXPECT_EQ(DbfTestTables::readFile(target.filePath("copy.dbf")), first);
    // On Yes it is replaced by the table as it stands now.
    t.seam->shown.clear();
    t.seam->answers = {QMessageBox::Yes};
    files.ExportFunctions1Click();
    EXPECT_EQ(t.seam->texts(), (QStringList{QStringLiteral("Are you sure to verride existing file\uFF1F"),
                                            "Have finished exported"}));
    EXPECT_EQ(DbfTestTables::readFile(target.filePath("copy.dbf")), DbfTestTables::readFile(t.folder.filePath("QX70_L.DBF")));
    t.seam->shown.clear();
    files.ExportFunctions1Click(); // cancelled
    // A cancelled save dialog writes nothing and shows no message.
    EXPECT_TRUE(t.seam->shown.isEmpty());

    // The copy imports with the values it was exported with.
    t.seam->fileNames = {target.filePath("copy.dbf")};
    files.ImportFunctions1Click();
    // The import points the query at the chosen file itself, so later edits land in that file.
    EXPECT_EQ(t.query.tablePath(), target.filePath("copy.dbf"));
    EXPECT_EQ(t.Text(0, "NOWDATA"), "6");
    EXPECT_EQ(t.page.DBGrid1->model()->rowCount(), 2);

    // A folder that cannot be written is reported.
    t.seam->fileNames = {target.filePath("missing/copy.dbf")};
    files.ExportFunctions1Click();
    ASSERT_EQ(t.seam->shown.size(), 1);
    EXPECT_TRUE(t.seam->shown[0].text.contains("could not be copied")) << t.seam->shown[0].text.toStdString();
}

TEST(FunctionFiles, ImportShowsEveryRecordUntilTheSeriesBoxIsLeft)
{
    ParamRig t({Row("F100", "A", "0", "100", "5"), Row("F101", "", "", "", "")});
    FunctionTableFiles files(t.query, t.page, nullptr);
    QTemporaryDir elsewhere;
    WriteParamTable(elsewhere.filePath("saved.dbf"),
                    {{"F100", "A", "0", "100", "0", "42", "42", "T"}, {"F101", "", "", "", "", "", "", "F"},
                     {"F102", "Rated current", "0.0", "100.0", "0.0", "", "", "T"}});
    t.seam->fileNames = {elsewhere.filePath("saved.dbf")};
    files.ImportFunctions1Click();
    const QAbstractItemModel *model = t.page.DBGrid1->model();
    EXPECT_EQ(model->rowCount(), 3);   // the record without a NAME too
    EXPECT_EQ(model->columnCount(), 8); // WRITEABLE shows until the table is re-opened
    EXPECT_EQ(t.Text(0, "NOWDATA"), "42");
    EXPECT_EQ(t.page.paramTableName, "saved.dbf");

    // A read stores into the imported file; the re-opened grid hides WRITEABLE again.
    t.drive.registers[0x0102] = 125;
    t.SelectCell(2, "CODE");
    t.shared.currentParamCode = "102";
    t.dialog.Button4Click();
    // A positive count is required before the grid is checked.
    ASSERT_GT(t.TickUntilExamined(), 0);
    EXPECT_EQ(model->columnCount(), 7);
    EXPECT_EQ(model->rowCount(), 3);
    EXPECT_EQ(t.Text(2, "NOWDATA"), "12.5");

    // An export now copies the imported file.
    QTemporaryDir target;
    t.seam->fileNames = {target.filePath("again.DBF")};
    files.ExportFunctions1Click();
    EXPECT_EQ(DbfTestTables::readFile(target.filePath("again.DBF")),
              DbfTestTables::readFile(elsewhere.filePath("saved.dbf")));

    // Leaving the series box reloads the series' shipped table: the query returns to QX70_L.DBF
    // and the grid to the rig's one named row.
    t.page.DriveSeriesExit(0);
    EXPECT_EQ(model->rowCount(), 1);
    EXPECT_EQ(t.query.tablePath(), QFileInfo(t.folder.filePath("QX70_L.DBF")).absoluteFilePath());
}

TEST(FunctionFiles, AFileWithoutTheParameterFieldsFailsWithTheTablesMessage)
{
    ParamRig t({Row("F100", "A")});
    FunctionTableFiles files(t.query, t.page, nullptr);
    QTemporaryDir elsewhere;
    // A table whose only field is NAME, so the parameter fields such as CODE are missing.
    DbfTestTables::writeTable(elsewhere.filePath("other.dbf"), {{"NAME", 'C', 10}}, {{"x"}});
    t.seam->fileNames = {elsewhere.filePath("other.dbf")};
    try {
        files.ImportFunctions1Click();
        FAIL() << "the import should fail";
    } catch (const DataError &error) {
        EXPECT_TRUE(error.text().contains("CODE")) << error.text().toStdString();
    }
    // The failed import leaves the grid empty rather than on the table shown before.
    EXPECT_EQ(t.page.DBGrid1->model()->rowCount(), 0);
}
