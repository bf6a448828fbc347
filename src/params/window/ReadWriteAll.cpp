/*
 * Runs the read all and write all walks over the parameter table shown on the parameter page. It
 * refuses a start while another walk, a period scan, a broadcast or a running drive is active,
 * then hands the ParameterWalk a WalkJob whose callbacks build each row's request, store each good
 * reply through ParamReplies and collect the rows left behind. m_walking and m_reading tell which
 * of the two walks this class has running; m_skipped and m_failed gather one walk's unwritten and
 * unanswered codes for the note under the grid. While a walk runs, its buttons carry the cancel
 * captions and the widgets in lockedWhileWalking are disabled. When it ends, WalkEnded gives the
 * page back before any message box is shown.
 */
#include "params/window/ReadWriteAll.h"

#include "base/ConversionError.h"
#include "dbf/DbfQuery.h"
#include "ui/window/UiSeam.h"
#include "base/WindowState.h"
#include "modbus/EngineInterfaces.h"
#include "modbus/EngineState.h"
#include "modbus/FrameCodec.h"
#include "params/window/InputBox.h"
#include "params/window/ParamPage.h"
#include "params/window/ParamReplies.h"
#include "params/ParamRules.h"
#include "params/ParameterWalk.h"
#include "params/WalkRules.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {
// The running captions also act as state: WalkButtonClick compares a button's text with them to
// decide between starting and cancelling.
const QString ReadAllIdle = QStringLiteral("Read all functions_ok");
const QString ReadAllRunning = QStringLiteral("Read all functions_cancel");
const QString WriteAllIdle = QStringLiteral("Write all functions_ok");
const QString WriteAllRunning = QStringLiteral("Write all functions_cancel");
// Fast polling is named in the progress line when it would save at least this much.
constexpr qint64 FastPollingWorthMs = 5000;
} // namespace

ReadWriteAll::ReadWriteAll(WindowState &shared, ParameterWalk &walk, EngineState &engine, DbfQuery &query,
                           ParamPage &page, TInputBox &dialog, LampIndicators &lamps, ParamReplies &replies)
    : m_shared(shared), m_walk(walk), m_engine(engine), m_query(query), m_page(page), m_dialog(dialog),
      m_lamps(lamps), m_replies(replies)
{
}

// m_walking is set only for walks this class started, so a comparison running on the same
// ParameterWalk leaves both reading() and writing() false.
bool ReadWriteAll::reading() const
{
    return m_walking && m_reading;
}

bool ReadWriteAll::writing() const
{
    return m_walking && !m_reading;
}

// What the user is told while a walk runs: which one, and how to stop it.
QString ReadWriteAll::BusyText(const QString &action) const
{
    // An empty text means no walk of any kind runs; callers take empty as permission to go ahead.
    // m_walk.running() also covers walks started elsewhere, which get the comparison wording.
    if (!m_walk.running())
        return {};
    if (m_walking)
        return QStringLiteral("%1 is running. Press \"%2\" to stop it before you %3.")
            .arg(m_reading ? QStringLiteral("Read all") : QStringLiteral("Write all"),
                 m_reading ? ReadAllRunning : WriteAllRunning, action);
    return QStringLiteral("A comparison is running. Press \"Cancel\" in its list to stop it before you %1.").arg(action);
}

// When idle this returns true and shows nothing; otherwise it shows the busy text and refuses.
bool ReadWriteAll::TableMayChange(const QString &action)
{
    const QString busy = BusyText(action);
    if (busy.isEmpty())
        return true;
    UiSeam::instance().information(&m_page, busy);
    return false;
}

// The checks run in order (busy walk, period scan, broadcast, RUN lamp lime), and only the first
// refusal found is shown.
bool ReadWriteAll::StartConditionsMet(const QString &action)
{
    QString refusal = BusyText(action);
    if (refusal.isEmpty()) {
        if (m_engine.periodScanRunning)
            refusal = QStringLiteral("Please stop refresh before you start read all function!");
        else if (BroadcastChecked && BroadcastChecked())
            refusal = QStringLiteral("Please stop broadcast before you start read all function!");
        else if (m_lamps.LampColourOf(Lamp::Run) == LampColour::Lime)
            refusal = QStringLiteral("Please stop running before you start read all function!");
    }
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
    // Any caption other than this button's cancel caption means the click starts a walk.
    if (button->text() != (reading ? ReadAllRunning : WriteAllRunning)) {
        if (StartConditionsMet())
            StartWalk(reading);
        return;
    }
    // A cancel caption cancels only this class's walk of the same kind; otherwise the click does
    // nothing.
    if (m_walking && m_reading == reading)
        m_walk.Cancel();
}

