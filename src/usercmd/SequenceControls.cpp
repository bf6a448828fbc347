/*
 * Reads and drives the page widgets bundled in Widgets, held from construction. Texts and choices
 * come from the repeat field, the combo boxes and the page, cells come from the page's StringGrid1
 * in its column-then-row order, and messages go through UiSeam.
 */
#include "usercmd/SequenceControls.h"

#include "app/StringGrid.h"
#include "app/UiSeam.h"
#include "usercmd/UserDefinePage.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRegularExpressionValidator>

SequenceControls::SequenceControls(const Widgets &widgets) : m_w(widgets)
{
}

void SequenceControls::InstallRepeatTimesKeyFilter(QLineEdit *repeatTimes)
{
    // Nine digits keep every count a number the runner can read.
    repeatTimes->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,9}")), repeatTimes));
}

QString SequenceControls::RepeatTimesText() const
{
    return m_w.repeatTimes->text();
}

bool SequenceControls::CommandMode() const
{
    return m_w.page->CommandMode();
}

bool SequenceControls::WriteChosen() const
{
    // Write is whatever the page does not report as read.
    return !m_w.page->ReadChosen();
}

QString SequenceControls::MachineIdText() const
{
    return m_w.machineId->currentText();
}

int SequenceControls::DriveSeriesIndex() const
{
    return m_w.driveSeries->currentIndex();
}

int SequenceControls::RowCount() const
{
    return m_w.page->StringGrid1->RowCount();
}

QString SequenceControls::Cell(int column, int row) const
{
    return m_w.page->StringGrid1->Cells(column, row);
}

void SequenceControls::SetCell(int column, int row, const QString &text)
{
    m_w.page->StringGrid1->setCells(column, row, text);
}

void SequenceControls::MakeCurrentCell(int column, int row)
{
    // setCurrentCell takes the row first.
    m_w.page->StringGrid1->setCurrentCell(row, column);
}

void SequenceControls::SetRunControlsEnabled(bool enabled)
{
    // The list's editability goes through the page; the six listed widgets are switched together.
    m_w.page->setListEditable(enabled);
    for (QWidget *w : std::initializer_list<QWidget *>{m_w.repeatTimes, m_w.errorCheck, m_w.timeoutCheck,
                                                       m_w.addChecksum, m_w.protocolButton, m_w.runButton})
        w->setEnabled(enabled);
}

void SequenceControls::ShowMessage(const QString &text)
{
    // The message is parented to the page's top-level window.
    UiSeam::instance().information(m_w.page->window(), text);
}
