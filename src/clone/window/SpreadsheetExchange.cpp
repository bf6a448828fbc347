/*
 * Moves list contents between StringGrid lists and Excel workbooks, with every dialog and message
 * going through UiSeam. Both imports start in ChooseAndRead, which asks for a file, reads the
 * first worksheet and reports each failure itself, so callers only see a result or nothing.
 * ImportUserCommands writes into the list's existing rows, cutting cells to the stored widths and
 * replacing characters the code page lacks, while ImportCloneList resizes the list to the rows
 * CloneListSheet takes. ExportList collects a list's cells and hands them to ExportCells, which
 * settles the file name, builds the workbook and saves it.
 */
#include "clone/window/SpreadsheetExchange.h"

#include "ui/window/StringGrid.h"
#include "ui/window/UiSeam.h"
#include "clone/CloneListSheet.h"
#include "clone/WorkbookReader.h"
#include "clone/WorkbookWriter.h"
#include "modbus/FrameCodec.h"
#include "usercmd/UserCommandGrid.h"

#include <QFileInfo>
#include <QSaveFile>

namespace SpreadsheetExchange {

QString DialogFilter(const QString &filter)
{
    const qsizetype bar = filter.indexOf(QLatin1Char('|'));
    if (bar < 0)
        return filter;
    QString description = filter.left(bar);
    const QString patterns = filter.mid(bar + 1).split(QLatin1Char(';'), Qt::SkipEmptyParts).join(QLatin1Char(' '));
    const qsizetype open = description.lastIndexOf(QLatin1Char('('));
    if (open >= 0 && description.endsWith(QLatin1Char(')')))
        description.truncate(open);
    else
        description += QLatin1Char(' ');
    return description + QLatin1Char('(') + patterns + QLatin1Char(')');
}

// The test ignores case: "list.XLS" is kept, "list" becomes "list.xls", and "list.xlsx" becomes
// "list.xlsx.xls".
QString ExportFileName(const QString &chosen)
{
    return chosen.endsWith(QLatin1String(".xls"), Qt::CaseInsensitive) ? chosen : chosen + QStringLiteral(".xls");
}

namespace {

// Asks for a workbook and reads its first worksheet; reports every failure itself.
std::optional<Workbook::ReadResult> ChooseAndRead(QWidget *parent, int maxRows)
{
    UiSeam &ui = UiSeam::instance();
    const QString file = ui.openFileName(parent, QString(), QString(), DialogFilter(ImportFilter));
    // An empty name means the dialog was cancelled; nothing is returned and no message is shown.
    if (file.isEmpty())
        return std::nullopt;
    Workbook::ReadResult result =
        Workbook::ReadFirstWorksheet(file, maxRows, SheetColumnsRead, DecimalSeparator::ReadDecimalSeparator());
    switch (result.status) {
    case Workbook::ReadResult::Ok: return result;
    case Workbook::ReadResult::EngineUnavailable: ui.information(parent, ImportUnavailableMessage); break;
    // The first line is the same whether the file is missing or unreadable; a second line
    // says why a file that is there could not be used.
    case Workbook::ReadResult::CannotOpen:
        ui.information(parent, file + NotFoundSuffix
                                   + (result.reason.isEmpty() ? QString()
                                                              : QStringLiteral("\nIt cannot be opened: %1").arg(result.reason)));
        break;
    case Workbook::ReadResult::NotReadable:
        ui.information(parent, file + NotFoundSuffix
                                   + QStringLiteral("\nIt cannot be read as an Excel workbook: %1").arg(result.reason));
        break;
    }
    return std::nullopt;
}

} // namespace

void ImportUserCommands(QWidget *parent, StringGrid &list, DbfCodePage storable)
{
    const auto sheet = ChooseAndRead(parent, UserCommandSheetRows);
    if (!sheet)
        return;
    // Only the first min(201, list rows) rows are written; the list is never resized.
    const int rows = std::min(UserCommandSheetRows, list.RowCount());
    // The stored list keeps a limited number of characters per column; a longer cell
    // would make the whole list unstorable at close, so it is cut here and the user told.
    QStringList cutRows;
    QStringList changedCells;
    QString refusedCharacters;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < SheetColumnsRead; ++c) {
            QString text = sheet->cell(r, c);
            // Row 0 is the heading row: its width is its own length, so it is never cut, and it
            // also skips the code-page check below.
            const int width = r == 0 ? int(text.size()) : UserCommandGrid::StoredWidth(c);
            // A row is recorded once, by the list's row index r, however many of its cells are
            // cut.
            if (text.size() > width && (cutRows.isEmpty() || cutRows.last() != QString::number(r)))
                cutRows << QString::number(r);
            text.truncate(width);
            if (r > 0) {
                QString refused;
                // refused collects the characters that were replaced; they are gathered without
                // repeats for the note.
                text = storable.withQuestionMarks(text, &refused);
                if (!refused.isEmpty()) {
                    for (const QChar ch : std::as_const(refused))
                        if (!refusedCharacters.contains(ch))
                            refusedCharacters += ch;
                    // Named as the sheet names them, where the user finds the original.
                    changedCells << QChar(u'A' + c) + QString::number(r + 1);
                }
            }
            list.setCells(c, r, text);
        }
    }
    QStringList notes;
    if (!cutRows.isEmpty())
        notes << QStringLiteral("Some cells were longer than the list can keep and were shortened, in rows: %1.")
                     .arg(cutRows.join(QStringLiteral(", ")));
    if (!changedCells.isEmpty())
        notes << QStringLiteral("Some cells hold characters the stored list cannot keep (%1, not in its code page "
                                "%2); they were replaced by \"?\" in the cells %3 of the worksheet.")
                     .arg(refusedCharacters, storable.name(), changedCells.join(QStringLiteral(", ")));
    // Both notes, when present, go out in one message; an import where everything fits shows none.
    if (!notes.isEmpty())
        UiSeam::instance().information(parent, notes.join(QLatin1Char('\n')));
}