void ReadWriteAll::StartWalk(bool reading)
{
    // Every request of the walk names this drive: a text that is no number stops the
    // start here instead of failing at every step.
    const QString machineId = m_dialog.MachineIdText();
    bool isNumber = false;
    // Surrounding spaces are trimmed, so " 5 " gives address 5. A text such as "abc" throws before
    // any button or state has changed.
    const int address = machineId.trimmed().toInt(&isNumber);
    if (!isNumber)
        throw ConversionError(machineId);
    // RowCount gives 0 for a closed query as well as for an empty one.
    const int rows = RowCount();
    if (rows == 0) {
        // An empty walk would report a finish it never had (read all) or never end (write all).
        UiSeam::instance().information(&m_page, QStringLiteral("The parameter table shown has no rows: there is "
                                                               "nothing to %1.")
                                                    .arg(reading ? QStringLiteral("read") : QStringLiteral("write")));
        return;
    }
    // Address 0 is refused only for reading; a write all to address 0 goes ahead as a broadcast.
    if (reading && address == 0) {
        UiSeam::instance().information(&m_page, QStringLiteral("Read all needs the address of one drive: slave "
                                                               "address 0 is the broadcast, which no drive answers."));
        return;
    }

    // A broadcast write awaits no reply.
    if (address != 0 && !TimeoutHoldsRows(reading))
        return;

    // The state and the note are reset only after every refusal, so a refused start leaves the
    // last walk's lists on screen.
    m_reading = reading;
    m_portLost = false;
    m_skipped.clear();
    m_failed.clear();
    m_page.WalkNote->clear();
    // Only the running walk's button stays enabled, and it now cancels.
    if (reading) {
        m_page.ReadAll->setText(ReadAllRunning);
        m_page.WriteAll->setEnabled(false);
    } else {
        m_page.WriteAll->setText(WriteAllRunning);
        m_page.ReadAll->setEnabled(false);
    }
    SetWalkLock(true);
    if (SetScanAddress)
        SetScanAddress(address);

    WalkJob job;
    job.name = reading ? QStringLiteral("read all") : QStringLiteral("write all");
    job.lineDescription = LineDescription ? LineDescription() : QString();
    job.rows = rows;
    // A checked CheckBox2 gives each row a single try; otherwise each row gets
    // WalkRules::TriesPerRow tries.
    job.tries = m_page.CheckBox2->isChecked() ? 1 : WalkRules::TriesPerRow;
    job.reached = [this, rows](int row) { ShowProgress(row, rows); };
    // Called for each row: an empty request makes the walk skip the row, and a write row without a
    // stored value stops the whole walk.
    job.prepare = [this](int row) {
        QString code;
        if (m_reading) {
            const QString request = ReadRequest(row, &code);
            return request.isEmpty() ? WalkStep::Skip() : WalkStep::Send(code, request);
        }
        bool stop = false;
        const QString request = WriteRequest(row, &code, &stop);
        if (stop)
            return WalkStep::Stop();
        return request.isEmpty() ? WalkStep::Skip() : WalkStep::Send(code, request);
    };
    // For reads, the returned bool comes from ReadAnswered, where false stops the walk at an FFFF
    // reply. A write reply always lets the walk go on.
    job.answered = [this](int row, const RequestCompletion &completion) {
        if (m_reading)
            return ReadAnswered(row, completion.request, completion.reply);
        m_replies.StoreWalkedWrite(row, completion.request);
        return true;
    };
    // Each row that ran out of tries is added to m_failed and the note is redrawn at once.
    job.leftBehind = [this](const WalkLeftBehind &row) {
        m_failed.append(row.code);
        ShowRowsLeftBehind();
    };
    job.finished = [this](const WalkResult &result) { WalkEnded(result); };
    // Set before Start so that reading(), writing() and the callbacks already see the walk; if
    // Start refuses, the flag is reset and the buttons are restored.
    m_walking = true;
    if (!m_walk.Start(job)) {
        m_walking = false; // another walk runs; StartConditionsMet has said so
        EndWalk();
    }
}

// Locking and unlocking cover the same widget list, so a widget must not be added to or removed
// from it while a walk runs.
void ReadWriteAll::SetWalkLock(bool locked)
{
    for (QWidget *widget : std::as_const(lockedWhileWalking))
        widget->setEnabled(!locked);
}

// Restores both captions and both buttons whatever walk ran, then does the table sync and reopen
// that a fast-polling walk put off.
void ReadWriteAll::EndWalk()
{
    m_page.ReadAll->setText(ReadAllIdle);
    m_page.WriteAll->setText(WriteAllIdle);
    m_page.ReadAll->setEnabled(true);
    m_page.WriteAll->setEnabled(true);
    SetWalkLock(false);
    m_page.reopenPutOffTable();
}

