#include "modbus/ModbusEngine.h"

#include "modbus/FrameCodec.h"
#include "modbus/Framer.h"

#include <QScopeGuard>
#include <algorithm>
#include <chrono>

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
} // namespace

ModbusEngine::ModbusEngine(EngineState &state, EnginePort &port, EngineLog &log, LampIndicators &lamps,
                           EngineView &view, EngineContext &context)
    : state_(state), port_(port), log_(log), lamps_(lamps), view_(view), context_(context)
{
}

const Framer &ModbusEngine::LineFramer() const
{
    if (port_.CarriesModbusTcp())
        return mbapFramer_;
    return FramerFor(port_.DataBits());
}

bool ModbusEngine::SendsBodyAsBytes() const
{
    return LineFramer().SendsBodyAsBytes();
}

bool ModbusEngine::SendsAsTyped() const
{
    return LineFramer().SendsAsTyped(SendsUnframed(), UserDefinePageShown());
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

void ModbusEngine::StopCondition(bool timedOut)
{
    if (hooks.SequenceStopCondition)
        hooks.SequenceStopCondition(timedOut);
    else
        RunHook(hooks.UdefStopClick);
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

    if (s.awaitingReply) {
        ++s.replyTicks;
        if ((s.replyTicks - 1) * s.tickMs > s.replyTimeoutMs)
            ReplyWindowElapsed();
        return;
    }
    // In fast polling the wake-up serves the line once its gap has passed.
    if (FastPolling() && wakeup_->Now() < lineFreeAt_)
        return;
    // Bytes while no request is on the line answer none: dropped, and the line must be
    // quiet again before the next request goes out.
    if (!s.rxBuffer.isEmpty()) {
        NoteLineHeld();
        DropLateData();
        RestartQuiet();
        return;
    }
    if (!FastPolling() && quietTicksLeft_ > 0 && --quietTicksLeft_ > 0)
        return;
    EndQuietWait();
    ServeFreeLine();
}

void ModbusEngine::ServeFreeLine()
{
    NoteLineFree();
    EngineState &s = state_;
    s.dataReceived = false;
    s.replyTicks = 0;

    if (UserDefinePageShown() && s.sequenceRunning) {
        RunHook(s.sequenceStopping ? hooks.UdefStopClick : hooks.SequenceStep);
        return;
    }

    ServeFirstRaisedSlot();
}

// The flag is lowered before the request goes out, so a request whose text does not
// convert is reported once instead of failing again at every tick.
void ModbusEngine::ServeFirstRaisedSlot()
{
    EngineState &s = state_;
    if (s.controlQueued) {
        s.controlQueued = false;
        SendFromSlot(s.controlRequest, s.controlOwner);
    } else if (s.userCommandQueued) {
        s.userCommandQueued = false;
        if (SendFromSlot(s.userCommandRequest, s.userCommandOwner))
            s.singleCommandPending = true;
    } else if (s.paramReadQueued && !MachineIdIsBroadcastText()) {
        s.paramReadQueued = false;
        SendFromSlot(s.paramReadRequest, s.paramReadOwner);
    } else if (s.paramWriteQueued) {
        s.paramWriteQueued = false;
        SendFromSlot(s.paramWriteRequest, s.paramWriteOwner);
    } else if (s.walkQueued && !(IsReadRequest(s.walkRequest) && MachineIdIsBroadcastText())) {
        s.walkQueued = false;
        SendFromSlot(s.walkRequest, s.walkOwner);
    } else if (s.cloneQueued == 1) {
        s.cloneQueued = 0;
        SendFromSlot(s.cloneRequest, s.cloneOwner);
    } else if (s.cloneQueued2 == 1) {
        s.cloneQueued2 = 0;
        SendFromSlot(s.cloneRequest, s.cloneOwner);
    } else if (s.periodScanRunning && s.intervalTicks * s.tickMs >= s.scanPeriodMs && !MachineIdIsBroadcastText()) {
        s.intervalTicks = 0;
        if (context_.SeriesTypeChecked())
            RunHook(hooks.SeriesScanStep);
        if (context_.ArbitraryTypeChecked())
            RunHook(hooks.ArbitraryScanStep);
    }
}

// The slot's owner becomes the owner of the request on the line.
bool ModbusEngine::SendFromSlot(const QString &body, RequestOwner *&slotOwner)
{
    RequestOwner *owner = slotOwner;
    slotOwner = nullptr;
    return SendRequest(QString(body), owner);
}

bool ModbusEngine::IsReadRequest(const QString &body) const
{
    return body.mid(2, 2) == QLatin1String("03");
}

bool ModbusEngine::SendRequest(const QString &body, RequestOwner *owner)
{
    const auto notSent = [owner, &body](const QString &reason) {
        if (!owner)
            return;
        RequestCompletion completion;
        completion.outcome = RequestCompletion::Outcome::NotSent;
        completion.request = body;
        completion.reason = reason;
        owner->RequestEnded(completion);
    };
    try {
        QString refusal;
        if (SendRequestNow(body, owner, &refusal))
            return true;
        notSent(refusal);
        return false;
    } catch (const std::exception &e) {
        notSent(QString::fromUtf8(e.what()));
        throw;
    }
}

bool ModbusEngine::SendRequestNow(const QString &body, RequestOwner *owner, QString *refusal)
{
    EngineState &s = state_;
    const bool awaitReply = MachineIdValue() != 0;
    const Framer &framer = LineFramer();

    const int transmitSize = framer.TransmitSize(body, SendsUnframed());
    if (transmitSize > EngineState::RtuTransmitBufferSize) {
        ShowMessage(QStringLiteral("The request was not sent: in %1 framing it takes %2 bytes, but a frame "
                                   "may hold at most %3 bytes.")
                        .arg(framer.Name())
                        .arg(transmitSize)
                        .arg(EngineState::RtuTransmitBufferSize));
        *refusal = QStringLiteral("the request is too long for one %1 frame").arg(framer.Name());
        return false;
    }
    // An odd digit is dropped in front of a CRC or shifts the pairs under an LRC: what went
    // out would be another, valid request.
    if (body.size() % 2 != 0 && !SendsAsTyped()) {
        ShowMessage(QStringLiteral("The request %1 was not sent: it has %2 hex digits, an odd number, and every byte "
                                   "takes two.")
                        .arg(body)
                        .arg(body.size()));
        *refusal = QStringLiteral("the request has an odd number of hex digits");
        return false;
    }

    if (awaitReply)
        s.awaitingReply = true;
    s.lastRequest = body;
    // A reply is log-only for the user command that is on the line, not for a later one.
    s.singleCommandPending = false;

    writtenAt_ = Clock();
    SendFrame(framer, body);
    lineRequest_ = body;
    s.lineOwner = owner;
    s.lineOwned = owner != nullptr;
    wireEndAt_ = writtenAt_ + std::chrono::microseconds(qint64(s.characterUs) * lastWireSize_);
    rxStart_ = RxStart::InTime;
    earlyFrame_.reset();
    exceptionReply_ = false;

    ++s.totalCount;
    view_.SetStatusPanelText(1, TotalRecordText(s.totalCount));
    // Nothing answers a request that awaits no reply; the line is free once it is out.
    if (FastPolling() && !awaitReply)
        FreeLineAfterGap(wakeup_->Now() + std::chrono::microseconds(qint64(s.characterUs) * lastWireSize_));
    if (!awaitReply) {
        RequestCompletion completion;
        completion.outcome = RequestCompletion::Outcome::BroadcastSent;
        EndRequest(completion);
    }
    return true;
}

// A sequence step goes out as typed when the user did not ask for the checksum. In ASCII
// mode this holds only while its page is shown; in RTU mode always.
bool ModbusEngine::SendsUnframed() const
{
    return state_.sequenceReplyPending && !context_.AddChecksumChecked();
}

QString ModbusEngine::SendLine(const QDateTime &sentAt, const QString &requestText)
{
    return TimeStamp(sentAt) + QStringLiteral(" Send  > ") + QStringLiteral("  ") + requestText;
}

void ModbusEngine::SendFrame(const Framer &framer, const QString &body)
{
    // Made before anything is logged: a body that does not convert stops the send here.
    const OutgoingFrame frame = framer.Frame(body, SendsUnframed(), UserDefinePageShown());
    // Stamped before it goes out, laid out in the log while it travels: in fast polling the
    // line waits for nothing else.
    const QDateTime sentAt = hooks.Now ? hooks.Now() : QDateTime::currentDateTime();
    port_.WriteData(frame.wire);
    if (traffic_)
        traffic_->FrameWritten(frame.wire, {framer.Framing(), state_.characterUs, state_.interFrameGapUs, port_.IsNetwork()},
                               Clock());
    log_.AppendSendLine(SendLine(sentAt, frame.shown));
    lastWireSize_ = int(frame.wire.size());
}

// ---------------------------------------------------------------------------------------
// Reply assembly and dispatch

// A window keeps no more than the longest reply frame; what comes after it is only counted,
// since such a window is a bad reply whatever it holds. So a line flooded with junk costs no
// more than a long reply. The serial component never delivers an empty read.
void ModbusEngine::Comm1ReceiveData(const uint8_t *buffer, uint16_t bufferLength)
{
    EngineState &s = state_;
    if (bufferLength == 0)
        return;
    if (traffic_)
        traffic_->BytesReceived(QByteArrayView(buffer, bufferLength), Clock());
    const qsizetype room = std::max<qsizetype>(0, LineFramer().LongestReplyFrame() - s.rxBuffer.size());
    const auto kept = std::min<qsizetype>(bufferLength, room);
    // A drive answers only a whole request: what begins to come before or while the request
    // goes out is an earlier request's reply (a late one or a second copy). Judged by when
    // the port read it, since on a busy machine this thread may come to it much later.
    if (s.rxBuffer.isEmpty()) {
        rxStartedAt_ = ReadTime();
        rxStart_ = !s.awaitingReply                                ? RxStart::InTime
                   : rxStartedAt_ < writtenAt_                     ? RxStart::BeforeRequest
                   : WatchesWireTime() && rxStartedAt_ < wireEndAt_ ? RxStart::WhileSending
                                                                    : RxStart::InTime;
    }
    s.rxBuffer.append(reinterpret_cast<const char *>(buffer), kept);
    s.rxByteCount += bufferLength;
    s.dataReceived = true;
    // In fast polling bytes that keep coming push the free line ahead without a tick or
    // wake-up ever finding it held: the arrival itself counts.
    if (!s.awaitingReply)
        NoteLineHeld();
    if (FastPolling()) {
        lastReadAt_ = ReadTime();
        const bool answering = s.awaitingReply;
        if (!s.awaitingReply)
            NoteLateArrival();
        if (!examining_)
            ExamineWholeFrames();
        if (!answering) {
            RestartQuiet();
            return;
        }
        // Handling the reply may have taken the whole gap: the next request then goes out
        // from here instead of from a wake-up that would only come later.
        if (wakeup_->Now() >= lineFreeAt_)
            RequestQueued();
    }
}

void ModbusEngine::ReplyWindowElapsed()
{
    ExaminingGuard guard(examining_);
    EngineState &s = state_;
    // A frame that began too soon is the reply after all when nothing came after it.
    if (earlyFrame_) {
        if (s.rxBuffer.isEmpty())
            KeepReceived(*earlyFrame_);
        else
            DropStaleFrame(*earlyFrame_);
        earlyFrame_.reset();
    }
    // Whatever ends the window, the next request waits for the line's gap, which runs from
    // the reply's last byte (while the reply is handled) or from now when none came.
    const std::chrono::microseconds quietSince =
        !FastPolling() ? std::chrono::microseconds(0) : s.dataReceived ? lastReadAt_ : wakeup_->Now();
    const auto freeLine = qScopeGuard([this, quietSince] {
        if (FastPolling())
            FreeLineAfterGap(quietSince);
    });

    if (s.dataReceived && rxStart_ != RxStart::InTime)
        DropEarlyFrame();
    if (s.dataReceived) {
        s.dataReceived = false;
        const QByteArray received = s.rxBuffer;
        // Emptied also when a reply handler fails: data left here would open a window of
        // its own and end as a time-out of a request that was answered.
        const auto emptyBuffer = qScopeGuard([&s] { s.rxBuffer.clear(); });
        CheckReply(received);
        return;
    }

    EndWithoutReply();
}

void ModbusEngine::EndWithoutReply(const QString &note)
{
    EngineState &s = state_;
    const bool wasAwaiting = s.awaitingReply;
    CountNoResponse(note);
    if (!RequestForAnotherDrive()) {
        lamps_.SetLampColour(Lamp::Stop, LampColour::Olive);
        for (Lamp lamp : {Lamp::Run, Lamp::Fwd, Lamp::Rev, Lamp::Jog, Lamp::Fault})
            lamps_.SetLampColour(lamp, LampColour::White);
    }
    s.rxBuffer.clear();
    s.replyTicks = 0;
    s.dataReceived = false;
    s.awaitingReply = false;
    s.singleCommandPending = false;
    if (UserDefinePageShown() && context_.TimeoutCheckChecked() && s.sequenceReplyPending)
        StopCondition(true);
    if (wasAwaiting) {
        RequestCompletion completion;
        completion.outcome = RequestCompletion::Outcome::NoResponse;
        EndFailedRequest(completion, QuietAfterSilenceMs());
    }
}

void ModbusEngine::CountNoResponse(const QString &note)
{
    log_.AppendToLastLine(QString::fromLatin1(NoResponseSuffix) + note, true);
    lamps_.SetLampColour(Lamp::Com, LampColour::Red);
    ++state_.timeoutCount;
    view_.SetStatusPanelText(3, TimeoutRecordText(state_.timeoutCount));
}

void ModbusEngine::StoreReplyBytes(const QByteArray &bytes)
{
    // Bytes past the reply are zero, so no handler reads what an earlier reply left. A window
    // never keeps more than the buffer holds; the bound only guards the buffer itself.
    state_.replyBytes.fill(0);
    std::copy_n(bytes.begin(), std::min<qsizetype>(bytes.size(), EngineState::ReplyBufferSize),
                state_.replyBytes.begin());
}

// An overfull window's log shows what it kept and how much really came.
void ModbusEngine::CheckReply(const QByteArray &received)
{
    EngineState &s = state_;
    const DecodedReply reply = LineFramer().Read(received, s.rxByteCount);
    if (reply.onlyStale) {
        EndWithoutReply(QStringLiteral("(") + reply.logText + QStringLiteral(")"));
        return;
    }
    s.replyBody = reply.body;
    s.replyLogText = reply.logText;
    s.replyPdu = reply.pdu;
    replyChecksumRight_ = reply.checksumRight;
    if (reply.overfull) {
        ReplyError(QStringLiteral("more came than a reply may hold"));
        return;
    }
    if (!reply.shapeRight) {
        ReplyError(QStringLiteral("what came is no %1 frame").arg(LineFramer().Name()));
        return;
    }
    StoreReplyBytes(reply.bytes);
    DispatchReply();
}

// An exception reply stays a bad reply; a well-formed one gets its meaning on the log line.
QString ModbusEngine::ExceptionNote(bool checksumRight) const
{
    const EngineState &s = state_;
    const int exceptionLength = LineFramer().ExceptionReplyLength();
    const uint8_t requestCode = HexTextToByte(s.lastRequest.mid(2, 2));
    if (checksumRight && s.rxByteCount == exceptionLength && s.replyBytes[1] == (requestCode | 0x80))
        return QStringLiteral("  ") + ModbusExceptionText(s.replyBytes[2]);
    return QString();
}

bool ModbusEngine::RequestForAnotherDrive() const
{
    bool selectedOk = false;
    bool requestOk = false;
    const int selected = context_.MachineIdText().trimmed().toInt(&selectedOk);
    const int addressed = state_.lastRequest.left(2).toInt(&requestOk, 16);
    return selectedOk && requestOk && selected != addressed;
}

void ModbusEngine::DispatchReply()
{
    EngineState &s = state_;
    // Hex digits are compared without regard to case: a request typed in lower case is
    // answered in upper case by the drive.
    const bool addressMatches = s.replyBody.left(2).compare(s.lastRequest.left(2), Qt::CaseInsensitive) == 0;
    const bool functionMatches = ReplyFunctionAnswers(s.lastRequest.mid(2, 2), s.replyBody.mid(2, 2));
    if (!addressMatches || !functionMatches) {
        const QString note = addressMatches ? ExceptionNote(replyChecksumRight_) : QString();
        exceptionReply_ = !note.isEmpty();
        ReplyError(!addressMatches ? QStringLiteral("the reply came from another slave address")
                                   : QStringLiteral("the reply answers another function"),
                   note);
        return;
    }
    if (!replyChecksumRight_) {
        ReplyError(QStringLiteral("the reply's checksum is wrong"));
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
    // A reply to an owned request is its owner's alone.
    if (s.lineOwned) {
        RequestCompletion completion;
        completion.outcome = RequestCompletion::Outcome::GoodReply;
        completion.reply = s.replyPdu;
        s.awaitingReply = false;
        s.rxByteCount = 0;
        s.singleCommandPending = false;
        EndRequest(completion);
        return;
    }
    RunRoute(DecideReplyRoute(s.singleCommandPending, s.sequenceReplyPending, s.replyBytes[1], s.lastRequest));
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

void ModbusEngine::ReplyError(const QString &reason, const QString &note)
{
    EngineState &s = state_;
    const bool wasAwaiting = s.awaitingReply;
    const bool exception = exceptionReply_;
    exceptionReply_ = false;
    RequestCompletion completion;
    if (exception) {
        completion.outcome = RequestCompletion::Outcome::ExceptionReply;
        completion.exceptionCode = s.replyBytes[2];
        completion.reply = s.replyPdu;
        completion.reason = ModbusExceptionText(s.replyBytes[2]);
    } else {
        completion.outcome = RequestCompletion::Outcome::BadReply;
        completion.reason = reason.isEmpty() ? QStringLiteral("the reply was no valid answer") : reason;
    }
    view_.SetInputboxHint(QString::fromLatin1(ErrorHint));
    ++s.errorCount;
    view_.SetStatusPanelText(2, ErrorRecordText(s.errorCount));
    log_.AppendToLastLine(QString::fromLatin1(ReplySuffix) + s.replyLogText + note, true);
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
    if (!RequestForAnotherDrive())
        for (Lamp lamp : {Lamp::Run, Lamp::Stop, Lamp::Fwd, Lamp::Rev, Lamp::Jog, Lamp::Fault})
            lamps_.SetLampColour(lamp, LampColour::White);
    if (context_.ErrorCheckChecked() && UserDefinePageShown())
        StopCondition(false);
    if (wasAwaiting)
        EndFailedRequest(completion, QuietAfterBadReplyMs());
}

void ModbusEngine::PortLost(const QString &text)
{
    EngineState &s = state_;
    // Its answer can no longer come: it ends as unanswered, on its own log line.
    const bool wasAwaiting = s.awaitingReply;
    if (s.awaitingReply)
        CountNoResponse();
    // Whoever waits for a request that can no longer go out or be answered is told.
    std::vector<RequestOwner *> queuedOwners;
    const auto dropOwner = [&queuedOwners](bool queued, RequestOwner *&owner) {
        if (queued && owner)
            queuedOwners.push_back(owner);
        owner = nullptr;
    };
    dropOwner(s.controlQueued, s.controlOwner);
    dropOwner(s.userCommandQueued, s.userCommandOwner);
    dropOwner(s.paramReadQueued, s.paramReadOwner);
    dropOwner(s.paramWriteQueued, s.paramWriteOwner);
    dropOwner(s.walkQueued, s.walkOwner);
    dropOwner(s.cloneQueued == 1 || s.cloneQueued2 == 1, s.cloneOwner);
    const bool quietWait = quietWait_;
    quietWait_ = false;
    quietTicksLeft_ = 0;
    rxStart_ = RxStart::InTime;
    earlyFrame_.reset();
    s.walkQueued = false;
    s.awaitingReply = false;
    s.replyTicks = 0;
    s.rxBuffer.clear();
    s.rxByteCount = 0;
    s.dataReceived = false;
    silenceAwaited_ = false;
    s.singleCommandPending = false;
    s.controlQueued = false;
    s.userCommandQueued = false;
    s.paramReadQueued = false;
    s.paramWriteQueued = false;
    s.cloneQueued = 0;
    s.cloneQueued2 = 0;
    // The panel that said the line was busy now says the port is lost.
    heldSince_.reset();
    lineBusy_ = false;
    AppendEventLine(QStringLiteral("Port"), text);
    lamps_.SetLampColour(Lamp::Com, LampColour::Red);

    RequestCompletion lost;
    lost.outcome = RequestCompletion::Outcome::PortLost;
    lost.reason = text;
    // A failed request whose wait for a quiet line was cut short ended as it ended.
    if (quietWait)
        EndRequest(quietCompletion_);
    else if (wasAwaiting)
        EndRequest(lost);
    for (RequestOwner *owner : queuedOwners)
        owner->RequestEnded(lost);
}

void ModbusEngine::PortNotOpen(const QString &text)
{
    AppendEventLine(QStringLiteral("Port"), text);
}

// A red line of its own, laid out as a send line: "[time] Port  >   text".
void ModbusEngine::AppendEventLine(const QString &kind, const QString &text)
{
    const QDateTime now = hooks.Now ? hooks.Now() : QDateTime::currentDateTime();
    log_.AppendSendLine(TimeStamp(now) + QLatin1Char(' ') + kind + QStringLiteral("  >   ") + text);
    log_.AppendToLastLine(QString(), true);
}

// ---------------------------------------------------------------------------------------
// A line that never falls quiet

int ModbusEngine::LineBusyAfterMs() const
{
    const EngineState &s = state_;
    const qint64 longestReplyMs = qint64(LineFramer().LongestReplyFrame()) * s.characterUs / 1000;
    return int(std::max<qint64>(2000, 4 * qint64(s.replyTimeoutMs) + 2 * longestReplyMs));
}

void ModbusEngine::NoteLineHeld()
{
    const std::chrono::microseconds now = Clock();
    if (!heldSince_) {
        heldSince_ = now;
        return;
    }
    if (lineBusy_ || now - *heldSince_ < std::chrono::milliseconds(LineBusyAfterMs()))
        return;
    lineBusy_ = true;
    // What keeps coming is appended to this line, which the log caps.
    AppendEventLine(QStringLiteral("Line"), QString::fromLatin1(LineBusyText));
    lamps_.SetLampColour(Lamp::Com, LampColour::Red);
    if (hooks.LineBusyChanged)
        hooks.LineBusyChanged();
}

void ModbusEngine::NoteLineFree()
{
    heldSince_.reset();
    if (!lineBusy_)
        return;
    lineBusy_ = false;
    if (hooks.LineBusyChanged)
        hooks.LineBusyChanged();
}

// ---------------------------------------------------------------------------------------
// Fast polling

void ModbusEngine::UseWakeup(EngineWakeup *wakeup)
{
    wakeup_ = wakeup;
}

bool ModbusEngine::FastPolling() const
{
    return state_.fastPolling && wakeup_;
}

void ModbusEngine::FreeLineAfterGap(std::chrono::microseconds quietSince)
{
    const EngineState &s = state_;
    const std::chrono::microseconds gap =
        std::chrono::microseconds(s.interFrameGapUs) + std::chrono::milliseconds(s.turnaroundMs);
    lineFreeAt_ = quietSince + (quietWait_ ? std::max<std::chrono::microseconds>(gap, std::chrono::milliseconds(quietMs_)) : gap);
    silenceAwaited_ = false;
    wakeup_->WakeAt(lineFreeAt_);
}

std::chrono::microseconds ModbusEngine::SilenceTime() const
{
    return std::chrono::microseconds(std::max(state_.interFrameGapUs, (7 * state_.characterUs + 1) / 2));
}

void ModbusEngine::Wake()
{
    if (!FastPolling() || examining_)
        return;
    EngineState &s = state_;
    const std::chrono::microseconds now = wakeup_->Now();
    if (s.awaitingReply) {
        if (silenceAwaited_ && !s.rxBuffer.isEmpty()) {
            if (now < lastReadAt_ + SilenceTime()) {
                wakeup_->WakeAt(lastReadAt_ + SilenceTime());
                return;
            }
            silenceAwaited_ = false;
            s.dataReceived = true;
            ReplyWindowElapsed();
        }
        return;
    }
    if (now < lineFreeAt_) {
        wakeup_->WakeAt(lineFreeAt_);
        return;
    }
    // What is left of a frame that answered nothing is dropped, and the line must fall
    // quiet once more.
    if (!s.rxBuffer.isEmpty()) {
        NoteLineHeld();
        DropLateData();
        RestartQuiet();
        return;
    }
    EndQuietWait();
    ServeFreeLine();
}

void ModbusEngine::RequestQueued()
{
    if (FastPolling() && !examining_ && !state_.awaitingReply)
        Wake();
}

void ModbusEngine::KeepReceived(const QByteArray &bytes)
{
    EngineState &s = state_;
    s.rxBuffer = bytes;
    s.rxByteCount = int(bytes.size());
    s.dataReceived = !bytes.isEmpty();
}

// Examines every whole frame the received data holds, each as soon as it is whole: the
// reply to the request on the line is dispatched, a frame that answers no request on the
// line is dropped with a note.
void ModbusEngine::ExamineWholeFrames()
{
    EngineState &s = state_;
    const Framer &framer = LineFramer();
    while (!s.rxBuffer.isEmpty() && s.rxByteCount <= framer.LongestReplyFrame()) {
        const ModbusFraming::Decoded found = framer.FindReply(s.rxBuffer);
        if (found.junk > 0)
            KeepReceived(s.rxBuffer.sliced(found.junk));
        if (found.status == ModbusFraming::Decoded::Status::NeedMore)
            return;
        if (found.status == ModbusFraming::Decoded::Status::UntilSilence) {
            silenceAwaited_ = true;
            wakeup_->WakeAt(lastReadAt_ + SilenceTime());
            return;
        }
        const QByteArray frame = s.rxBuffer.first(found.length);
        const QByteArray rest = s.rxBuffer.sliced(found.length);
        // Only the first frame of the bytes can have begun before the request was out.
        const RxStart start = std::exchange(rxStart_, RxStart::InTime);
        const bool checksumRight = found.status == ModbusFraming::Decoded::Status::Frame;
        if (!s.awaitingReply || start == RxStart::BeforeRequest) {
            DropStaleFrame(frame);
        } else if (start == RxStart::WhileSending) {
            // Began while the request was still going out: no drive answers that soon, so
            // it is taken only if nothing else answers by the end of the window (a slave
            // on a pseudo-terminal can answer at once).
            if (earlyFrame_)
                DropStaleFrame(*earlyFrame_);
            earlyFrame_.reset();
            if (checksumRight && AnswersLastRequest(found.pdu))
                earlyFrame_ = frame;
            else
                DropStaleFrame(frame);
        } else if (checksumRight && !AnswersLastRequest(found.pdu)) {
            DropStaleFrame(frame);
        } else {
            if (earlyFrame_)
                DropStaleFrame(*std::exchange(earlyFrame_, std::nullopt));
            KeepReceived(frame);
            ReplyWindowElapsed();
        }
        KeepReceived(rest);
    }
}

// A reply from the request's slave with the request's function code (or its exception)
// and, for a read, the byte count of the registers asked for. A request that is no hex
// text cannot be compared and takes what comes.
bool ModbusEngine::AnswersLastRequest(const QByteArray &reply) const
{
    QByteArray request;
    try {
        request = HexPairsToBytes(state_.lastRequest);
    } catch (const HexConversionError &) {
        return true;
    }
    if (request.size() < 2 || reply.size() < 2)
        return true;
    if (reply[0] != request[0])
        return false;
    const auto requestCode = uint8_t(request[1]);
    const auto replyCode = uint8_t(reply[1]);
    if (replyCode == (requestCode | 0x80))
        return true;
    if (!ReplyFunctionAnswers(ByteToHex(requestCode), ByteToHex(replyCode)))
        return false;
    if (requestCode == 0x03 && request.size() >= 6 && reply.size() >= 3) {
        const int registers = uint8_t(request[4]) * 256 + uint8_t(request[5]);
        return uint8_t(reply[2]) == 2 * registers;
    }
    return true;
}

void ModbusEngine::DropStaleFrame(QByteArrayView frame)
{
    QString shown = LineFramer().ShownText(frame);
    shown.replace(u'\r', QStringLiteral("/x0D")).replace(u'\n', QStringLiteral("/x0A"));
    log_.AppendToLastLine(QString::fromLatin1(StaleReplySuffix) + shown, false);
}

// ---------------------------------------------------------------------------------------
// How requests end, and the quiet line after a failed one

std::chrono::microseconds ModbusEngine::Clock() const
{
    if (wakeup_)
        return wakeup_->Now();
    return std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

// When the port read the bytes it is delivering. The port stamps reads on the same monotonic
// clock; a stamp this clock cannot have made (a port that keeps none, or a stand-in clock)
// is not used.
std::chrono::microseconds ModbusEngine::ReadTime() const
{
    const std::chrono::microseconds now = Clock();
    const std::chrono::microseconds readAt = port_.ReceivedAt();
    return readAt.count() > 0 && readAt <= now && now - readAt < std::chrono::seconds(1) ? readAt : now;
}

// Without the fine wake-up the engine has only its tick, far coarser than a request's time
// on the wire. Past a network connection the line's own timing is unknown.
bool ModbusEngine::WatchesWireTime() const
{
    return wakeup_ && !port_.IsNetwork();
}

// A Modbus TCP gateway numbers its transactions, so a late reply is told by its number.
bool ModbusEngine::HoldsLineQuiet() const
{
    return !port_.CarriesModbusTcp();
}

int ModbusEngine::QuietAfterSilenceMs() const
{
    if (state_.quietAfterSilenceMs >= 0)
        return state_.quietAfterSilenceMs;
    return 2 * state_.replyTimeoutMs;
}

int ModbusEngine::QuietAfterBadReplyMs() const
{
    return state_.replyTimeoutMs;
}

void ModbusEngine::EndRequest(RequestCompletion completion)
{
    EngineState &s = state_;
    RequestOwner *owner = s.lineOwner;
    s.lineOwner = nullptr;
    s.lineOwned = false;
    if (completion.request.isEmpty())
        completion.request = lineRequest_;
    if (owner)
        owner->RequestEnded(completion);
}

void ModbusEngine::EndFailedRequest(RequestCompletion completion, int quietMs)
{
    completion.request = lineRequest_;
    if (!HoldsLineQuiet() || quietMs <= 0) {
        EndRequest(completion);
        return;
    }
    quietCompletion_ = completion;
    quietWait_ = true;
    quietMs_ = quietMs;
    quietTicksLeft_ = std::max(1, (quietMs + state_.tickMs - 1) / std::max(1, state_.tickMs));
}

void ModbusEngine::EndQuietWait()
{
    if (!quietWait_)
        return;
    quietWait_ = false;
    quietTicksLeft_ = 0;
    EndRequest(quietCompletion_);
}

// A reply that comes only in the quiet wait after its request went unanswered makes that
// request late instead of unanswered.
void ModbusEngine::NoteLateArrival()
{
    if (!quietWait_ || quietCompletion_.outcome != RequestCompletion::Outcome::NoResponse)
        return;
    quietCompletion_.outcome = RequestCompletion::Outcome::LateReply;
    quietCompletion_.lateByMs = int(std::max<qint64>(0, (rxStartedAt_ - wireEndAt_).count() / 1000));
    quietCompletion_.reason =
        QStringLiteral("the reply came %1 ms after the request, after the reply time-out of %2 ms")
            .arg(quietCompletion_.lateByMs)
            .arg(state_.replyTimeoutMs);
}

void ModbusEngine::DropLateData()
{
    EngineState &s = state_;
    NoteLateArrival();
    if (!s.rxBuffer.isEmpty())
        DropStaleFrame(s.rxBuffer);
    s.rxBuffer.clear();
    s.rxByteCount = 0;
    s.dataReceived = false;
    s.replyTicks = 0;
    silenceAwaited_ = false;
}

// The line must be quiet again from the last byte received: for the rest of a failed
// request's wait, else for one tick (or the gap in fast polling).
void ModbusEngine::RestartQuiet()
{
    if (FastPolling()) {
        FreeLineAfterGap(lastReadAt_);
        return;
    }
    quietTicksLeft_ = quietWait_ ? std::max(1, (quietMs_ + state_.tickMs - 1) / std::max(1, state_.tickMs)) : 1;
}

// The first frame of the window began before the request was written, or while it was still
// going out. The first kind is dropped; the second only when more follows it, since a slave
// on a pseudo-terminal may answer at once. The rest is examined.
void ModbusEngine::DropEarlyFrame()
{
    EngineState &s = state_;
    const RxStart start = std::exchange(rxStart_, RxStart::InTime);
    const QByteArray received = s.rxBuffer;
    const ModbusFraming::Decoded found = LineFramer().FindReply(received);
    if (found.status != ModbusFraming::Decoded::Status::Frame && found.status != ModbusFraming::Decoded::Status::BadFrame)
        return;
    const qsizetype end = found.junk + found.length;
    if (end >= received.size() && start != RxStart::BeforeRequest)
        return;
    DropStaleFrame(received.first(end));
    KeepReceived(received.sliced(end));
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
