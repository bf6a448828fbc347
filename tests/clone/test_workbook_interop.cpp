// Workbooks exchanged with spreadsheet software nobody here wrote: Debian's python3
// with xlrd, xlwt and openpyxl, and Gnumeric's ssconvert.
#include "ui/window/StringGrid.h"
#include "ui/window/UiSeam.h"
#include "clone/window/SpreadsheetExchange.h"
#include "clone/WorkbookReader.h"
#include "modbus/FrameCodec.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace SpreadsheetExchange;

namespace {

// Starts the program, waits up to 60 seconds and returns its standard output. A timeout, a crash
// or a non-zero exit adds a non-fatal failure carrying its standard error and returns an empty
// array, so callers carry on with empty data.
QByteArray run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " failed: " << process.readAllStandardError().toStdString();
        return {};
    }
    return process.readAllStandardOutput();
}

QByteArray python(const QString &script, const QStringList &arguments)
{
    // The script goes in with -c, and the extra arguments reach it as sys.argv[1] onward.
    return run(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), script} + arguments);
}

// Sheet names and the first sheet's cells as xlrd reads them.
QJsonObject readWithXlrd(const QString &file)
{
    // Prints one JSON object: the sheet names, every cell value of sheet 0, and the sorted set of
    // the cell types found in it.
    const char *script = R"(
import json, sys, xlrd
book = xlrd.open_workbook(sys.argv[1])
sheet = book.sheet_by_index(0)
cells = [[sheet.cell_value(r, c) for c in range(sheet.ncols)] for r in range(sheet.nrows)]
types = sorted({sheet.cell_type(r, c) for r in range(sheet.nrows) for c in range(sheet.ncols)})
print(json.dumps({"sheets": book.sheet_names(), "cells": cells, "types": types}))
)";
    // When python fails, the empty output parses to an empty object, so the checks that follow
    // fail instead of crashing.
    return QJsonDocument::fromJson(python(QString::fromLatin1(script), {file})).object();
}

// Rows of a CSV file as ssconvert writes it (fields quoted when they need it).
QList<QStringList> parseCsv(const QByteArray &bytes)
{
    // Splits fields on commas and rows on newlines outside quotes. Two quotes in a row inside a
    // quoted field add one quote, and carriage returns outside quotes are dropped.
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    const QString text = QString::fromUtf8(bytes);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            // The second quote of the pair is skipped by advancing i, so it is not read as the end
            // of the field.
            if (c == QLatin1Char('"') && i + 1 < text.size() && text[i + 1] == QLatin1Char('"'))
                field += c, ++i;
            else if (c == QLatin1Char('"'))
                quoted = false;
            else
                field += c;
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            row.append(field);
            field.clear();
        } else if (c == QLatin1Char('\n')) {
            // A row ends only at a newline, so text after the last newline is never returned.
            row.append(field);
            rows.append(row);
            row.clear();
            field.clear();
        } else if (c != QLatin1Char('\r')) {
            field += c;
        }
    }
    return rows;
}

} // namespace

class WorkbookInteropTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        seam = ScriptedUiSeam::Install();
        DecimalSeparator::OverrideForTests(QStringLiteral("."));
    }
    void TearDown() override { UiSeam::setInstance(nullptr); }

    // The clone list after an upload of 73 parameters, with a few awkward texts.
    void fillCloneList(StringGrid &list)
    {
        // 75 rows: a header, 73 parameters and an empty last row.
        list.setRowCount(75);
        list.setTitles({"Function", "Value"});
        for (int i = 0; i < 73; ++i) {
            // Rows 1 to 73 get codes F100 to F172 and values such as 12.12 for i = 12, in the row
            // after it.
            list.setCells(0, i + 1, QStringLiteral("F1%1").arg(i, 2, 10, QChar('0')));
            list.setCells(1, i + 1, QStringLiteral("%1.%2").arg(i).arg(i % 100, 2, 10, QChar('0')));
        }
        list.setCells(1, 5, QStringLiteral("007"));           // stays text, leading zeros kept
        list.setCells(1, 6, QStringLiteral("Gr\u00F6\u00DFe \u6E29"));
        // The quotes and comma force ssconvert to quote this field, which exercises the quote
        // handling of parseCsv.
        list.setCells(1, 7, QStringLiteral("say \"hi\", twice"));
        list.setCells(0, 74, QString());
        list.setCells(1, 74, QString());
    }

    QTemporaryDir dir;
    ScriptedUiSeam *seam = nullptr;
};

