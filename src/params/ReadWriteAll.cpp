#include "params/ReadWriteAll.h"

#include "base/ConversionError.h"
#include "dbf/DbfQuery.h"
#include "ui/UiSeam.h"
#include "base/WindowState.h"
#include "modbus/EngineInterfaces.h"
#include "modbus/EngineState.h"
#include "modbus/FrameCodec.h"
#include "params/InputBox.h"
#include "params/ParamPage.h"
#include "params/ParamRules.h"
#include "params/WalkRules.h"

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
    if (RowCount() == 0) {
        // An empty walk would report a finish it never had (read all) or never end (write all).
        UiSeam::instance().information(&m_page, QStringLiteral("The parameter table shown has no rows: there is "
                                                               "nothing to %1.")
                                                    .arg(reading ? QStringLiteral("read") : QStringLiteral("write")));
        return;
    }
    if (reading && address == 0) {
        UiSeam::instance().information(&m_page, QStringLiteral("Read all needs the address of one drive: slave "
                                                               "address 0 is the broadcast, which no drive answers."));
        return;
    }

    m_pending.reset();
    m_failedTries = 0;
    m_skipped.clear();
    m_failed.clear();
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
    DropWaitingRequest();
    m_engine.readAllActive = false;
    m_engine.readAllRow = 0;
    m_page.ReadAll->setText(ReadAllIdle);
    m_page.WriteAll->setEnabled(true);
    SetWalkLock(false);
    m_page.reopenPutOffTable();
}

void ReadWriteAll::EndWriteAll()
{
    DropWaitingRequest();
    m_engine.writeAllActive = false;
    m_engine.writeAllRow = 0;
    m_page.WriteAll->setText(WriteAllIdle);
    m_page.ReadAll->setEnabled(true);
    SetWalkLock(false);
    m_page.reopenPutOffTable();
}