bool ImportCloneList(QWidget *parent, StringGrid &list)
{
    // Returns false only when no worksheet was read, and the list is then left untouched.
    const auto sheet = ChooseAndRead(parent, CloneListSheet::RowsToRead);
    if (!sheet)
        return false;
    const CloneListSheet::Taken taken = CloneListSheet::TakeRows(*sheet, SheetColumnsRead);
    if (taken.cut)
        UiSeam::instance().information(parent, QStringLiteral("The worksheet has more than %1 filled rows; only the "
                                                              "first %1 were imported.")
                                                   .arg(CloneListSheet::Rows));
    // The list gets one row more than the filled count, the empty last row; the loop then copies
    // every row TakeRows returned.
    list.setRowCount(taken.filled + 1);
    for (int r = 0; r < taken.rows.size(); ++r) {
        for (int c = 0; c < SheetColumnsRead; ++c)
            list.setCells(c, r, taken.rows[r][c]);
    }
    return true;
}

bool ExportList(QWidget *parent, StringGrid &list, const QString &sheetName)
{
    // A cell still open in an editor is committed first, so its typed text is part of the export.
    list.commitOpenEditor();
    SheetCells cells;
    for (int r = 0; r < list.RowCount(); ++r) {
        QStringList row;
        for (int c = 0; c < list.ColCount(); ++c)
            row.append(list.Cells(c, r));
        cells.append(row);
    }
    return ExportCells(parent, cells, sheetName);
}

bool ExportCells(QWidget *parent, const SheetCells &cells, const QString &sheetName)
{
    UiSeam &ui = UiSeam::instance();
    const QString chosen = ui.saveFileName(parent, QString(), QString(), DialogFilter(ExportFilter));
    if (chosen.isEmpty())
        return false;
    // The question is asked about the file that will be written.
    const QString fileName = ExportFileName(chosen);
    // Any answer other than Yes stops the export before the workbook is built.
    if (QFileInfo::exists(fileName)
        && ui.messageBox(parent, OverwriteQuestion, QStringLiteral("Question"), QMessageBox::Yes | QMessageBox::No,
                         QMessageBox::Question)
               != QMessageBox::Yes)
        return false;

    QByteArray workbook;
    try {
        // The workbook is built in memory first, so an engine or content error leaves any existing
        // file untouched.
        workbook = Workbook::BuildXlsFile(sheetName, cells);
    } catch (const WorkbookEngineError &) {
        ui.information(parent, ExportUnavailableMessage);
        return false;
    } catch (const WorkbookContentError &error) {
        ui.information(parent, QString::fromUtf8(error.what()));
        return false;
    }
    // Written beside the target and moved over it, so a failed save keeps the old file.
    QSaveFile file(fileName);
    // A short write counts as a failure; without commit() the temporary file is discarded and the
    // target keeps its old content.
    if (!file.open(QIODevice::WriteOnly) || file.write(workbook) != workbook.size() || !file.commit()) {
        ui.information(parent, QStringLiteral("The workbook could not be saved as %1: %2").arg(fileName, file.errorString()));
        return false;
    }
    return true;
}

} // namespace SpreadsheetExchange
