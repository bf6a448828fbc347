#include "params/ReadWriteAll.h"

#include "app/ConversionError.h"
#include "app/DbfQuery.h"
#include "app/UiSeam.h"
#include "app/WindowState.h"
#include "modbus/EngineInterfaces.h"
#include "modbus/EngineState.h"
#include "modbus/FrameCodec.h"
#include "params/InputBox.h"
#include "params/ParamPage.h"
#include "params/ParamRules.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {
const QString ReadAllIdle = QStringLiteral("Read all functions_ok");
const QString ReadAllRunning = QStringLiteral("Read all functions_cancel");
const QString WriteAllIdle = QStringLiteral("Write all functions_ok");
const QString WriteAllRunning = QStringLiteral("Write all functions_cancel");
} // namespace

ReadWriteAll::ReadWriteAll(WindowState &shared, EngineState &engine, DbfQuery &query, ParamPage &page,
                           TInputBox &dialog, LampIndicators &lamps)
    : m_shared(shared), m_engine(engine), m_query(query), m_page(page), m_dialog(dialog), m_lamps(lamps)
{
}

bool ReadWriteAll::StartConditionsMet()
{
    QString refusal;
    if (m_engine.periodScanRunning)
        refusal = QStringLiteral("Please stop refresh before you start read all function!");
    else if (BroadcastChecked && BroadcastChecked())
        refusal = QStringLiteral("Please stop broadcast before you start read all function!");
    else if (m_lamps.LampColourOf(Lamp::Run) == LampColour::Lime)
        refusal = QStringLiteral("Please stop running before you start read all function!");
    if (refusal.isEmpty())
        return true;
    UiSeam::instance().information(&m_page, refusal);
    return false;
}

void ReadWriteAll::ReadAllClick()
{
    WalkButtonClick(true);
}

void ReadWriteAll::WriteAllClick()
{
    WalkButtonClick(false);
}

// A walk's button starts it, or cancels it while its caption says so.
void ReadWriteAll::WalkButtonClick(bool reading)
{
    const QPushButton *button = reading ? m_page.ReadAll : m_page.WriteAll;
    if (button->text() != (reading ? ReadAllRunning : WriteAllRunning)) {
        if (StartConditionsMet())
            StartWalk(reading);
        return;
    }
    for (QWidget *edit : std::as_const(commonParameterEdits))
        edit->setEnabled(true);
    const int row = reading ? m_engine.readAllRow : m_engine.writeAllRow;
    if (reading)
        EndReadAll();
    else
        EndWriteAll();
    m_page.WalkProgress->setText(QStringLiteral("%1 cancelled before row %2 of %3")
                                     .arg(reading ? QStringLiteral("Read all") : QStringLiteral("Write all"))
                                     .arg(row + 1)
                                     .arg(RowCount()));
}

void ReadWriteAll::StartWalk(bool reading)
{
    // Every request of the walk names this drive: a text that is no number stops the
    // start here instead of failing at every step.
    const QString machineId = m_dialog.MachineIdText();
    bool isNumber = false;
    const int address = machineId.trimmed().toInt(&isNumber);
    if (!isNumber)
        throw ConversionError(machineId);

    m_pending.reset();
    m_skipped.clear();
    m_page.WalkNote->clear();
    if (reading) {
        m_engine.readAllActive = true;
        m_engine.readAllRow = 0;
        m_page.ReadAll->setText(ReadAllRunning);
        m_page.WriteAll->setEnabled(false);
    } else {
        m_engine.writeAllActive = true;
        m_engine.writeAllRow = 0;
        m_page.WriteAll->setText(WriteAllRunning);
        m_page.ReadAll->setEnabled(false);
    }
    SetWalkLock(true);
    if (SetScanAddress)
        SetScanAddress(address);
    ShowProgress(reading ? "Reading" : "Writing", 0, RowCount());
}

void ReadWriteAll::SetWalkLock(bool locked)
{
    for (QWidget *widget : std::as_const(lockedWhileWalking))
        widget->setEnabled(!locked);
}

void ReadWriteAll::EndReadAll()
{
    m_engine.readAllActive = false;
    m_engine.readAllRow = 0;
    m_page.ReadAll->setText(ReadAllIdle);
    m_page.WriteAll->setEnabled(true);
    SetWalkLock(false);
}

void ReadWriteAll::EndWriteAll()
{
    m_engine.writeAllActive = false;
    m_engine.writeAllRow = 0;
    m_page.WriteAll->setText(WriteAllIdle);
    m_page.ReadAll->setEnabled(true);
    SetWalkLock(false);
}

int ReadWriteAll::RowCount() const
{
    return m_query.isOpen() ? m_query.recordCount() : 0;
}

void ReadWriteAll::MoveToRow(int row)
{
    m_query.first();
    m_query.moveBy(row);
}

// The walk's last request went out and left the COM ERROR lamp red: it got no valid
// reply, so its row is done again unless the user chose to go on.
int ReadWriteAll::RowToWalk(int nextRow)
{
    const bool failed = m_pending && m_engine.lastRequest == m_pending->body
                        && m_lamps.LampColourOf(Lamp::Com) == LampColour::Red;
    const int row = failed && !m_page.CheckBox2->isChecked() ? m_pending->row : nextRow;
    m_pending.reset();
    return row;
}