// An ended walk sends nothing more. Its request on the line stays its own, so that the
// reply is stored into the walked row.
void ReadWriteAll::DropWaitingRequest()
{
    if (!m_pending)
        return;
    bool &queued = m_pending->reading ? m_engine.paramReadQueued : m_engine.paramWriteQueued;
    const QString &slot = m_pending->reading ? m_engine.paramReadRequest : m_engine.paramWriteRequest;
    if (queued && slot == m_pending->body)
        queued = false;
    else if (!m_pending->answered && m_engine.awaitingReply && m_engine.lastRequest == m_pending->body)
        return;
    m_pending.reset();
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

// Settles the walk's last request before anything else goes out: a reply took it already,
// it still waits in its slot (false: nothing to do on this tick), it went out and got no
// valid reply (the COM ERROR lamp is red), or the modify dialog's request took its place
// in the slot before it went out. A failed row is done again unless the user chose to go
// on or the row had its tries; then it is left behind.
bool ReadWriteAll::SettleLastRequest(int &nextRow)
{
    if (!m_pending)
        return true;
    const PendingRequest request = *m_pending;
    if (request.answered) {
        m_pending.reset();
        m_failedTries = 0;
        nextRow = request.row + 1;
        return true;
    }
    const bool queued = request.reading ? m_engine.paramReadQueued : m_engine.paramWriteQueued;
    const QString &slot = request.reading ? m_engine.paramReadRequest : m_engine.paramWriteRequest;
    if (queued && slot == request.body)
        return false;
    m_pending.reset();
    if (m_engine.lastRequest != request.body)
        return true; // never sent: the same row is done again
    // A broadcast write gets no reply, so it cannot fail.
    const bool replyDue = FrameCodec::HexTextToByte(request.body.left(2)) != 0;
    if (replyDue && m_lamps.LampColourOf(Lamp::Com) == LampColour::Red) {
        if (++m_failedTries < WalkRules::TriesPerRow && !m_page.CheckBox2->isChecked())
            return true;
        m_failed.append(request.code);
        ShowRowsLeftBehind(request.reading);
    }
    m_failedTries = 0;
    nextRow = request.row + 1;
    return true;
}

bool ReadWriteAll::DialogRequestWaiting() const
{
    return m_engine.paramReadQueued || m_engine.paramWriteQueued;
}

void ReadWriteAll::ShowProgress(const char *verb, int row, int rows)
{
    m_page.WalkProgress->setText(QStringLiteral("%1 row %2 of %3").arg(QLatin1String(verb)).arg(row + 1).arg(rows));
}

std::optional<int> ReadWriteAll::TakeWalkRow(const QString &lastRequest)
{
    if (!m_pending)
        return std::nullopt;
    const bool walking = m_engine.readAllActive || m_engine.writeAllActive;
    if (m_pending->answered || m_pending->body != lastRequest) {
        // After the walk, any other reply means its last request is over.
        if (!walking)
            m_pending.reset();
        return std::nullopt;
    }
    const int row = m_pending->row;
    if (walking)
        m_pending->answered = true; // the next step goes on from here
    else
        m_pending.reset();
    return row;
}

// The index of the walk stays on a row until its request is settled, so the last row's
// request gets the same retries as every other before the walk finishes.
void ReadWriteAll::ReadAllStep()
{
    int &next = m_engine.readAllRow;
    int rows = 0;
    try {
        rows = RowCount();
        if (!SettleLastRequest(next) || (next < rows && DialogRequestWaiting()))
            return;
        if (next < rows) {
            const int row = next;
            MoveToRow(row);
            ShowProgress("Reading", row, rows);
            if (!WalkRules::IsReserved(m_query.asText(QStringLiteral("NAME")))) {
                const QString code = m_query.asText(QStringLiteral("CODE"));
                m_engine.paramReadRequest = ParamReadRequest(m_dialog.MachineIdText(), code.right(3));
                m_engine.paramReadQueued = true;
                m_pending = PendingRequest{true, row, code, m_engine.paramReadRequest};
                return;
            }
            next = row + 1;
        }
        if (next < rows)
            return;
        EndReadAll();
    } catch (...) {
        EndReadAll(); // a table that cannot be walked must not fail again at every tick
        throw;
    }
    ReportFinished(true, rows);
}

bool ReadWriteAll::WriteAllStep()
{
    int &next = m_engine.writeAllRow;
    int rows = 0;
    try {
        rows = RowCount();
        if (!SettleLastRequest(next) || (next < rows && DialogRequestWaiting()))
            return true;
        if (next < rows) {
            const int row = next;
            MoveToRow(row);
            ShowProgress("Writing", row, rows);
            if (RowIsWritten()) {
                if (m_query.isNull(QStringLiteral("NOWDATA"))) {
                    EndWriteAll();
                    m_page.WalkProgress->setText(
                        QStringLiteral("Write all stopped at row %1 of %2").arg(row + 1).arg(rows));
                    UiSeam::instance().information(&m_page, QStringLiteral("Some functions value are empty!"));
                    return false;
                }
                if (QueueStoredValue(row))
                    return true;
            }
            next = row + 1;
        }
        if (next < rows)
            return true;
        EndWriteAll();
    } catch (...) {
        EndWriteAll();
        throw;
    }
    ReportFinished(false, rows);
    return true;
}

bool ReadWriteAll::RowIsWritten() const
{
    const bool writeableBlank = m_query.isNull(QStringLiteral("WRITEABLE"));
    return WalkRules::RowIsWritten(m_query.asText(QStringLiteral("NAME")), m_query.isNull(QStringLiteral("NAME")),
                                   writeableBlank, !writeableBlank && m_query.asBoolean(QStringLiteral("WRITEABLE")),
                                   m_query.asText(QStringLiteral("MIN")), m_query.asText(QStringLiteral("MAX")));
}

// The stored value goes out without limit checks; a value that cannot be sent as it
// stands leaves its row unwritten and the walk goes on. False when nothing was queued.
bool ReadWriteAll::QueueStoredValue(int row)
{
    const QString code = m_query.asText(QStringLiteral("CODE"));
    const QString stored = m_query.asText(QStringLiteral("NOWDATA"));
    m_shared.decimalSeparator = DecimalSeparator::ReadDecimalSeparator();
    const QString separator = m_shared.decimalSeparator;
    if (!IsDecimalText(stored, separator)) {
        NoteSkippedRow(code, QStringLiteral("its stored value %1 does not read as a number with the decimal "
                                            "separator \"%2\"; it was saved under another one")
                                 .arg(stored, separator));
        return false;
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
        return false;
    }
    if (result.outcome != ModifyResult::Outcome::Queued)
        return false;
    m_engine.paramWriteRequest = result.request;
    m_engine.paramWriteQueued = true;
    m_pending = PendingRequest{false, row, code, result.request};
    return true;
}

void ReadWriteAll::NoteSkippedRow(const QString &code, const QString &reason)
{
    m_dialog.InputboxHint->setText(QStringLiteral("Hint: %1 was not written: %2.").arg(code, reason));
    m_skipped.append(code);
    ShowRowsLeftBehind(false);
}

void ReadWriteAll::ShowRowsLeftBehind(bool reading)
{
    QStringList lines;
    if (!m_skipped.isEmpty())
        lines << QStringLiteral("Not written (stored value cannot be sent): ") + m_skipped.join(QStringLiteral(", "));
    if (!m_failed.isEmpty())
        lines << (reading ? QStringLiteral("Not read") : QStringLiteral("Not written"))
                     + QStringLiteral(" (no valid reply): ") + WalkRules::NamedCodes(m_failed);
    m_page.WalkNote->setText(lines.join(QLatin1Char('\n')));
}

// The walk has ended before its box: the timer keeps running under it.
void ReadWriteAll::ReportFinished(bool reading, int rows)
{
    const QString progress = QStringLiteral("%1 all finished: %2 rows")
                                 .arg(reading ? QStringLiteral("Read") : QStringLiteral("Write"))
                                 .arg(rows);
    if (m_failed.isEmpty()) {
        m_page.WalkProgress->setText(progress);
        UiSeam::instance().information(&m_page, reading ? QStringLiteral("Have finished reading all codes!")
                                                        : QStringLiteral("Have finished writing all codes!"));
        return;
    }
    const QString notDone = reading ? QStringLiteral("read") : QStringLiteral("written");
    m_page.WalkProgress->setText(progress + QStringLiteral(", %1 not %2").arg(m_failed.size()).arg(notDone));
    const QString walk = reading ? QStringLiteral("reading") : QStringLiteral("writing");
    UiSeam::instance().information(&m_page,
                                   QStringLiteral("Finished %1, but these codes got no valid reply and were not %2: %3")
                                       .arg(walk, notDone, WalkRules::NamedCodes(m_failed)));
}