TEST_F(WorkbookInteropTest, XlrdAndSsconvertReadOurWorkbooksCellForCell)
{
    StringGrid clone(2, 100);
    fillCloneList(clone);
    seam->fileNames = {dir.filePath("params")};
    ASSERT_TRUE(ExportList(nullptr, clone, "StringGrid2"));

    const QJsonObject book = readWithXlrd(dir.filePath("params.xls"));
    EXPECT_EQ(book["sheets"].toArray(), QJsonArray{"StringGrid2"});
    EXPECT_EQ(book["types"].toArray(), QJsonArray{1}) << "every cell is a text cell";
    const QJsonArray cells = book["cells"].toArray();
    ASSERT_GE(cells.size(), 74);
    for (int r = 0; r < clone.RowCount(); ++r) {
        for (int c = 0; c < 2; ++c) {
            // Rows past what xlrd returns count as empty, so a trailing empty row missing from the
            // file still matches.
            const QString read = r < cells.size() ? cells[r].toArray()[c].toString() : QString();
            EXPECT_EQ(read, clone.Cells(c, r)) << r << "," << c;
        }
    }

    // -S writes one CSV per sheet, with %s replaced by the sheet name.
    run(QStringLiteral("/usr/bin/ssconvert"),
        {QStringLiteral("-S"), dir.filePath("params.xls"), dir.filePath("sheet_%s.csv")});
    QFile csv(dir.filePath("sheet_StringGrid2.csv"));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly)) << "ssconvert names the sheet StringGrid2";
    const QList<QStringList> rows = parseCsv(csv.readAll());
    ASSERT_GE(rows.size(), 74);
    // The header and the 73 parameters are compared; the empty last row is not.
    for (int r = 0; r < 74; ++r)
        EXPECT_EQ(rows[r], (QStringList{clone.Cells(0, r), clone.Cells(1, r)})) << r;

    // A 30-row command list with only two filled cells, which must still export all 30 rows.
    StringGrid commands(6, 30);
    commands.setTitles({"Select", "Function", "Data", "Command to Send", "Reply", "Note"});
    commands.setCells(3, 2, QStringLiteral("010310000006"));
    commands.setCells(5, 29, QStringLiteral("last row"));
    seam->fileNames = {dir.filePath("commands.xls")};
    ASSERT_TRUE(ExportList(nullptr, commands, "StringGrid1"));
    const QJsonObject commandBook = readWithXlrd(dir.filePath("commands.xls"));
    EXPECT_EQ(commandBook["sheets"].toArray(), QJsonArray{"StringGrid1"});
    const QJsonArray commandCells = commandBook["cells"].toArray();
    ASSERT_EQ(commandCells.size(), 30);
    EXPECT_EQ(commandCells[0].toArray()[3].toString(), "Command to Send");
    EXPECT_EQ(commandCells[2].toArray()[3].toString(), "010310000006");
    EXPECT_EQ(commandCells[29].toArray()[5].toString(), "last row");
}

TEST_F(WorkbookInteropTest, WorkbooksOfXlwtAndOpenpyxlImport)
{
    // xlwt writes an older-format workbook whose first sheet mixes text and number values, plus a
    // second sheet that must be ignored.
    const char *xlwtScript = R"(
import sys, xlwt
book = xlwt.Workbook()
sheet = book.add_sheet('Parameters')
book.add_sheet('Other').write(0, 0, 'not this one')
rows = [('Function', 'Value'), ('F100', '.5'), ('F101', 0.5), ('F102', 12), ('F103', '7.50'), ('F104', 1234.5678)]
for r, (code, value) in enumerate(rows):
    sheet.write(r, 0, code)
    sheet.write(r, 1, value)
sheet.write(8, 0, 'after a gap')
book.save(sys.argv[1])
)";
    // The same rows written by openpyxl, plus a boolean in column C and the same gap.
    const char *openpyxlScript = R"(
import sys, openpyxl
book = openpyxl.Workbook()
sheet = book.active
sheet.title = 'Parameters'
book.create_sheet('Other')['A1'] = 'not this one'
rows = [('Function', 'Value'), ('F100', '.5'), ('F101', 0.5), ('F102', 12), ('F103', '7.50'), ('F104', 1234.5678)]
for code, value in rows:
    sheet.append([code, value])
sheet['C2'] = True
sheet['A9'] = 'after a gap'
book.save(sys.argv[1])
)";
    python(QString::fromLatin1(xlwtScript), {dir.filePath("xlwt.xls")});
    python(QString::fromLatin1(openpyxlScript), {dir.filePath("openpyxl.xlsx")});

    // Both files must import the same way: the import stops at the first empty row in column A, so
    // 6 filled rows and one empty row arrive, and 'after a gap' on row 9 is left out.
    for (const QString name : {"xlwt.xls", "openpyxl.xlsx"}) {
        StringGrid list(2, 100);
        seam->fileNames = {dir.filePath(name)};
        ASSERT_TRUE(ImportCloneList(nullptr, list)) << seam->texts().join('|').toStdString();
        EXPECT_EQ(list.RowCount(), 7) << name.toStdString();
        // The text '.5' and the number 0.5 both arrive as 0.5, the number 12 has no decimals, and
        // the text '7.50' keeps its trailing zero.
        const QStringList values = {"Value", "0.5", "0.5", "12", "7.50", "1234.5678", ""};
        for (int r = 0; r < 7; ++r)
            EXPECT_EQ(list.Cells(1, r), values[r]) << name.toStdString() << " row " << r;
        EXPECT_EQ(list.Cells(0, 5), "F104");
    }

    // Numbers come in with the locale's separator, as a spreadsheet shows them.
    DecimalSeparator::OverrideForTests(QStringLiteral(","));
    StringGrid list(2, 100);
    seam->fileNames = {dir.filePath("openpyxl.xlsx")};
    ASSERT_TRUE(ImportCloneList(nullptr, list));
    // The number 0.5 in row 2 takes the comma; row 1 holds the text '.5', which keeps the dot.
    EXPECT_EQ(list.Cells(1, 2), "0,5");
    EXPECT_EQ(list.Cells(1, 1), "0.5") << "a text cell stays as written";
}