// False when no walk of this class runs. m_portLost makes WalkEnded report "stopped" instead of
// "cancelled" and leave the common parameter edits as they are.
bool ReadWriteAll::StopForLostPort()
{
    if (!m_walking)
        return false;
    m_portLost = true;
    m_walk.Cancel();
    return true;
}

int ReadWriteAll::RowCount() const
{
    return m_query.isOpen() ? m_query.recordCount() : 0;
}

// Rows are 0-based: row 3 goes to the first record and then three forward, to the fourth. This
// moves the query's current record, so callers that need it back must keep a bookmark.
void ReadWriteAll::MoveToRow(int row)
{
    m_query.first();
    m_query.moveBy(row);
}

// Without a LineSpeedNow source no check is made. An empty Shortfall means the reply time-out
// covers one request and its reply at the current line speed; otherwise the user must confirm with
// Ok to start anyway.
bool ReadWriteAll::TimeoutHoldsRows(bool reading)
{
    if (!LineSpeedNow)
        return true;
    using namespace ReplyWindowFit;
    const QString shortfall =
        reading ? Shortfall(LineSpeedNow(), m_engine.replyTimeoutMs, QStringLiteral("a parameter read"),
                            ParameterReadRequestBytes, ParameterReadReplyBytes)
                : Shortfall(LineSpeedNow(), m_engine.replyTimeoutMs, QStringLiteral("a parameter write"),
                            ParameterWriteBytes, ParameterWriteBytes);
    if (shortfall.isEmpty())
        return true;
    const QString text = shortfall
                         + QStringLiteral(" Raise it under Timeout (on the User's Define page): with this time-out "
                                          "every row ends as a bad reply.\nStart %1 all the same?")
                               .arg(reading ? QStringLiteral("read all") : QStringLiteral("write all"));
    return UiSeam::instance().messageBox(&m_page, text, QStringLiteral("Reply time-out"),
                                         QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Warning)
           == QMessageBox::Ok;
}

// "Reading row 12 of 480, about 5 min 40 s left", and with fast polling off what the rows
// left would take with it, when that is much less.
void ReadWriteAll::ShowProgress(int row, int rows)
{
    // row is 0-based, so the first row shows as "row 1 of N".
    QString text = QStringLiteral("%1 row %2 of %3")
                       .arg(m_reading ? QStringLiteral("Reading") : QStringLiteral("Writing"))
                       .arg(row + 1)
                       .arg(rows);
    // A negative MsLeft means the walk has no estimate yet, and only the row count is shown.
    const qint64 left = m_walk.MsLeft();
    if (left >= 0) {
        text += QStringLiteral(", about %1 left").arg(WalkRules::DurationText(left));
        // The fast polling figure is offered only while fast polling is off and the line is not a
        // network.
        if (!m_engine.fastPolling && LineSpeedNow && !LineSpeedNow().network) {
            using namespace ReplyWindowFit;
            const qint64 fast =
                m_reading ? FastPollingMs(LineSpeedNow(), rows - row, ParameterReadRequestBytes,
                                          ParameterReadReplyBytes, m_engine.turnaroundMs)
                          : FastPollingMs(LineSpeedNow(), rows - row, ParameterWriteBytes, ParameterWriteBytes,
                                          m_engine.turnaroundMs);
            // With left 60000 ms and fast 20000 ms, 40000 < 60000 and the saving of 40000 is at
            // least 5000, so the hint shows. With left 6000 and fast 2000 the saving of 4000 is
            // too small, so it does not.
            if (fast > 0 && 2 * fast < left && left - fast >= FastPollingWorthMs)
                text += QStringLiteral(" (with fast polling, Tool menu: about %1)").arg(WalkRules::DurationText(fast));
        }
    }
    m_page.WalkProgress->setText(text);
}

// A reserved row is not read: no request.
QString ReadWriteAll::ReadRequest(int row, QString *code)
{
    MoveToRow(row);
    // A reserved row returns before *code is set, so its code stays empty and the walk skips it.
    if (WalkRules::IsReserved(m_query.asText(QStringLiteral("NAME"))))
        return {};
    *code = m_query.asText(QStringLiteral("CODE"));
    // The last three characters of CODE name the parameter in the request.
    return ParamReadRequest(m_dialog.MachineIdText(), code->right(3));
}

