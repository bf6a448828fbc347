#pragma once

#include "drive/StatusScan.h"

#include <QMainWindow>
#include <QStringList>

class QAction;
class StringGrid;

// "Motor Parameters Display": one row per slave address (1..247) with the last status
// the period scan read from it. The window lives as long as the program; closing it
// only hides it, and its cells are never cleared.
class TUmotorPara : public QMainWindow
{
    Q_OBJECT

public:
    static constexpr int ColumnCount = 12;
    static constexpr int RowCount = 248;

    explicit TUmotorPara(QWidget *mainWindow);

    StringGrid *StringGrid1;
    QAction *save1;
    // Opens the trend of the scanned values (the main window answers it).
    QAction *trend1;
    QAction *Exit1;

    // Headings in row 0 and the addresses in column 0; the other cells keep their texts.
    void FormActivate();
    // Asks for a file name and writes the grid as text; an existing file is replaced
    // without a question.
    void save1Click();
    void Exit1Click();
    // Shows the window centred on the main window (or brings it to the front).
    void ShowCentred();

    // The status reply of one slave into its row.
    void ShowStatus(const StatusScan::StatusReading &reading);

    // The 248 lines of the saved file: every cell of a row preceded by two blanks.
    QStringList SaveLines() const;
    // Writes the lines, each ended by CR LF; the reason in `error` when it fails.
    bool WriteLines(const QString &fileName, QString *error) const;

protected:
    bool event(QEvent *event) override;
};
