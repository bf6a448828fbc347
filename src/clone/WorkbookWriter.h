#pragma once

#include "clone/Workbook.h"

#include <QByteArray>

namespace Workbook {

// The workbook stream of an Excel 97-2003 (BIFF8) workbook with one worksheet named
// `sheetName` holding every non-empty cell as a text cell; the sheet's used range
// covers all rows and columns given, empty ones included. Throws WorkbookContentError
// for cells the format cannot hold.
QByteArray BuildBiff8Stream(const QString &sheetName, const SheetCells &cells);

// A complete .xls file: the workbook stream inside an OLE2 compound document.
// Throws WorkbookEngineError when the container cannot be made, WorkbookContentError
// as BuildBiff8Stream.
QByteArray BuildXlsFile(const QString &sheetName, const SheetCells &cells);

} // namespace Workbook