void ReadWriteAll::ShowProgress(const char *verb, int row, int rows)
{
    m_page.WalkProgress->setText(QStringLiteral("%1 row %2 of %3").arg(QLatin1String(verb)).arg(row + 1).arg(rows));
}

std::optional<int> ReadWriteAll::TakeWalkRow(const QString &lastRequest)
{
    if (!m_pending || m_pending->body != lastRequest)
        return std::nullopt;
    const int row = m_pending->row;
    m_pending.reset();
    return row;
}

void ReadWriteAll::ReadAllStep()
{
    try {
        const int rows = RowCount();
        if (rows > 0) {
            const int row = RowToWalk(m_engine.readAllRow);
            MoveToRow(row);
            if (m_query.asText(QStringLiteral("NAME")) != QLatin1String("Reserved")) {
                m_shared.currentParamCode = m_query.asText(QStringLiteral("CODE")).right(3);
                m_dialog.Button4Click();
                m_pending = PendingRequest{row, m_engine.paramReadRequest};
            }
            m_engine.readAllRow = row + 1;
            ShowProgress("Reading", row, rows);
        }
        if (m_engine.readAllRow < rows)
            return;
        // The walk ends before the box: the timer keeps running under it, and the reply
        // to the last row is still stored as the walk's.
        EndReadAll();
        m_page.WalkProgress->setText(QStringLiteral("Read all finished: %1 rows").arg(rows));
    } catch (...) {
        EndReadAll(); // a table that cannot be walked must not fail again at every tick
        throw;
    }
    UiSeam::instance().information(&m_page, QStringLiteral("Have finished reading all codes!"));
}

bool ReadWriteAll::WriteAllStep()
{
    try {
        const int rows = RowCount();
        if (rows > 0) {
            const int row = RowToWalk(m_engine.writeAllRow);
            MoveToRow(row);
            // Only rows marked writeable are written; an unmarked row may be one the drive
            // refuses, which would hold the walk on it.
            const bool writeable = !m_query.isNull(QStringLiteral("WRITEABLE"))
                                   && m_query.asBoolean(QStringLiteral("WRITEABLE"));
            if (writeable) {
                if (m_query.isNull(QStringLiteral("NOWDATA"))) {
                    EndWriteAll();
                    m_page.WalkProgress->setText(
                        QStringLiteral("Write all stopped at row %1 of %2").arg(row + 1).arg(rows));
                    UiSeam::instance().information(&m_page, QStringLiteral("Some functions value are empty!"));
                    return false;
                }
                QueueStoredValue(row);
            }
            m_engine.writeAllRow = row + 1;
            ShowProgress("Writing", row, rows);
        }
        if (m_engine.writeAllRow < rows)
            return true;
        EndWriteAll();
        m_page.WalkProgress->setText(QStringLiteral("Write all finished: %1 rows").arg(rows));
    } catch (...) {
        EndWriteAll();
        throw;
    }
    UiSeam::instance().information(&m_page, QStringLiteral("Have finished writing all codes!"));
    return true;
}

// The stored value goes out without limit checks; a value that cannot be sent as it
// stands leaves its row unwritten and the walk goes on.
void ReadWriteAll::QueueStoredValue(int row)
{
    const QString code = m_query.asText(QStringLiteral("CODE"));
    const QString stored = m_query.asText(QStringLiteral("NOWDATA"));
    m_shared.decimalSeparator = DecimalSeparator::ReadDecimalSeparator();
    const QString separator = m_shared.decimalSeparator;
    if (!IsDecimalText(stored, separator)) {
        NoteSkippedRow(code, QStringLiteral("its stored value %1 does not read as a number with the decimal "
                                            "separator \"%2\"; it was saved under another one")
                                 .arg(stored, separator));
        return;
    }
    ModifyInput input;
    input.text = stored;
    input.codeChars = code.right(3);
    input.machineIdText = m_dialog.MachineIdText();
    input.separator = separator;
    input.seriesIndex = m_dialog.SeriesIndex();
    input.skipChecks = true;
    const ModifyResult result = PrepareParamWrite(input);
    if (result.outcome == ModifyResult::Outcome::TooLarge) {
        const int p = ParamDecimalPlaces(ParamCodeNumber(input.codeChars), input.seriesIndex);
        NoteSkippedRow(code, QStringLiteral("%1 is more than the parameter carries (at most %2)")
                                 .arg(result.normalisedText, LargestRegisterValue(p, separator)));
        return;
    }
    if (result.outcome != ModifyResult::Outcome::Queued)
        return;
    m_shared.currentParamCode = input.codeChars;
    m_engine.paramWriteRequest = result.request;
    m_engine.paramWriteQueued = true;
    m_pending = PendingRequest{row, result.request};
}

void ReadWriteAll::NoteSkippedRow(const QString &code, const QString &reason)
{
    m_dialog.InputboxHint->setText(QStringLiteral("Hint: %1 was not written: %2.").arg(code, reason));
    m_skipped.append(code);
    m_page.WalkNote->setText(QStringLiteral("Not written (stored value cannot be sent): ") + m_skipped.join(QStringLiteral(", ")));
}
