#pragma once

#include "modbus/EngineInterfaces.h"
#include "modbus/EngineReplyRoute.h"
#include "modbus/EngineState.h"
#include "modbus/MbapFramer.h"

#include <QDateTime>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>

class Framer;

// Raised by SendRequest when the slave address box holds something that is not a number.
class SlaveAddressError : public std::runtime_error
{
public:
    explicit SlaveAddressError(const QString &text);
};

// Entry points that later features fill in. An empty hook does nothing.
struct EngineHooks
{
    // Sequence runner: STOP (pending stop, stop conditions) and one step on a free tick.
    std::function<void()> UdefStopClick;
    // A stop condition was met: "Time Out" (true) or "Error Occur" (false). Empty: UdefStopClick.
    std::function<void(bool timedOut)> SequenceStopCondition;
    std::function<void()> SequenceStep;
    // A bad reply to a sequence step: its text goes into the step's "Reply" cell.
    std::function<void(const QString &replyText)> WriteSequenceReplyCell;
    // Period scan steps; each sends one status request with SendRequest.
    std::function<void()> SeriesScanStep;
    std::function<void()> ArbitraryScanStep;
    // Handler of each reply route (the route decision itself is the engine's).
    std::map<ReplyRoute, std::function<void()>> routeHandlers;
    // A message for the user (a request that cannot be sent). Empty: the diagnostic output.
    std::function<void(const QString &text)> ShowMessage;
    // Local time for the log's time stamps. Empty: the system clock.
    std::function<QDateTime()> Now;
    // The line became busy or fell quiet again; LineBusy() says which.
    std::function<void()> LineBusyChanged;
};

// The Modbus master: one tick of the send timer sends at most one request or examines the
// reply window of the request on the line; received data is collected until then.
class ModbusEngine
{
public:
    ModbusEngine(EngineState &state, EnginePort &port, EngineLog &log, LampIndicators &lamps, EngineView &view,
                 EngineContext &context);

    EngineHooks hooks;

    EngineState &state() { return state_; }

    // The send timer's event.
    void UpcSendTimer();
    // Frames, writes, logs and counts one request (body hex text). Returns false when the
    // request was refused without being sent (too long for an RTU frame). Throws
    // FrameCodec::HexConversionError or SlaveAddressError for text that does not convert.
    // `owner`, when given, is told once how the request ended (also when it was refused).
    bool SendRequest(const QString &body, RequestOwner *owner = nullptr);
    // The serial component's received-data event.
    void Comm1ReceiveData(const uint8_t *buffer, uint16_t bufferLength);
    // Called by the tick once the reply window has passed.
    void ReplyWindowElapsed();
    // Turns the closed window into the reply by the line's framing and dispatches it.
    void CheckReply(const QByteArray &received);
    void DispatchReply();
    // `reason` says in words what was wrong; `note` (an exception's meaning) goes on the log
    // line only.
    void ReplyError(const QString &reason = QString(), const QString &note = QString());
    // The port is gone: the request on the line ends as a time-out and every waiting
    // request is dropped, as none can be sent or answered any more; `text` becomes a red
    // log line of its own and the COM ERROR lamp turns red. What walks the line (scan, table walks, sequence,
    // transfers) is for its owner to end.
    void PortLost(const QString &text);

    // Fast polling needs a wake-up finer than the tick; without one the tick rule alone
    // paces the line, whatever the setting says.
    void UseWakeup(EngineWakeup *wakeup);
    // The wake-up's moment has come: the line's gap has passed, or the silence that ends
    // a frame of unknown length.
    void Wake();
    // A request was queued while the engine was idle: in fast polling it goes out now when
    // the line's gap has passed, else when it passes. Without fast polling the tick serves it.
    void RequestQueued();

    // Every frame written and every read received is also told to `traffic` (null: none).
    void UseTrafficObserver(EngineTraffic *traffic) { traffic_ = traffic; }

    // The log's "Clear": empties the log and resets the three counters and their panels.
    void ClearLogAndCounters();
    // Writes the three counter panels (start-up shows them with 0).
    void WriteCounterPanels();

    // Whether a request body must convert to bytes to be sent (RTU, Modbus TCP).
    bool SendsBodyAsBytes() const;
    // Whether a request sent now goes out as typed (an ASCII sequence step without checksum),
    // so that its text need not be whole hex pairs.
    bool SendsAsTyped() const;

    static QString TotalRecordText(int count);
    static QString ErrorRecordText(int count);
    static QString TimeoutRecordText(int count);
    static QString TimeStamp(const QDateTime &moment);

    // After a request ended without a good reply, the next one waits until the line has been
    // quiet this long: a reply that is late by up to two reply time-outs more still comes
    // inside the wait, is dropped and named, and is never taken for the next request's.
    // After a bad or refused reply, which shows the drive talking in time, one time-out.
    int QuietAfterSilenceMs() const;
    int QuietAfterBadReplyMs() const;
    // Whether the line is held quiet after a failed request (its completion still waits).
    bool HoldingLineQuiet() const { return quietWait_; }

