#include "modbus/ModbusEngine.h"

#include "modbus/FrameCodec.h"

#include <QRegularExpression>
#include <QScopeGuard>
#include <algorithm>

using namespace FrameCodec;

SlaveAddressError::SlaveAddressError(const QString &text)
    : std::runtime_error(QStringLiteral("The slave address '%1' is not a number.").arg(text).toStdString())
{
}

namespace {
// Ticks that arrive while a reply is examined (a route handler may show a modal box, which
// keeps the timer running) must not examine the same window a second time.
class ExaminingGuard
{
public:
    explicit ExaminingGuard(bool &flag) : flag_(flag) { flag_ = true; }
    ~ExaminingGuard() { flag_ = false; }

private:
    bool &flag_;
};

bool IsHexPairs(const QString &text)
{
    static const QRegularExpression hexPairs(QStringLiteral("^([0-9A-Fa-f]{2})*$"));
    return hexPairs.match(text).hasMatch();
}

constexpr int AsciiExceptionReplyLength = 11; // ":", address, code, exception code, LRC, CR LF
constexpr int RtuExceptionReplyLength = 5;    // address, code, exception code, CRC
} // namespace

ModbusEngine::ModbusEngine(EngineState &state, EnginePort &port, EngineLog &log, LampIndicators &lamps,
                           EngineView &view, EngineContext &context)
    : state_(state), port_(port), log_(log), lamps_(lamps), view_(view), context_(context)
{
}

bool ModbusEngine::IsRtuMode() const
{
    return port_.DataBits() == 8;
}

bool ModbusEngine::UserDefinePageShown() const
{
    return context_.CurrentPageIndex() == EngineContext::UserDefinePage;
}

bool ModbusEngine::MachineIdIsBroadcastText() const
{
    return FrameCodec::IsBroadcastAddress(context_.MachineIdText());
}

int ModbusEngine::MachineIdValue() const
{
    const QString text = context_.MachineIdText();
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok)
        throw SlaveAddressError(text);
    return value;
}

void ModbusEngine::RunHook(const std::function<void()> &hook)
{
    if (hook)
        hook();
}

void ModbusEngine::ShowMessage(const QString &text)
{
    if (hooks.ShowMessage)
        hooks.ShowMessage(text);
    else
        qWarning("%s", qUtf8Printable(text));
}

// ---------------------------------------------------------------------------------------
// Scheduler

void ModbusEngine::UpcSendTimer()
{
    if (examining_)
        return;
    EngineState &s = state_;

    if (s.periodScanRunning || s.sequenceRunning)
        ++s.intervalTicks;
    else
        s.intervalTicks = 0;

    if (s.awaitingReply || !s.rxBuffer.isEmpty()) {
        ++s.replyTicks;
        if ((s.replyTicks - 1) * s.tickMs > s.replyTimeoutMs)
            ReplyWindowElapsed();
        return;
    }

    s.dataReceived = false;
    s.replyTicks = 0;

    if (UserDefinePageShown() && s.sequenceRunning) {
        RunHook(s.sequenceStopping ? hooks.UdefStopClick : hooks.SequenceStep);
        return;
    }

    if (s.readAllActive && context_.ParameterRecordCount() >= s.readAllRow && !s.awaitingReply)
        RunHook(hooks.ReadAllStep);
    if (s.writeAllActive && context_.ParameterRecordCount() != s.writeAllRow && !s.awaitingReply
        && hooks.WriteAllStep && !hooks.WriteAllStep())
        return;
    // A walk's finishing box is modal while the timer runs; a tick inside it may have sent.
    if (s.awaitingReply)
        return;

    ServeFirstRaisedSlot();
}