// A drive in fault answers FFFF: the walk stops there.
bool ReadWriteAll::ReadAnswered(int row, const QString &request, const QByteArray &reply)
{
    if (reply.size() < 5)
        return true; // the engine takes no reply too short to hold the register
    // The register word is big-endian in bytes 3 and 4: 0x01, 0x2C gives 300.
    const unsigned value = uint8_t(reply[3]) * 256u + uint8_t(reply[4]);
    if (value == NotReadableWord)
        return false;
    // Times the store, including any table reopen, and reports it in milliseconds when
    // ReadStoredIn is set.
    QElapsedTimer timer;
    timer.start();
    m_replies.StoreWalkedRead(row, request, value);
    if (ReadStoredIn)
        ReadStoredIn(timer.nsecsElapsed() / 1e6);
    return true;
}

bool ReadWriteAll::RowIsWritten() const
{
    // A blank WRITEABLE is passed as its own flag, and the field is read as a boolean only when it
    // is not blank.
    const bool writeableBlank = m_query.isNull(QStringLiteral("WRITEABLE"));
    return WalkRules::RowIsWritten(m_query.asText(QStringLiteral("NAME")), m_query.isNull(QStringLiteral("NAME")),
                                   writeableBlank, !writeableBlank && m_query.asBoolean(QStringLiteral("WRITEABLE")),
                                   m_query.asText(QStringLiteral("MIN")), m_query.asText(QStringLiteral("MAX")));
}

// The stored value goes out without limit checks; a value that cannot be sent as it
// stands leaves its row unwritten and the walk goes on (no request). A row to be written
// without a value stops the walk (`stop`).
QString ReadWriteAll::WriteRequest(int row, QString *code, bool *stop)
{
    MoveToRow(row);
    if (!RowIsWritten())
        return {};
    // A null NOWDATA on a row to be written stops the walk. WalkEnded reports this as End::Stopped
    // with "Some functions value are empty!".
    if (m_query.isNull(QStringLiteral("NOWDATA"))) {
        *stop = true;
        return {};
    }
    *code = m_query.asText(QStringLiteral("CODE"));
    const QString stored = m_query.asText(QStringLiteral("NOWDATA"));
    // The separator is read again for each row, so the stored text is judged against the current
    // setting and the shared one is refreshed with it.
    m_shared.decimalSeparator = DecimalSeparator::ReadDecimalSeparator();
    const QString separator = m_shared.decimalSeparator;
    if (!IsDecimalText(stored, separator)) {
        NoteSkippedRow(*code, QStringLiteral("its stored value %1 does not read as a number with the decimal "
                                             "separator \"%2\"; it was saved under another one")
                                  .arg(stored, separator));
        return {};
    }
    ModifyInput input;
    input.text = stored;
    input.codeChars = code->right(3);
    input.machineIdText = m_dialog.MachineIdText();
    input.separator = separator;
    input.seriesIndex = m_dialog.SeriesIndex();
    // The limit checks of the modify dialog are skipped here; only a value too large for the
    // register is caught below.
    input.skipChecks = true;
    const ModifyResult result = PrepareParamWrite(input);
    // The message names the largest value the register carries with this parameter's decimal
    // places.
    if (result.outcome == ModifyResult::Outcome::TooLarge) {
        const int p = ParamDecimalPlaces(ParamCodeNumber(input.codeChars), input.seriesIndex);
        NoteSkippedRow(*code, QStringLiteral("%1 is more than the parameter carries (at most %2)")
                                  .arg(result.normalisedText, LargestRegisterValue(p, separator)));
        return {};
    }
    // Any other outcome that is not Queued leaves the row unwritten without a note.
    if (result.outcome != ModifyResult::Outcome::Queued)
        return {};
    return result.request;
}

void ReadWriteAll::NoteSkippedRow(const QString &code, const QString &reason)
{
    m_dialog.InputboxHint->setText(QStringLiteral("Hint: %1 was not written: %2.").arg(code, reason));
    m_skipped.append(code);
    ShowRowsLeftBehind();
}

void ReadWriteAll::ShowRowsLeftBehind()
{
    QStringList lines;
    if (!m_skipped.isEmpty())
        lines << QStringLiteral("Not written (stored value cannot be sent): ") + m_skipped.join(QStringLiteral(", "));
    if (!m_failed.isEmpty())
        lines << (m_reading ? QStringLiteral("Not read") : QStringLiteral("Not written"))
                     + QStringLiteral(" (no valid reply): ") + WalkRules::NamedCodes(m_failed);
    m_page.WalkNote->setText(lines.join(QLatin1Char('\n')));
}

