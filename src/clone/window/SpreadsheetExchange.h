#pragma once

#include "clone/Workbook.h"
#include "dbf/DbfQuery.h"
#include "ui/window/UiSeam.h"

#include <QString>

class StringGrid;
class QWidget;

// Writes the user command list and the clone list to Excel 97-2003 workbooks and reads
// them back from .xls or .xlsx workbooks, with the program's dialogs and messages.
namespace SpreadsheetExchange {

inline const QString ImportFilter = QStringLiteral("Excel files (*.xls;*.xlsx)|*.xls;*.xlsx");
inline const QString ExportFilter = QStringLiteral("Excel File(*.xls)|*.xls");
using ExportTexts::OverwriteQuestion;
inline const QString NotFoundSuffix = QStringLiteral(" not  found!");
inline const QString ImportUnavailableMessage = QStringLiteral(
    "Can   not   open   *.xls   files.   Please   Confirm   Microsoft   Excel   has   been   installed.");
inline const QString ExportUnavailableMessage = QStringLiteral("not found excel in your system!");
inline const QString ImportedMessage = QStringLiteral("Have finished imported");
using ExportTexts::ExportedMessage;

constexpr int UserCommandSheetRows = 201;
constexpr int SheetColumnsRead = 6;

// A filter written "Description|pattern;pattern" as the file dialogs take it:
// "Description (pattern pattern)".
QString DialogFilter(const QString &filter);

// The name an export saves under: ".xls" appended unless the name ends in it.
QString ExportFileName(const QString &chosen);

// File menu "&Import User's Define": the first worksheet's rows 1-201, columns A-F,
// into the rows the list has; the list keeps its size. Characters the stored list cannot
// keep (`storable`, the user command table's code page) become "?", and the cells that
// had any are named.
void ImportUserCommands(QWidget *parent, StringGrid &list, DbfCodePage storable);

// Clone page "Import": as many list rows as column A has consecutive filled cells from
// row 1, plus the empty last row; ".5" is read as "0.5". True when the list was filled.
bool ImportCloneList(QWidget *parent, StringGrid &list);

// Asks for a file and writes every cell of the list, a cell still being typed into
// included, into a worksheet named `sheetName`. True when the workbook was saved.
bool ExportList(QWidget *parent, StringGrid &list, const QString &sheetName);
// The same for cells that are no list on screen.
bool ExportCells(QWidget *parent, const SheetCells &cells, const QString &sheetName);

} // namespace SpreadsheetExchange