// The flag is lowered before the request goes out, so a request whose text does not
// convert is reported once instead of failing again at every tick.
void ModbusEngine::ServeFirstRaisedSlot()
{
    EngineState &s = state_;
    if (s.controlQueued) {
        s.controlQueued = false;
        SendRequest(QString(s.controlRequest));
    } else if (s.userCommandQueued) {
        s.userCommandQueued = false;
        if (SendRequest(QString(s.userCommandRequest)))
            s.singleCommandPending = true;
    } else if (s.paramReadQueued && !MachineIdIsBroadcastText()) {
        s.paramReadQueued = false;
        SendRequest(QString(s.paramReadRequest));
    } else if (s.paramWriteQueued) {
        s.paramWriteQueued = false;
        SendRequest(QString(s.paramWriteRequest));
    } else if (s.cloneQueued == 1) {
        s.cloneQueued = 0;
        SendRequest(QString(s.cloneRequest));
    } else if (s.cloneQueued2 == 1) {
        s.cloneQueued2 = 0;
        SendRequest(QString(s.cloneRequest));
    } else if (s.periodScanRunning && s.intervalTicks * s.tickMs >= s.scanPeriodMs && !MachineIdIsBroadcastText()) {
        s.intervalTicks = 0;
        if (context_.SeriesTypeChecked())
            RunHook(hooks.SeriesScanStep);
        if (context_.ArbitraryTypeChecked())
            RunHook(hooks.ArbitraryScanStep);
    }
}

bool ModbusEngine::SendRequest(const QString &body)
{
    EngineState &s = state_;
    const bool awaitReply = MachineIdValue() != 0;
    const bool rtu = IsRtuMode();

    if (rtu && RtuWireSize(body) > EngineState::RtuTransmitBufferSize) {
        ShowMessage(QStringLiteral("The request was not sent: in RTU framing it takes %1 bytes, but a frame "
                                   "may hold at most %2 bytes.")
                        .arg(RtuWireSize(body))
                        .arg(EngineState::RtuTransmitBufferSize));
        return false;
    }

    if (awaitReply)
        s.awaitingReply = true;
    s.lastRequest = body;
    // A reply is log-only for the user command that is on the line, not for a later one.
    s.singleCommandPending = false;

    if (rtu)
        SendRtuFrame(body);
    else
        SendAsciiFrame(body);

    ++s.totalCount;
    view_.SetStatusPanelText(1, TotalRecordText(s.totalCount));
    return true;
}

// A sequence step goes out as typed when the user did not ask for the checksum. In ASCII
// mode this holds only while its page is shown; in RTU mode always.
bool ModbusEngine::SendsUnframed() const
{
    return state_.sequenceReplyPending && !context_.AddChecksumChecked();
}

int ModbusEngine::RtuWireSize(const QString &body) const
{
    return int(body.size() / 2) + (SendsUnframed() ? 0 : 2);
}

QString ModbusEngine::SendLine(const QString &requestText) const
{
    const QDateTime now = hooks.Now ? hooks.Now() : QDateTime::currentDateTime();
    return TimeStamp(now) + QStringLiteral(" Send  > ") + QStringLiteral("  ") + requestText;
}

void ModbusEngine::SendAsciiFrame(const QString &body)
{
    EngineState &s = state_;
    const bool unframed = UserDefinePageShown() && SendsUnframed();
    QByteArray wire;
    QString shown;
    if (unframed) {
        s.lastAsciiFrame = body;
        wire = body.toLatin1();
        shown = body;
    } else {
        s.lastAsciiFrame = QStringLiteral(":") + body + LrcOfHexText(body);
        wire = AsciiFrame(body);
        shown = s.lastAsciiFrame + QStringLiteral("/x0D/x0A");
    }
    log_.AppendSendLine(SendLine(shown));
    port_.WriteData(wire);
}

void ModbusEngine::SendRtuFrame(const QString &body)
{
    const QByteArray bytes = HexPairsToBytes(body);
    // The CRC covers the whole pairs only, so an odd trailing digit is not sent in front of it.
    QString text = SendsUnframed() ? body : body.left(bytes.size() * 2) + Crc16OfBytes(bytes);
    static const QRegularExpression notHex(QStringLiteral("[^0-9a-fA-F]"));
    text.remove(notHex);
    log_.AppendSendLine(SendLine(text));
    port_.WriteData(HexPairsToBytes(text));
}

