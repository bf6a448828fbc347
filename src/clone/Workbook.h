#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <stdexcept>

// The cells of one worksheet as texts: cells[r][c] is sheet row r + 1, column c + 1.
// Rows may be shorter than others; a missing cell is empty.
using SheetCells = QList<QStringList>;

// The workbook library could not be started at all (it refused to create its objects).
class WorkbookEngineError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A workbook that cannot be built from the given cells (too many rows, a cell too long).
class WorkbookContentError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

namespace Workbook {

// Limits of the Excel 97-2003 format.
constexpr int MaxRows = 65536;
constexpr int MaxColumns = 256;
constexpr int MaxCellLength = 32767;

// Makes the workbook library usable; safe to call any number of times.
void InitLibrary();

} // namespace Workbook
