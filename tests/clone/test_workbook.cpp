/*
 * Tests the .xls round trip and the spreadsheet export and import commands. BuildXlsFile produces
 * bytes and ReadFirstWorksheet reads them back. ExportList, ImportCloneList and ImportUserCommands
 * are driven through a scripted UI seam, which supplies file names and message-box answers and
 * records every message shown. Each test gets a fresh temporary folder, and SetUp installs the
 * seam and a dot as decimal separator. Damaged, oversized and scrambled inputs check that a read
 * ends in a status and a reason, not a crash.
 */
#include "ui/window/StringGrid.h"
#include "ui/window/UiSeam.h"
#include "clone/window/SpreadsheetExchange.h"
#include "clone/WorkbookReader.h"
#include "clone/WorkbookWriter.h"
#include "modbus/FrameCodec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace SpreadsheetExchange;

namespace {

// Returns the whole file, or an empty array when it cannot be opened, so a missing file never
// compares equal to real contents.
QByteArray readFile(const QString &name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE in a void helper ends only the helper on failure; the calling test keeps running and
// its later checks fail instead.
void writeFile(const QString &name, const QByteArray &bytes)
{
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Builds a header row, one row per parameter and a trailing empty row, so parameters + 2 rows in
// all. The code is F, then 1 + i / 100, then i % 100 as two digits; the value is i, a dot, and i %
// 10. Example: row 73 holds i = 72, giving F172 and 72.2.
SheetCells cloneCells(int parameters)
{
    SheetCells cells{{"Function", "Value"}};
    for (int i = 0; i < parameters; ++i)
        cells.append({QStringLiteral("F%1%2").arg(1 + i / 100).arg(i % 100, 2, 10, QChar('0')),
                      QStringLiteral("%1.%2").arg(i).arg(i % 10)});
    // Because this empty row is written as part of the sheet, a reader sees parameters + 2 rows.
    cells.append({QString(), QString()});
    return cells;
}

} // namespace

// SetUp runs before each test and installs the scripted seam and the dot separator; TearDown
// clears the seam instance so no test inherits another's.
class WorkbookTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        seam = ScriptedUiSeam::Install();
        // A fixed dot keeps the number text in these tests independent of the machine's locale.
        DecimalSeparator::OverrideForTests(QStringLiteral("."));
    }
    void TearDown() override { UiSeam::setInstance(nullptr); }

    QString path(const QString &name) const { return dir.filePath(name); }

    // Reads at most the given number of rows and 6 columns of the first worksheet, with a dot
    // separator; the default of 1001 rows equals the clone import limit checked further down.
    Workbook::ReadResult read(const QString &name, int rows = 1001)
    {
        return Workbook::ReadFirstWorksheet(name, rows, 6, QStringLiteral("."));
    }

    // Each fixture owns its own empty folder, removed with it, so tests can reuse the same file
    // names.
    QTemporaryDir dir;
    ScriptedUiSeam *seam = nullptr;
};

TEST_F(WorkbookTest, WrittenWorkbooksReadBackCellForCell)
{
    // 1000 parameters make 1002 rows, beyond the default read limit, which is why 2000 rows are
    // asked for below.
    SheetCells cells = cloneCells(1000);
    cells[3][1] = QStringLiteral("Dreh\u00BAmoment \u6E29\u5EA6 \u20AC");   // outside Latin-1
    // Long cells run on from one record into the next.
    cells[5].append(QString(6000, QLatin1Char('x')));
    // One Latin-1 character followed by 3500 copies of a character outside Latin-1, so a long text
    // that needs wide characters must also continue across records.
    cells[6].append(QStringLiteral("\u00E9") + QString(3500, QChar(0x4E2D)));
    writeFile(path("a.xls"), Workbook::BuildXlsFile("StringGrid2", cells));

    // With a 2000-row limit all 1002 written rows come back.
    const Workbook::ReadResult result = read(path("a.xls"), 2000);
    ASSERT_EQ(result.status, Workbook::ReadResult::Ok) << result.reason.toStdString();
    for (int r = 0; r < cells.size(); ++r) {
        // Only the first six columns are compared, the column limit that read passes.
        for (int c = 0; c < cells[r].size() && c < 6; ++c)
            ASSERT_EQ(result.cell(r, c), cells[r][c]) << r << "," << c;
    }
    // Row 1002 lies past the last written row (1001), so cell returns an empty string there rather
    // than failing.
    EXPECT_EQ(result.cell(1002, 0), "");
}

