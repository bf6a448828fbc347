/*
 * Implements the sequence runner's surface by forwarding each query and update to the widgets
 * handed in at construction: the page's grid, mode and read/write choices, the repeat count box,
 * the toolbar controls and the slave address and drive series boxes. It keeps only the pointers in
 * Widgets, so each one must stay alive and non-null for as long as the surface is used. Messages
 * go through the installed UI seam, and the run state goes to the page's note label.
 */
#include "usercmd/window/SequenceControls.h"

#include "ui/window/CharacterFilter.h"
#include "ui/window/StringGrid.h"
#include "ui/window/UiSeam.h"
#include "usercmd/window/UserDefinePage.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

SequenceControls::SequenceControls(const Widgets &widgets) : m_w(widgets)
{
}

void SequenceControls::InstallRepeatTimesKeyFilter(QLineEdit *repeatTimes)
{
    // Digits only, also in what is pasted; nine digits keep every count a number the
    // runner can read.
    repeatTimes->setValidator(new CharacterFilter([](QChar c) { return c >= u'0' && c <= u'9'; }, repeatTimes));
    repeatTimes->setMaxLength(9);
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
    // Anything other than Read counts as a write.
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
    // The grid's setCurrentCell takes the row first, while this method takes the column first.
    m_w.page->StringGrid1->setCurrentCell(row, column);
}

void SequenceControls::SetRunControlsEnabled(bool enabled)
{
    // The grid and the row buttons are locked by the page, then the toolbar controls here, so the
    // list cannot be reshaped and no second run can start while enabled is false.
    m_w.page->setListEditable(enabled);
    for (QWidget *w : std::initializer_list<QWidget *>{m_w.repeatTimes, m_w.errorCheck, m_w.timeoutCheck,
                                                       m_w.addChecksum, m_w.protocolButton, m_w.runButton})
        w->setEnabled(enabled);
}

void SequenceControls::ShowMessage(const QString &text)
{
    // Parented to the page's top-level window rather than to the page.
    UiSeam::instance().information(m_w.page->window(), text);
}

void SequenceControls::ShowRunState(const QString &text)
{
    m_w.page->RunNote->setText(text);
}
