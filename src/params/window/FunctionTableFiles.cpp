/*
 * Copies the parameter table behind the grid to a .DBF file the user names, and switches the grid
 * to a .DBF file the user picks. Export reads the whole source file and hands its bytes to
 * AtomicFile::Replace. It asks before replacing an existing target and refuses to copy a table
 * onto itself. Import first lets MayImport veto the swap, then closes the query, calls
 * clearRowsNotRead on the page, points the query at the chosen file's folder and reopens it with
 * the function-table statement.
 */
#include "params/window/FunctionTableFiles.h"

#include "base/AtomicFile.h"

#include "dbf/DbfQuery.h"
#include "ui/window/UiSeam.h"
#include "params/window/ParamPage.h"
#include "params/ParamTables.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

FunctionTableFiles::FunctionTableFiles(DbfQuery &query, ParamPage &page, QWidget *dialogParent)
    : m_query(query), m_page(page), m_dialogParent(dialogParent)
{
}

QString FunctionTableFiles::ExportFileName(const QString &chosen)
{
    // Only the last three characters are compared, so "aDBF" stays as chosen while "a.Dbf" becomes
    // "a.Dbf.dbf".
    const QString ending = chosen.right(3);
    if (ending == QLatin1String("dbf") || ending == QLatin1String("DBF"))
        return chosen;
    return chosen + QStringLiteral(".dbf");
}

void FunctionTableFiles::ExportFunctions1Click()
{
    const QString chosen = UiSeam::instance().saveFileName(m_dialogParent, QStringLiteral("Export Functions"),
                                                           QStringLiteral("UFunc.DBF"),
                                                           QStringLiteral("dBASE File(*.dbf;*.DBF ) (*dbf *DBF)"));
    if (chosen.isEmpty())
        return;
    const QString target = ExportFileName(chosen);
    // The file behind the grid: a series table, or the table imported last.
    const QString source = m_query.isOpen() ? m_query.tablePath()
                                            : QDir(m_page.seriesTableFolder).filePath(m_page.paramTableName);
    UiSeam &ui = UiSeam::instance();
    // An existing file is replaced only when the user says so, as a workbook export asks.
    if (QFileInfo::exists(target)
        && ui.messageBox(m_dialogParent, ExportTexts::OverwriteQuestion, QStringLiteral("Question"),
                         QMessageBox::Yes | QMessageBox::No, QMessageBox::Question)
               != QMessageBox::Yes)
        return;
    QFile file(source);
    // Any failed step leaves its cause as text, so one message names source, target and cause. The
    // same-path check stops a table from being replaced by a copy of itself.
    QString failure;
    if (!file.open(QIODevice::ReadOnly))
        failure = file.errorString();
    else if (QFileInfo(source).absoluteFilePath() == QFileInfo(target).absoluteFilePath())
        failure = QStringLiteral("it is the table itself");
    else
        failure = AtomicFile::Replace(target, file.readAll());
    if (!failure.isEmpty()) {
        ui.information(m_dialogParent,
                       QStringLiteral("The table %1 could not be copied to %2: %3").arg(source, target, failure));
        return;
    }
    ui.information(m_dialogParent, ExportTexts::ExportedMessage);
}

void FunctionTableFiles::ImportFunctions1Click()
{
    if (MayImport && !MayImport())
        return;
    QString initialFolder = m_page.seriesTableFolder;
    // Trailing slashes are cut before the folder is given to the open dialog as its starting
    // place.
    while (initialFolder.endsWith(u'/'))
        initialFolder.chop(1);
    const QString chosen = UiSeam::instance().openFileName(m_dialogParent, QStringLiteral("Import Functions"),
                                                           initialFolder,
                                                           QStringLiteral("dBASE File(*.dbf;*DBF) (*.dbf *DBF)"));
    if (chosen.isEmpty())
        return;
    const QFileInfo file(chosen);
    m_page.clearRowsNotRead();
    m_query.close();
    m_query.setFolder(file.absolutePath() + QLatin1Char('/'));
    // The query stays closed with an empty statement while the new name is checked, and it is
    // opened only after the new statement is set.
    m_query.setSql(QString());
    m_page.paramTableName = file.fileName();
    RequireTableFileName(chosen, m_page.paramTableName);
    m_query.setSql(FunctionTableStatement(m_page.paramTableName));
    m_query.open();
}