// The rows a read all did not read keep their old values, marked as such in the grid;
// reserved rows hold no value to mark.
void ReadWriteAll::MarkRowsNotRead(const WalkResult &result)
{
    // Rows never reached and rows that ran out of tries are marked alike. The bookmark puts the
    // current record back after the scan.
    QList<int> rows = result.notReached;
    for (const WalkLeftBehind &row : result.leftBehind)
        rows.append(row.row);
    QList<int> marked;
    const int bookmark = m_query.bookmark();
    for (int row : std::as_const(rows)) {
        MoveToRow(row);
        if (!WalkRules::IsReserved(m_query.asText(QStringLiteral("NAME"))))
            marked.append(row);
    }
    m_query.gotoBookmark(bookmark);
    m_page.markRowsNotRead(marked);
}

// However the walk ended, the page is given back first; the boxes come after, while the
// send timer runs on under them.
void ReadWriteAll::WalkEnded(const WalkResult &result)
{
    using End = WalkResult::End;
    // m_walking is cleared before EndWalk and the message boxes, so reading() and writing()
    // already report idle while they run.
    const bool reading = m_reading;
    m_walking = false;
    EndWalk();
    // Only a read all that ended short gets grey marks, and not one whose end is Failed.
    if (reading && !result.complete() && result.end != End::Failed)
        MarkRowsNotRead(result);
    const QString walk = reading ? QStringLiteral("Read all") : QStringLiteral("Write all");
    switch (result.end) {
    case End::Finished:
        ReportFinished(result);
        return;
    case End::Cancelled:
        // A walk cancelled for a lost port only reports where it stopped; the common parameter
        // edits are not re-enabled here.
        if (m_portLost) {
            m_page.WalkProgress->setText(
                QStringLiteral("%1 stopped at row %2 of %3").arg(walk).arg(result.endRow + 1).arg(result.rows));
            return;
        }
        // Only a cancel by the user enables the common parameter edits again.
        for (QWidget *edit : std::as_const(commonParameterEdits))
            edit->setEnabled(true);
        m_page.WalkProgress->setText(
            QStringLiteral("%1 cancelled before row %2 of %3").arg(walk).arg(result.endRow + 1).arg(result.rows));
        return;
    case End::Stopped:
        // A read all stops only on an FFFF reply, which is reported as a drive fault.
        if (reading) {
            UiSeam::instance().information(&m_page, QStringLiteral("Warning! Inverter is in fault status!"));
            return;
        }
        m_page.WalkProgress->setText(
            QStringLiteral("Write all stopped at row %1 of %2").arg(result.endRow + 1).arg(result.rows));
        UiSeam::instance().information(&m_page, QStringLiteral("Some functions value are empty!"));
        return;
    // Both ends show the row reached; only NoDrive adds the walk's own message in a box.
    case End::NoDrive:
    case End::PortLost:
        m_page.WalkProgress->setText(
            QStringLiteral("%1 stopped at row %2 of %3").arg(walk).arg(result.endRow + 1).arg(result.rows));
        if (result.end == End::NoDrive)
            UiSeam::instance().information(&m_page, result.message);
        return;
    // A failed walk shows nothing here.
    case End::Failed:
        return;
    }
}

void ReadWriteAll::ReportFinished(const WalkResult &result)
{
    const bool reading = m_reading;
    const QString progress = QStringLiteral("%1 all finished: %2 rows")
                                 .arg(reading ? QStringLiteral("Read") : QStringLiteral("Write"))
                                 .arg(result.rows);
    // With no failed rows the finish is plain; otherwise the progress line counts them, e.g. "Read
    // all finished: 480 rows, 3 not read".
    if (m_failed.isEmpty()) {
        m_page.WalkProgress->setText(progress);
        UiSeam::instance().information(&m_page, reading ? QStringLiteral("Have finished reading all codes!")
                                                        : QStringLiteral("Have finished writing all codes!"));
        return;
    }
    const QString notDone = reading ? QStringLiteral("read") : QStringLiteral("written");
    m_page.WalkProgress->setText(progress + QStringLiteral(", %1 not %2").arg(m_failed.size()).arg(notDone));
    const QString walk = reading ? QStringLiteral("reading") : QStringLiteral("writing");
    QString text = QStringLiteral("Finished %1, but these codes got no valid reply and were not %2: %3")
                       .arg(walk, notDone, WalkRules::NamedCodes(m_failed));
    // The late-reply note is added only when replies arrived after the time-out, and says how late
    // the latest one was against the time-out set.
    if (result.lateReplies > 0)
        text += QStringLiteral("\nReplies came too late: %1.")
                    .arg(WalkRules::LateReplyNote(result.latestByMs, m_engine.replyTimeoutMs));
    UiSeam::instance().information(&m_page, text);
}