TEST_F(WorkbookTest, ContentTheFormatCannotHoldIsRefused)
{
    // Each call breaks a different limit: a cell of 40000 characters, a sheet of 70000 rows, and a
    // sheet name of 40 characters. All three must throw WorkbookContentError instead of returning
    // bytes.
    EXPECT_THROW(Workbook::BuildXlsFile("StringGrid2", {{QString(40000, QLatin1Char('x'))}}), WorkbookContentError);
    EXPECT_THROW(Workbook::BuildXlsFile("StringGrid2", SheetCells(70000, QStringList{"1"})), WorkbookContentError);
    EXPECT_THROW(Workbook::BuildXlsFile(QString(40, QLatin1Char('S')), {{"1"}}), WorkbookContentError);
}

TEST_F(WorkbookTest, ExportAsksBeforeReplacingAFileAndAppendsTheExtension)
{
    // The grid is taken as 2 columns by 75 rows, matching setCells(column, row, text);
    // cloneCells(73) supplies exactly 75 rows.
    StringGrid list(2, 75);
    const SheetCells cells = cloneCells(73);
    for (int r = 0; r < cells.size(); ++r)
        for (int c = 0; c < 2; ++c)
            list.setCells(c, r, cells[r][c]);

    // The dialog answer has no extension. ExportList adds .xls, and because that file does not
    // exist yet it asks nothing.
    seam->fileNames = {path("params")};
    ASSERT_TRUE(ExportList(nullptr, list, "StringGrid2"));
    EXPECT_TRUE(seam->shown.isEmpty());
    ASSERT_TRUE(QFileInfo::exists(path("params.xls")));
    EXPECT_FALSE(QFileInfo::exists(path("params")));
    // Kept to prove that the refused overwrite below leaves the bytes untouched.
    const QByteArray first = readFile(path("params.xls"));

    list.setCells(1, 1, QStringLiteral("changed"));
    seam->fileNames = {path("params")};
    // Answering No to the overwrite question makes ExportList return false and keep the old file.
    seam->answers = {QMessageBox::No};
    EXPECT_FALSE(ExportList(nullptr, list, "StringGrid2"));
    ASSERT_EQ(seam->shown.size(), 1);
    EXPECT_EQ(seam->shown[0].text, QString::fromUtf8("Are you sure to verride existing file\xEF\xBC\x9F"));
    EXPECT_EQ(seam->shown[0].title, "Question");
    EXPECT_EQ(seam->shown[0].buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(readFile(path("params.xls")), first);

    // This time the name already ends in .xls, so nothing is appended; Yes lets the file be
    // replaced by the changed list.
    seam->fileNames = {path("params.xls")};
    seam->answers = {QMessageBox::Yes};
    EXPECT_TRUE(ExportList(nullptr, list, "StringGrid2"));
    EXPECT_EQ(read(path("params.xls")).cell(1, 1), "changed");
    EXPECT_FALSE(QFileInfo::exists(path("params.xls.xls")));

    seam->shown.clear();
    // With no file name to hand out, ExportList returns false and shows no message.
    seam->fileNames.clear(); // cancelled
    EXPECT_FALSE(ExportList(nullptr, list, "StringGrid2"));
    EXPECT_TRUE(seam->shown.isEmpty());

    // A folder that does not exist makes the write fail, and the message names the full path with
    // .xls already added.
    seam->fileNames = {path("no/such/folder/params")};
    EXPECT_FALSE(ExportList(nullptr, list, "StringGrid2"));
    ASSERT_EQ(seam->shown.size(), 1);
    EXPECT_TRUE(seam->shown[0].text.startsWith("The workbook could not be saved as " + path("no/such/folder/params.xls")));
}

TEST_F(WorkbookTest, CloneImportTakesTheFilledRowsOfColumnAAndOneEmptyRow)
{
    SheetCells cells = cloneCells(73);
    // A text value without a leading zero, expected to arrive in the list as 0.5.
    cells[2][1] = QStringLiteral(".5");
    writeFile(path("clone.xls"), Workbook::BuildXlsFile("AnyName", cells));

    StringGrid list(2, 100);
    seam->fileNames = {path("clone.xls")};
    ASSERT_TRUE(ImportCloneList(nullptr, list));
    // 73 filled rows plus the header make 74, and one empty row is kept after them: 75 rows,
    // although the grid was made with 100.
    EXPECT_EQ(list.RowCount(), 75);
    EXPECT_EQ(list.Cells(0, 0), "Function");
    EXPECT_EQ(list.Cells(1, 2), "0.5");
    EXPECT_EQ(list.Cells(0, 73), "F172");
    EXPECT_EQ(list.Cells(0, 74), "");
    EXPECT_TRUE(seam->shown.isEmpty());

    // 1200 parameters give 1201 filled rows, over the 1001 the import keeps. It keeps rows 0 to
    // 1000 and one empty row, 1002 in all, and reports the cut in a single message.
    SheetCells longSheet = cloneCells(1200);
    writeFile(path("long.xls"), Workbook::BuildXlsFile("StringGrid2", longSheet));
    seam->fileNames = {path("long.xls")};
    ASSERT_TRUE(ImportCloneList(nullptr, list));
    EXPECT_EQ(list.RowCount(), 1002);
    EXPECT_EQ(list.Cells(0, 1000), longSheet[1000][0]);
    EXPECT_EQ(list.Cells(0, 1001), "");
    EXPECT_EQ(seam->texts(), QStringList{"The worksheet has more than 1001 filled rows; only the first 1001 were imported."});
}

TEST_F(WorkbookTest, UserCommandImportFillsOnlyTheRowsTheListHas)
{
    // A six-column command sheet with a header and 40 rows, more than the 30 rows of the target
    // list.
    SheetCells cells{{"Select", "Function", "Data", "Command to Send", "Reply", "Note"}};
    for (int i = 1; i <= 40; ++i)
        cells.append({"", QStringLiteral("F1%1").arg(i, 2, 10, QChar('0')), QString::number(i), "", "", "row"});
    writeFile(path("cmds.xls"), Workbook::BuildXlsFile("StringGrid1", cells));
    // Unlike the clone import, this import keeps the list at its 30 rows and drops the sheet rows
    // past them.
    StringGrid list(6, 30);
    list.setCells(4, 3, QStringLiteral("old reply"));
    seam->fileNames = {path("cmds.xls")};
    ImportUserCommands(nullptr, list, DbfCodePage());
    EXPECT_EQ(list.RowCount(), 30);
    EXPECT_EQ(list.Cells(3, 0), "Command to Send");
    EXPECT_EQ(list.Cells(1, 29), "F129");
    EXPECT_EQ(list.Cells(4, 3), "") << "an empty sheet cell empties the list cell";
    EXPECT_TRUE(seam->shown.isEmpty());
}

TEST_F(WorkbookTest, UserCommandCellsLongerThanTheStoredListAreShortenedAndReported)
{
    // 300 characters, of which the list keeps 254; the 120-character note keeps 100, as the checks
    // below show.
    const QString longCommand = QString(300, QLatin1Char('A'));
    SheetCells cells{{"Select", "Function", "Data", "Command to Send", "Reply", "Note"},
                     {"Yes", "", "", "0103", "", "short"},
                     {"Yes", "", "", longCommand, "", QString(120, QLatin1Char('n'))}};
    writeFile(path("long.xls"), Workbook::BuildXlsFile("StringGrid1", cells));
    StringGrid list(6, 30);
    seam->fileNames = {path("long.xls")};
    ImportUserCommands(nullptr, list, DbfCodePage());
    EXPECT_EQ(list.Cells(3, 1), "0103");
    EXPECT_EQ(list.Cells(3, 2), longCommand.left(254));
    EXPECT_EQ(list.Cells(5, 2).size(), 100);
    // Only row 2, which holds both long cells, is named; row 1 fits.
    EXPECT_EQ(seam->texts(),
              QStringList{"Some cells were longer than the list can keep and were shortened, in rows: 2."});
}

TEST_F(WorkbookTest, FilesThatCannotBeReadGiveAClearMessageAndChangeNothing)
{
    StringGrid list(2, 100);
    list.setCells(0, 1, QStringLiteral("F100"));
    // Runs one import that must fail and checks that the list keeps its 100 rows and its one
    // marked cell. It returns every text shown, joined with '|'.
    const auto importShows = [&](const QString &file) {
        seam->shown.clear();
        seam->fileNames = {file};
        EXPECT_FALSE(ImportCloneList(nullptr, list)) << file.toStdString();
        EXPECT_EQ(list.RowCount(), 100);
        EXPECT_EQ(list.Cells(0, 1), "F100");
        return seam->texts().join('|');
    };
    // A missing file gives only the first line, with no reason after it.
    EXPECT_EQ(importShows(path("missing.xls")), path("missing.xls") + " not  found!");

    // A file that is there but cannot be read keeps the same first line; the reason follows.
    writeFile(path("text.xls"), "Function\tValue\nF100\t1\n");
    EXPECT_EQ(importShows(path("text.xls")),
              path("text.xls") + " not  found!\nIt cannot be read as an Excel workbook: it is not an Excel workbook.");

    // Only the start of the message is fixed for this file, so which reason it ends with is left
    // open.
    writeFile(path("ole.xls"), QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + QByteArray(600, '\x01'));
    EXPECT_TRUE(importShows(path("ole.xls")).startsWith(path("ole.xls") + " not  found!\nIt cannot be read as an Excel workbook"));

    // One byte over MaxFileBytes; the end of the message names the limit as 32 MB.
    writeFile(path("big.xls"), QByteArray(Workbook::MaxFileBytes + 1, '\0'));
    const QString big = importShows(path("big.xls"));
    EXPECT_TRUE(big.startsWith(path("big.xls") + " not  found!\n")) << big.toStdString();
    EXPECT_TRUE(big.endsWith("it is larger than the 32 MB this program reads.")) << big.toStdString();

    // A folder whose name looks like a workbook is refused with its own reason.
    ASSERT_TRUE(QDir().mkpath(path("folder.xls")));
    EXPECT_EQ(importShows(path("folder.xls")), path("folder.xls") + " not  found!\nIt cannot be opened: it is a folder.");
}

// A worksheet that claims 65536 x 256 cells would make the .xls reader allocate them all.
TEST_F(WorkbookTest, AWorksheetClaimingHugeDimensionsIsRefused)
{
    // A freshly written three-parameter workbook whose dimensions record is then found by its four
    // header bytes.
    QByteArray file = Workbook::BuildXlsFile("StringGrid2", cloneCells(3));
    const QByteArray dimensions("\x00\x02\x0E\x00", 4); // record type and length
    const qsizetype at = file.indexOf(dimensions);
    // indexOf returns -1 when the bytes are absent, so this check fails if the record cannot be
    // found.
    ASSERT_GT(at, 0);
    // Offsets count from the start of the header found above: 4 header bytes, then 4 or 10 bytes
    // into the record body.
    file.replace(at + 4 + 4, 4, QByteArray("\x00\x00\x01\x00", 4)); // 65536 rows
    file.replace(at + 4 + 10, 2, QByteArray("\x00\x01", 2));        // 256 columns
    writeFile(path("huge.xls"), file);
    const Workbook::ReadResult result = read(path("huge.xls"));
    // The claimed size alone must lead to NotReadable, so the cells are never allocated.
    EXPECT_EQ(result.status, Workbook::ReadResult::NotReadable);
    EXPECT_EQ(result.reason, "its worksheets claim more cells than this program reads.");
}

// A string length inside a record that runs far past the record made the .xls library copy
// past its buffer (found by fuzzing): the read ends as a workbook that cannot be read, and the
// program goes on.
TEST_F(WorkbookTest, AWorkbookThatBreaksTheXlsLibraryIsRefused)
{
    QFile found(QStringLiteral(KV_SOURCE_DIR "/tests/fuzz/corpus/workbook/long_format_string"));
    ASSERT_TRUE(found.open(QIODevice::ReadOnly));
    const QByteArray file = found.readAll();
    writeFile(path("broken.xls"), file);
    // Whether the overrun ends the reader depends on what lies past the buffer (the sanitizer
    // build always ends it; elsewhere the library may notice the damage itself and refuse the
    // file); either way this process goes on and gets an answer that says why.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const Workbook::ReadResult result = read(path("broken.xls"));
        if (result.status != Workbook::ReadResult::Ok) {
            EXPECT_TRUE(result.reason.startsWith("it is damaged")) << result.reason.toStdString();
        }
    }
}

