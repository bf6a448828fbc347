#pragma once

#include <QString>
#include <functional>

class DbfQuery;
class ParamPage;
class QWidget;

// "Export Functions" and "Import Functions" of the File menu: a copy of the parameter
// table shown, with its stored values, as a .DBF file of the user's choice; and any such
// file shown in the parameter grid (all its records) until the series box is left.
class FunctionTableFiles
{
public:
    FunctionTableFiles(DbfQuery &query, ParamPage &page, QWidget *dialogParent);

    // Asked before an import swaps the table shown; false (having told the user why)
    // keeps the table. Empty: always true.
    std::function<bool()> MayImport;

    void ExportFunctions1Click();
    void ImportFunctions1Click();

    // The chosen export name with ".dbf" added unless it already ends in "dbf" or "DBF".
    static QString ExportFileName(const QString &chosen);

private:
    DbfQuery &m_query;
    ParamPage &m_page;
    QWidget *m_dialogParent;
};
