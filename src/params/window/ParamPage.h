#pragma once

#include "params/ParamTables.h"

#include <QSet>
#include <QWidget>
#include <functional>

class DbfQuery;
class DbfQueryModel;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTableView;
class TInputBox;
struct WindowState;

// The second page ("KORVAN R&&W"): the parameter table of the selected drive series
// in a grid bound to the shared query, with the read-all and write-all controls.
class ParamPage : public QWidget
{
    Q_OBJECT
public:
    ParamPage(DbfQuery &query, QWidget *parent = nullptr);

    QTableView *DBGrid1;
    QPushButton *ReadAll;
    QPushButton *WriteAll;
    QCheckBox *CheckBox2;
    // Where a table walk stands ("Reading row 5 of 312") and the rows it left out.
    QLabel *WalkProgress;
    QLabel *WalkNote;
    // The drive's parameters against a function table or clone workbook, or the defaults.
    QPushButton *CompareFile;
    QPushButton *CompareDefaults;

    // File name of the table shown; kept when no series is selected.
    QString paramTableName;
    // Folder of the series tables (the data folder); an import shows a table of another
    // folder until a series table is opened again.
    QString seriesTableFolder;

    // False while the table shown may not be swapped (a walk runs over it): leaving the
    // series box then opens no other table. Empty: always true.
    std::function<bool()> tableMayChange;

    // Rows whose NOWDATA a read all did not read are drawn grey until a reply stores
    // their value again; opening another table drops the marks.
    void markRowsNotRead(const QList<int> &rows);
    void clearRowNotRead(int row);
    void clearRowsNotRead();
    bool rowNotRead(int row) const { return m_rowsNotRead.contains(row); }

    // Row selection opens this dialog and fills the edit state of the main window.
    void connectModifyDialog(WindowState &shared, TInputBox &dialog);
    // Leaving the series box opens the table of the series it shows.
    void watchSeriesBox(QComboBox *driveSeries);

    // Opens the parameter table of the series index (0 or 1) on the shared query.
    void DriveSeriesExit(int seriesIndex);
    // Re-opens the table with the statement it was opened with, after it was written,
    // keeping WRITEABLE hidden.
    void reopenTable();
    // While a table walk runs in fast polling, its next request waits for each reply's
    // handler: a row stored then re-opens the table (and syncs it to the disk) once, when
    // the walk ends.
    void reopenWhenWalkEnds();
    // The sync and re-opening put off until the walk's end, on the same record; nothing
    // when none is due.
    void reopenPutOffTable();

    // Takes the query's current record over as the parameter being edited: a click in
    // the MODIFY column (or the common parameters panel, silently) loads its limits,
    // code and stored value and shows the modify dialog.
    void SelectParameterRow();
    void DBGrid1CellClick(const QModelIndex &index);
    void DBGrid1DblClick(const QModelIndex &index);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void followCurrentRecord(int row);
    bool modifyColumnSelected() const;

    DbfQuery &m_query;
    DbfQueryModel *m_model;
    WindowState *m_shared = nullptr;
    TInputBox *m_dialog = nullptr;
    QComboBox *m_driveSeries = nullptr;
    bool m_reopenPutOff = false;
    QSet<int> m_rowsNotRead;
};