// ---------------------------------------------------------------------------------------
// Reply assembly and dispatch

// The longest reply frame: the reply buffer's bytes as they come in RTU, or ":", two hex
// digits a byte and CR LF in ASCII.
int ModbusEngine::LongestReplyFrame() const
{
    return IsRtuMode() ? EngineState::ReplyBufferSize : 1 + 2 * EngineState::ReplyBufferSize + 2;
}

// A window keeps no more than the longest reply frame; what comes after it is only counted,
// since such a window is a bad reply whatever it holds. So a line flooded with junk costs no
// more than a long reply.
void ModbusEngine::Comm1ReceiveData(const uint8_t *buffer, uint16_t bufferLength)
{
    EngineState &s = state_;
    const bool rtu = IsRtuMode();
    if (!rtu && bufferLength == 0)
        return;
    const qsizetype charsPerByte = rtu ? 2 : 1;
    const qsizetype room = std::max<qsizetype>(0, LongestReplyFrame() * charsPerByte - s.rxBuffer.size());
    const auto kept = std::min<qsizetype>(bufferLength, room / charsPerByte);
    const auto *bytes = reinterpret_cast<const char *>(buffer);
    if (rtu)
        s.rxBuffer += BytesToHex(QByteArray::fromRawData(bytes, kept));
    else
        s.rxBuffer += QLatin1String(bytes, kept);
    s.rxByteCount += bufferLength;
    s.dataReceived = true;
}

void ModbusEngine::ReplyWindowElapsed()
{
    ExaminingGuard guard(examining_);
    EngineState &s = state_;

    if (s.dataReceived) {
        s.dataReceived = false;
        const QString received = s.rxBuffer;
        // Emptied also when a reply handler fails: data left here would open a window of
        // its own and end as a time-out of a request that was answered.
        const auto emptyBuffer = qScopeGuard([&s] { s.rxBuffer.clear(); });
        if (s.rxByteCount > LongestReplyFrame()) {
            RejectOverfullWindow(received);
        } else if (IsRtuMode()) {
            s.replyLogText = received;
            s.replyBody = received;
            if (!IsHexPairs(received)) {
                // Characters collected before the port was switched from ASCII to RTU.
                ReplyError();
            } else {
                StoreReplyBytes(HexPairsToBytes(received));
                DispatchReply(s.replyBytes);
            }
        } else {
            CheckAsciiReply(received);
        }
        return;
    }

    log_.AppendToLastLine(QString::fromLatin1(NoResponseSuffix), true);
    lamps_.SetLampColour(Lamp::Com, LampColour::Red);
    lamps_.SetLampColour(Lamp::Stop, LampColour::Olive);
    for (Lamp lamp : {Lamp::Run, Lamp::Fwd, Lamp::Rev, Lamp::Jog, Lamp::Fault})
        lamps_.SetLampColour(lamp, LampColour::White);
    s.rxBuffer.clear();
    s.replyTicks = 0;
    s.dataReceived = false;
    ++s.timeoutCount;
    view_.SetStatusPanelText(3, TimeoutRecordText(s.timeoutCount));
    s.awaitingReply = false;
    s.singleCommandPending = false;
    if (UserDefinePageShown() && context_.TimeoutCheckChecked() && s.sequenceReplyPending)
        RunHook(hooks.UdefStopClick);
}

void ModbusEngine::StoreReplyBytes(const QByteArray &bytes)
{
    // Bytes past the reply are zero, so no handler reads what an earlier reply left. A window
    // never keeps more than the buffer holds; the bound only guards the buffer itself.
    state_.replyBytes.fill(0);
    std::copy_n(bytes.begin(), std::min<qsizetype>(bytes.size(), EngineState::ReplyBufferSize),
                state_.replyBytes.begin());
}

