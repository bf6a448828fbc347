#pragma once

#include "clone/Workbook.h"

namespace Workbook {

// Files larger than this are refused before anything is parsed; the lists read from
// a workbook are small, so a larger file is not one of ours.
constexpr qint64 MaxFileBytes = 32 * 1024 * 1024;

struct ReadResult
{
    enum Status {
        Ok,
        EngineUnavailable, // the workbook library could not be started
        CannotOpen,        // the file is missing or cannot be opened (reason empty when missing)
        NotReadable,       // the file is not a workbook, is damaged or too large
    };
    Status status = Ok;
    // What went wrong, in words for the user (empty when Ok).
    QString reason;
    // The first worksheet, cut to the rows and columns asked for.
    SheetCells cells;

    QString cell(int row, int column) const
    {
        return row < cells.size() && column < cells[row].size() ? cells[row][column] : QString();
    }
};

// Reads the first worksheet of an Excel 97-2003 (.xls) or Excel 2007 and later (.xlsx)
// workbook, recognised by the file's content. Cells come back as the texts a
// spreadsheet shows: numbers in their shortest form with `decimalSeparator`, booleans
// as TRUE/FALSE. Only rows below `maxRows` and columns below `maxColumns` are kept.
ReadResult ReadFirstWorksheet(const QString &fileName, int maxRows, int maxColumns,
                              const QString &decimalSeparator);

// The text a spreadsheet shows for a number cell.
QString NumberText(double value, const QString &decimalSeparator);

} // namespace Workbook
