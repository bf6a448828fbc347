#pragma once

#include <QDialog>
#include <QList>
#include <QStringList>
#include <functional>
#include <optional>

class DbfQuery;
class ParamCompare;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;

// What a comparison needs from the window around it.
struct CompareContext
{
    // Shows its refusal and returns false when a walk may not start now.
    std::function<bool()> StartConditionsMet;
    std::function<QString()> MachineIdText;
    std::function<int()> SeriesIndex;
    // The first worksheet of a workbook; empty with the reason in `error` when it cannot
    // be read.
    std::function<std::optional<QList<QStringList>>(const QString &fileName, QString *error)> ReadWorkbook;
    // Asks for a file name and saves the cells as a workbook; false when nothing was saved.
    std::function<bool(QWidget *parent, const QList<QStringList> &cells)> ExportWorkbook;
};

// The list of a comparison: code, name, drive value, file value and the differences
// marked, filled while the drive is read, with Cancel. From it the differences are
// exported, and the file's values written into the rows asked for: the current row with
// "Write Row", the ticked ones with a confirmed "Write all selected".
class ParamCompareDialog : public QDialog
{
    Q_OBJECT

public:
    enum Column { WriteColumn, CodeColumn, NameColumn, DriveColumn, FileColumn, DifferenceColumn, WrittenColumn };

    ParamCompareDialog(ParamCompare &compare, const CompareContext &context, const QString &valueHeading,
                       QWidget *parent);

    QLabel *progressLabel;
    QProgressBar *progressBar;
    QPushButton *cancelButton;
    QTableWidget *list;
    QPlainTextEdit *writeLog;
    QPushButton *exportButton;
    QPushButton *writeRowButton;
    QPushButton *writeSelectedButton;
    QPushButton *closeButton;

    // Reads every row from the drive.
    void StartReading();
    void CancelClick();
    void ExportClick();
    void WriteRowClick();
    void WriteSelectedClick();

    // The heading row and every row that differs, as exported.
    QList<QStringList> DifferenceCells() const;

protected:
    // Closing the list cancels a walk it shows.
    void reject() override;

private:
    void ShowRow(int index);
    void ShowProgress();
    void WalkFinished();
    void SetWalking(bool walking);
    void Write(const QList<int> &rows);

    ParamCompare &m_compare;
    CompareContext m_context;
    QString m_valueHeading;
};

// "Compare with file..." (`withDefaults` false) and "Compare with defaults": checks that
// a walk may start, takes the values to compare (a chosen file, or the DEFAULT column of
// `shownTable`) and opens the list, which starts reading. Returns the list, or null
// when nothing was started.
ParamCompareDialog *StartParamCompare(QWidget *parent, bool withDefaults, ParamCompare &compare,
                                      const DbfQuery &shownTable, const CompareContext &context);
