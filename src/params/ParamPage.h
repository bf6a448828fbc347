#pragma once

#include <QWidget>

class DbfQuery;
class DbfQueryModel;
class QCheckBox;
class QPushButton;
class QTableView;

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

    // File name of the table shown; kept when no series is selected.
    QString paramTableName;

    // Opens the parameter table of the series index (0 or 1) on the shared query.
    void DriveSeriesExit(int seriesIndex);
    // Re-opens the table with the same statement after the table was written.
    void reopenTable();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void followCurrentRecord(int row);

    DbfQuery &m_query;
    DbfQueryModel *m_model;
};

QString ParamTableStatement(const QString &tableName);