    // Bytes that answer no request hold the line until it has been quiet again. When they
    // keep coming for LineBusyAfterMs() without such a pause, nothing can be sent: the line
    // is busy (noise, a wiring fault, another master) and the log says so once. It stays
    // busy until the line next falls quiet.
    bool LineBusy() const { return lineBusy_; }
    // Longer than a late reply and its quiet wait can hold the line, so that only bytes
    // that never stop make it busy: four reply time-outs and twice the longest reply's
    // time on the wire, and never less than two seconds.
    int LineBusyAfterMs() const;
    // The port is not open (`text` says which and why): a red log line of its own. Requests
    // still go their way and end as time-outs.
    void PortNotOpen(const QString &text);

    static constexpr const char *NoResponseSuffix = "  -----> No response!   ";
    static constexpr const char *ReplySuffix = "  ----- R >   ";
    static constexpr const char *ErrorHint = "Hint: Error!   Please check!";
    static constexpr const char *StaleReplySuffix = "  ----- Late reply dropped >   ";
    static constexpr const char *LineBusyText = "The line is busy: bytes keep arriving and nothing can be sent. "
                                                "Check the wiring and that no other master is on the line.";

private:
    bool UserDefinePageShown() const;
    bool MachineIdIsBroadcastText() const;
    int MachineIdValue() const;
    void ServeFreeLine();
    void ServeFirstRaisedSlot();
    bool SendFromSlot(const QString &body, RequestOwner *&slotOwner);
    bool SendRequestNow(const QString &body, RequestOwner *owner, QString *refusal);
    bool IsReadRequest(const QString &body) const;
    std::chrono::microseconds Clock() const;
    std::chrono::microseconds ReadTime() const;
    // Whether the line's timing tells a request's reply from bytes that came too early.
    bool WatchesWireTime() const;
    // Quiet-line discipline: a failed request's completion waits until the line was quiet.
    bool HoldsLineQuiet() const;
    void EndRequest(RequestCompletion completion);
    void EndFailedRequest(RequestCompletion completion, int quietMs);
    void EndQuietWait();
    void DropLateData();
    void NoteLateArrival();
    void RestartQuiet();
    void NoteLineHeld();
    void NoteLineFree();
    void AppendEventLine(const QString &kind, const QString &text);
    void DropEarlyFrame();
    bool FastPolling() const;
    // The line is free for the next request once it has been quiet for the gap and the
    // turnaround after `quietSince`.
    void FreeLineAfterGap(std::chrono::microseconds quietSince);
    std::chrono::microseconds SilenceTime() const;
    void KeepReceived(const QByteArray &bytes);
    void ExamineWholeFrames();
    bool AnswersLastRequest(const QByteArray &reply) const;
    void DropStaleFrame(QByteArrayView frame);
    const Framer &LineFramer() const;
    void SendFrame(const Framer &framer, const QString &body);
    bool SendsUnframed() const;
    static QString SendLine(const QDateTime &sentAt, const QString &requestText);
    void StoreReplyBytes(const QByteArray &bytes);
    // The time-out of the request on the line: log suffix, counter and COM ERROR lamp.
    void CountNoResponse(const QString &note = QString());
    // The time-out path: the request on the line counts as unanswered.
    void EndWithoutReply(const QString &note = QString());
    QString ExceptionNote(bool checksumRight) const;
    // Whether the request on the line went to another slave than the selected drive
    // (MachineID), whose lamps show only that drive's replies.
    bool RequestForAnotherDrive() const;
    void RunRoute(ReplyRoute route);
    void RunHook(const std::function<void()> &hook);
    void ShowMessage(const QString &text);
    void StopCondition(bool timedOut);

    EngineState &state_;
    EnginePort &port_;
    EngineLog &log_;
    LampIndicators &lamps_;
    EngineView &view_;
    EngineContext &context_;
    bool examining_ = false;
    MbapFramer mbapFramer_;
    EngineWakeup *wakeup_ = nullptr;
    EngineTraffic *traffic_ = nullptr;
    std::chrono::microseconds lineFreeAt_{0};
    std::chrono::microseconds lastReadAt_{0};
    bool silenceAwaited_ = false;
    int lastWireSize_ = 0;
    // The request on the line: when it was written and when its last character has left,
    // and when the port read the first of the bytes now received. Bytes read before the
    // request was written cannot be its reply; bytes read while it was still going out are
    // taken only when nothing else answers (a slave on a pseudo-terminal answers at once).
    enum class RxStart { InTime, WhileSending, BeforeRequest };
    QString lineRequest_;
    std::chrono::microseconds writtenAt_{0};
    std::chrono::microseconds wireEndAt_{0};
    std::chrono::microseconds rxStartedAt_{0};
    RxStart rxStart_ = RxStart::InTime;
    std::optional<QByteArray> earlyFrame_;
    bool exceptionReply_ = false;
    bool replyChecksumRight_ = false;
    // The failed request's completion, handed over once the line has been quiet.
    bool quietWait_ = false;
    int quietMs_ = 0;
    int quietTicksLeft_ = 0;
    RequestCompletion quietCompletion_;
    // Since when bytes that answer nothing have kept the line from falling quiet.
    std::optional<std::chrono::microseconds> heldSince_;
    bool lineBusy_ = false;
};
