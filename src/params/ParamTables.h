#pragma once

#include <QString>

// The parameter tables as the parameter page shows them: a series table (only the records
// with a name), or a function table file imported whole.

// The statement that shows a series table: every field, records with a NAME, in CODE order.
QString ParamTableStatement(const QString &tableName);

// The statement that shows an imported function table: every record, in CODE order.
QString FunctionTableStatement(const QString &tableName);

// Throws DataError when a table's file name cannot be opened as a table (it holds blanks).
void RequireTableFileName(const QString &path, const QString &fileName);