void ModbusEngine::CheckAsciiReply(const QString &reply)
{
    EngineState &s = state_;
    const int n = s.rxByteCount;
    const auto charAt = [&reply](int position) { // 1-based; a null character outside the text
        return position >= 1 && position <= reply.size() ? reply.at(position - 1) : QChar();
    };

    s.replyBody = reply.mid(1, std::max(0, n - 3));
    if (charAt(1) != u':' || charAt(n - 1) != u'\r' || charAt(n) != u'\n' || HasNonHexChar(reply)) {
        s.replyLogText = reply;
        ReplyError();
        return;
    }

    s.replyLogText = LeftChars(reply, std::max(0, n - 2)) + QStringLiteral("/x0D/x0A");
    // Every character of the body is an upper-case hex digit here, so this cannot fail.
    StoreReplyBytes(HexPairsToBytes(s.replyBody));
    DispatchReply(s.replyBytes);
}

// The log shows what the window kept and how much really came.
void ModbusEngine::RejectOverfullWindow(const QString &kept)
{
    EngineState &s = state_;
    const bool rtu = IsRtuMode();
    s.replyBody = rtu ? kept : kept.mid(1);
    s.replyLogText = kept
                   + QStringLiteral("... (%1 %2 received, more than the %3 a reply may hold)")
                         .arg(s.rxByteCount)
                         .arg(rtu ? QStringLiteral("bytes") : QStringLiteral("characters"))
                         .arg(EngineState::ReplyBufferSize);
    ReplyError();
}

bool ModbusEngine::ReplyChecksumRight(const std::array<uint8_t, EngineState::ReplyBufferSize> &bytes) const
{
    const EngineState &s = state_;
    const int n = s.rxByteCount;
    if (!IsRtuMode())
        return LrcOfHexText(LeftChars(s.replyBody, std::max(0, n - 5))) == RightChars(s.replyBody, 2);
    const int count = std::clamp(n - 2, 0, EngineState::ReplyBufferSize);
    return Crc16OfBytes(bytes.data(), count) == RightChars(s.replyBody, 4);
}

// An exception reply stays a bad reply; a well-formed one gets its meaning on the log line.
void ModbusEngine::AnnotateExceptionReply(bool checksumRight)
{
    EngineState &s = state_;
    const int exceptionLength = IsRtuMode() ? RtuExceptionReplyLength : AsciiExceptionReplyLength;
    const uint8_t requestCode = HexTextToByte(s.lastRequest.mid(2, 2));
    if (checksumRight && s.rxByteCount == exceptionLength && s.replyBytes[1] == (requestCode | 0x80))
        s.replyLogText += QStringLiteral("  ") + ModbusExceptionText(s.replyBytes[2]);
}

void ModbusEngine::DispatchReply(std::array<uint8_t, EngineState::ReplyBufferSize> bytes)
{
    EngineState &s = state_;
    // Hex digits are compared without regard to case: a request typed in lower case is
    // answered in upper case by the drive.
    const bool addressMatches = s.replyBody.left(2).compare(s.lastRequest.left(2), Qt::CaseInsensitive) == 0;
    const bool functionMatches = ReplyFunctionAnswers(s.lastRequest.mid(2, 2), s.replyBody.mid(2, 2));
    if (!addressMatches || !functionMatches) {
        if (addressMatches)
            AnnotateExceptionReply(ReplyChecksumRight(bytes));
        ReplyError();
        return;
    }
    if (!ReplyChecksumRight(bytes)) {
        ReplyError();
        return;
    }

    log_.AppendToLastLine(QString::fromLatin1(ReplySuffix) + s.replyLogText, false);
    lamps_.SetLampColour(Lamp::Com, LampColour::White);
    // The reply was good and is logged: the transaction ends after its handler, also when
    // the handler fails and its error goes on to the general error handler.
    const auto endTransaction = qScopeGuard([&s] {
        s.awaitingReply = false;
        s.rxByteCount = 0;
    });
    RunRoute(DecideReplyRoute(s.singleCommandPending, s.sequenceReplyPending, bytes[1], s.lastRequest));
}