// Damaged packages of the newer format end in a message, never a crash.
TEST_F(WorkbookInteropTest, DamagedXlsxPackagesGiveAClearMessage)
{
    // Writes a good 200-row package and four bad ones: a cell element that is never closed, a
    // shared-text index far past the table, a worksheet part of over 80 MB of spaces, and a zip
    // holding no workbook.
    const char *script = R"(
import sys, zipfile, openpyxl
folder = sys.argv[1]
book = openpyxl.Workbook()
for r in range(200):
    book.active.append(['F%03d' % r, r / 10])
book.save(folder + '/good.xlsx')
source = zipfile.ZipFile(folder + '/good.xlsx')
def copy(name, replace):
    with zipfile.ZipFile(folder + '/' + name, 'w', zipfile.ZIP_DEFLATED) as out:
        for item in source.infolist():
            out.writestr(item.filename, replace.get(item.filename, source.read(item.filename)))
copy('badxml.xlsx', {'xl/worksheets/sheet1.xml': b'<worksheet><sheetData><row r="1"><c r="A1"><v>1</v></row>'})
copy('badindex.xlsx', {'xl/worksheets/sheet1.xml': b'<worksheet><sheetData><row r="1"><c r="A1" t="s"><v>99999</v></c></row></sheetData></worksheet>'})
copy('bomb.xlsx', {'xl/worksheets/sheet1.xml': b'<worksheet>' + b' ' * (80 * 1024 * 1024) + b'</worksheet>'})
with zipfile.ZipFile(folder + '/noworkbook.xlsx', 'w') as out:
    out.writestr('readme.txt', 'hello')
)";
    python(QString::fromLatin1(script), {dir.path()});

    // Each named file must be refused as NotReadable; the reason is returned for the caller to
    // compare.
    const auto reasonOf = [&](const QString &name) {
        const Workbook::ReadResult result =
            Workbook::ReadFirstWorksheet(dir.filePath(name), 1001, 6, QStringLiteral("."));
        EXPECT_EQ(result.status, Workbook::ReadResult::NotReadable) << name.toStdString();
        return result.reason;
    };
    EXPECT_TRUE(reasonOf("badxml.xlsx").startsWith("its part xl/worksheets/sheet1.xml is not well-formed"));
    EXPECT_EQ(reasonOf("badindex.xlsx"), "cell A1 refers to a shared text that does not exist.");
    EXPECT_EQ(reasonOf("bomb.xlsx"), "its part xl/worksheets/sheet1.xml is larger than this program reads.");
    EXPECT_EQ(reasonOf("noworkbook.xlsx"), "it holds no Excel workbook.");

    QFile goodFile(dir.filePath("good.xlsx"));
    ASSERT_TRUE(goodFile.open(QIODevice::ReadOnly));
    const QByteArray good = goodFile.readAll();
    QList<QByteArray> inputs;
    // Prefixes every 131 bytes of the good package.
    for (qsizetype cut = 0; cut < good.size(); cut += 131)
        inputs.append(good.left(cut));
    for (int i = 0; i < 100; ++i) {
        QByteArray scrambled = good;
        // Copy i sets 1 + i % 5 bytes at positions built from two fixed multipliers, so every run
        // damages the same bytes without a random source.
        for (int n = 0; n <= i % 5; ++n)
            scrambled[(i * 7919 + n * 104729) % scrambled.size()] = char(i * 31 + n);
        inputs.append(scrambled);
    }
    for (const QByteArray &bytes : inputs) {
        QFile damaged(dir.filePath("damaged.xlsx"));
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
        damaged.write(bytes);
        damaged.close();
        const Workbook::ReadResult result =
            Workbook::ReadFirstWorksheet(damaged.fileName(), 1001, 6, QStringLiteral("."));
        // Any outcome is accepted except a failure with no reason.
        EXPECT_TRUE(result.status == Workbook::ReadResult::Ok || !result.reason.isEmpty());
    }
}