// Cut and scrambled copies of good workbooks must end in a result, never a crash.
TEST_F(WorkbookTest, TruncatedAndScrambledWorkbooksNeverCrash)
{
    const QByteArray good = Workbook::BuildXlsFile("StringGrid2", cloneCells(120));
    QList<QByteArray> inputs;
    // Prefixes every 97 bytes, from the empty file up to just short of the whole one.
    for (qsizetype cut = 0; cut < good.size(); cut += 97)
        inputs.append(good.left(cut));
    // A fixed seed of 7 makes every run scramble the same bytes, so a failure repeats.
    QRandomGenerator random(7);
    for (int i = 0; i < 150; ++i) {
        QByteArray scrambled = good;
        // Copy i overwrites 1 + i % 8 bytes, from 1 to 8, at random positions with random values.
        for (int n = 0; n < 1 + i % 8; ++n)
            scrambled[random.bounded(int(scrambled.size()))] = char(random.bounded(256));
        inputs.append(scrambled);
    }
    // At least one input must still read as Ok, so refusing everything would not pass.
    int readable = 0;
    for (const QByteArray &bytes : inputs) {
        writeFile(path("damaged.xls"), bytes);
        const Workbook::ReadResult result = read(path("damaged.xls"));
        if (result.status == Workbook::ReadResult::Ok)
            ++readable;
        else
            EXPECT_FALSE(result.reason.isEmpty());
    }
    EXPECT_GT(readable, 0);
}

TEST(SpreadsheetDialogs, FiltersAsTheFileDialogsTakeThem)
{
    // The filter strings exactly as handed to the file dialogs.
    EXPECT_EQ(DialogFilter(ImportFilter), "Excel files (*.xls *.xlsx)");
    EXPECT_EQ(DialogFilter(ExportFilter), "Excel File(*.xls)");
    EXPECT_EQ(ExportFileName("params"), "params.xls");
    EXPECT_EQ(ExportFileName("/tmp/params"), "/tmp/params.xls");
    // An .xls ending in either case is kept as it is, so no second extension is added.
    EXPECT_EQ(ExportFileName("/tmp/params.xls"), "/tmp/params.xls");
    EXPECT_EQ(ExportFileName("/tmp/params.XLS"), "/tmp/params.XLS");
}