void ModbusEngine::RunRoute(ReplyRoute route)
{
    if (route == ReplyRoute::LogOnly) {
        state_.singleCommandPending = false;
        return;
    }
    if (route == ReplyRoute::StatusRead && !context_.DriveSeriesSelected())
        return;
    const auto handler = hooks.routeHandlers.find(route);
    if (handler != hooks.routeHandlers.end())
        RunHook(handler->second);
}

void ModbusEngine::ReplyError()
{
    EngineState &s = state_;
    view_.SetInputboxHint(QString::fromLatin1(ErrorHint));
    ++s.errorCount;
    view_.SetStatusPanelText(2, ErrorRecordText(s.errorCount));
    log_.AppendToLastLine(QString::fromLatin1(ReplySuffix) + s.replyLogText, true);
    s.rxByteCount = 0;
    s.rxBuffer.clear();
    if (s.sequenceReplyPending) {
        if (hooks.WriteSequenceReplyCell)
            hooks.WriteSequenceReplyCell(s.replyLogText);
        s.sequenceReplyPending = false;
    }
    s.singleCommandPending = false;
    s.awaitingReply = false;
    lamps_.SetLampColour(Lamp::Com, LampColour::Red);
    for (Lamp lamp : {Lamp::Run, Lamp::Stop, Lamp::Fwd, Lamp::Rev, Lamp::Jog, Lamp::Fault})
        lamps_.SetLampColour(lamp, LampColour::White);
    if (context_.ErrorCheckChecked() && UserDefinePageShown())
        RunHook(hooks.UdefStopClick);
}

void ModbusEngine::PortLost(const QString &text)
{
    EngineState &s = state_;
    s.awaitingReply = false;
    s.replyTicks = 0;
    s.rxBuffer.clear();
    s.rxByteCount = 0;
    s.dataReceived = false;
    s.singleCommandPending = false;
    s.controlQueued = false;
    s.userCommandQueued = false;
    s.paramReadQueued = false;
    s.paramWriteQueued = false;
    s.cloneQueued = 0;
    s.cloneQueued2 = 0;
    const QDateTime now = hooks.Now ? hooks.Now() : QDateTime::currentDateTime();
    log_.AppendSendLine(TimeStamp(now) + QStringLiteral(" Port  >   ") + text);
    log_.AppendToLastLine(QString(), true);
    lamps_.SetLampColour(Lamp::Com, LampColour::Red);
}

// ---------------------------------------------------------------------------------------
// Counters and log

void ModbusEngine::ClearLogAndCounters()
{
    EngineState &s = state_;
    log_.Clear();
    s.totalCount = 0;
    s.timeoutCount = 0;
    s.errorCount = 0;
    WriteCounterPanels();
}

void ModbusEngine::WriteCounterPanels()
{
    view_.SetStatusPanelText(1, TotalRecordText(state_.totalCount));
    view_.SetStatusPanelText(2, ErrorRecordText(state_.errorCount));
    view_.SetStatusPanelText(3, TimeoutRecordText(state_.timeoutCount));
}

QString ModbusEngine::TotalRecordText(int count)
{
    return QStringLiteral("   Total Record   ") + QString::number(count);
}

QString ModbusEngine::ErrorRecordText(int count)
{
    return QStringLiteral("   Error Record   ") + QString::number(count);
}

QString ModbusEngine::TimeoutRecordText(int count)
{
    return QStringLiteral("   Timeout Record   ") + QString::number(count);
}

QString ModbusEngine::TimeStamp(const QDateTime &moment)
{
    const QDate d = moment.date();
    const QTime t = moment.time();
    return QString::asprintf("[%.4d-%.2d-%.2d %.2d:%.2d:%.2d:%.3d]", d.year(), d.month(), d.day(), t.hour(),
                             t.minute(), t.second(), t.msec());
}
