/*
 * Shows the status readings of the scanned slaves in a read-only grid, one row per slave number
 * under a heading row, and saves the grid as plain text. ShowStatus writes a reading's values into
 * the row of its slave. FormActivate puts back the column count, headings and row numbers, at
 * construction and each time the window is activated. The Save menu item writes every row, each
 * cell led by two spaces, into one file through a single commit.
 */
#include "drive/window/UmotorPara.h"

#include "ui/window/StringGrid.h"
#include "ui/window/UiSeam.h"

#include <QEvent>
#include <QMenuBar>
#include <QSaveFile>

namespace {
const QStringList Headings = {"Address",      "Frequency",     "Output Voltage",   "Output Current",
                              "Current Speed", "DC Voltage",    "Current Tmp",      "Backwater Tmp",
                              "Current Humidity", "Machine Status", "Com Status",   "Remark"};
// Twelve widths, one for each heading in order.
const QList<int> ColumnWidths = {64, 80, 79, 69, 77, 66, 74, 82, 81, 86, 67, 116};

// Column numbers are indexes into Headings: Frequency is 1 up to DC Voltage at 5, and Machine
// Status is 9; the other columns are not filled here.
enum Column { FrequencyColumn = 1, VoltageColumn, CurrentColumn, SpeedColumn, DcVoltageColumn, StatusColumn = 9 };
} // namespace

TUmotorPara::TUmotorPara(QWidget *mainWindow) : QMainWindow(mainWindow, Qt::Window)
{
    // A window of its own takes the font of the window that owns it, as its controls do.
    setAttribute(Qt::WA_WindowPropagation);
    setWindowTitle(QStringLiteral("Motor Parameters Display"));
    resize(1002, 592);

    StringGrid1 = new StringGrid(ColumnCount, RowCount, this);
    StringGrid1->setColumnWidths(ColumnWidths);
    StringGrid1->setFirstColumnFixed(true);
    StringGrid1->setCellsEditable(false);
    setCentralWidget(StringGrid1);

    save1 = menuBar()->addAction(QStringLiteral("&Save"));
    trend1 = menuBar()->addAction(QStringLiteral("&Trend"));
    Exit1 = menuBar()->addAction(QStringLiteral("&Exit"));
    connect(save1, &QAction::triggered, this, &TUmotorPara::save1Click);
    connect(Exit1, &QAction::triggered, this, &TUmotorPara::Exit1Click);

    // A save before the window was ever shown still has its headings.
    FormActivate();
}

bool TUmotorPara::event(QEvent *e)
{
    // The base class handles the event first; activation then lays the headings and row numbers
    // over the grid again.
    const bool result = QMainWindow::event(e);
    if (e->type() == QEvent::WindowActivate)
        FormActivate();
    return result;
}

void TUmotorPara::FormActivate()
{
    StringGrid1->setColumnCount(ColumnCount);
    StringGrid1->setTitles(Headings);
    // Row r shows r in the fixed first column; row 0 holds the headings.
    for (int r = 1; r < RowCount; ++r)
        StringGrid1->setCells(0, r, QString::number(r));
}

void TUmotorPara::ShowCentred()
{
    // Moves the window so its centre meets the owner's centre; without an owner it opens where it
    // is.
    if (QWidget *mainWindow = parentWidget())
        move(mainWindow->geometry().center() - rect().center());
    show();
    raise();
    activateWindow();
}

void TUmotorPara::Exit1Click()
{
    close();
}

void TUmotorPara::ShowStatus(const StatusScan::StatusReading &reading)
{
    const int row = reading.slave;
    // A reading for a slave outside FirstSlave to LastSlave is ignored; otherwise the slave number
    // is its row.
    if (row < StatusScan::FirstSlave || row > StatusScan::LastSlave)
        return;
    StringGrid1->setCells(FrequencyColumn, row, reading.frequency);
    StringGrid1->setCells(VoltageColumn, row, reading.outputVoltage);
    StringGrid1->setCells(CurrentColumn, row, reading.outputCurrent);
    StringGrid1->setCells(SpeedColumn, row, reading.speed);
    StringGrid1->setCells(DcVoltageColumn, row, reading.dcVoltage);
    StringGrid1->setCells(StatusColumn, row, reading.machineStatus);
}

QStringList TUmotorPara::SaveLines() const
{
    QStringList lines;
    for (int r = 0; r < RowCount; ++r) {
        QString line;
        for (int c = 0; c < ColumnCount; ++c)
            line += QStringLiteral("  ") + StringGrid1->Cells(c, r);
        lines << line;
    }
    return lines;
}

bool TUmotorPara::WriteLines(const QString &fileName, QString *error) const
{
    QByteArray text;
    for (const QString &line : SaveLines())
        text += line.toLocal8Bit() + "\r\n";
    QSaveFile file(fileName);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // open, a short write or a failed commit leaves any existing file as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

void TUmotorPara::save1Click()
{
    // The same plain text whichever type is chosen.
    const QString fileName = UiSeam::instance().saveFileName(this, QString(), QStringLiteral("machine_status.txt"),
                                                             QStringLiteral("text file(*.txt);;word file(*.doc)"));
    if (fileName.isEmpty())
        return;
    QString error;
    if (!WriteLines(fileName, &error))
        UiSeam::instance().information(
            this, QStringLiteral("The scan results could not be saved to %1: %2").arg(fileName, error));
}
