/*
 * Drives the Modbus engine without a window by running a nested QEventLoop until a condition
 * holds. Open builds the serial component, engine, wakeup and hooks. Transact and Walk then queue
 * work and block in RunUntil, while the tick timer, port data, the wakeup and RequestEnded each
 * call QuitWhenDone, which tests the stored condition and leaves the loop. Once m_portLost is set
 * it ends the current wait and makes every later Transact or Walk return at once. A process-wide
 * atomic flag, set by Interrupt, ends every wait at the next event.
 */
#include "kvt/LineSession.h"

#include "base/ConversionError.h"
#include "datafolder/DataFolder.h"
#include "modbus/EngineReplyRoute.h"
#include "modbus/FrameCodec.h"
#include "modbus/PortTiming.h"
#include "modbus/PreciseWakeup.h"
#include "params/WalkRules.h"
#include "serial/Comm.h"
#include "serial/PortName.h"
#include "serial/PortSetup.h"

#include <QDir>
#include <QFileInfo>

#include <QElapsedTimer>
#include <QEventLoop>
#include <atomic>
#include <stdexcept>

namespace {
std::atomic<bool> interruptRequested{false};
// Only a lock-free atomic may be stored from a signal handler, so the build fails on a platform
// where it is not.
static_assert(std::atomic<bool>::is_always_lock_free, "the interrupt flag is set from a signal handler");
} // namespace

QString PortDescription(const QString &port, const QString &dataFolder)
{
    // Gateway names have no device behind them and are shown as typed.
    if (ParsePortName(port).IsNetwork())
        return port;
    const QString device = DataFolder::resolvePortName(dataFolder, port);
    if (device == port)
        return port;
    const QFileInfo link(device);
    // A device that is reached but is not a link is shown by its cleaned path, as in "COM7
    // (/dev/ttyS6)".
    if (!link.isSymLink())
        return QStringLiteral("%1 (%2)").arg(port, QDir::cleanPath(device));
    const QString linkName = QDir(dataFolder).relativeFilePath(device);
    // QFileInfo::exists follows the link, so false here means the link points at nothing; its
    // target is still named.
    if (!link.exists())
        return QStringLiteral("%1 (the link %2 in the data folder, to %3, which does not exist)")
            .arg(port, linkName, link.symLinkTarget());
    return QStringLiteral("%1 (%2, linked as %3 in the data folder)").arg(port, link.symLinkTarget(), linkName);
}

QString Transaction::failureText() const
{
    switch (outcome) {
    case Outcome::Answered:
    case Outcome::Broadcast: return QString();
    case Outcome::NoReply:
        return where.isEmpty() ? QStringLiteral("no reply from the drive")
                               : QStringLiteral("no reply from the drive ") + where;
    case Outcome::LateReply:
        return QStringLiteral("the drive answers about %1 ms after each request; the reply time-out is %2 ms")
            .arg(lateByMs)
            .arg(replyTimeoutMs);
    case Outcome::BadReply: return QStringLiteral("the drive's reply was not a valid answer");
    case Outcome::Refused:
        return QStringLiteral("the drive refused the request (%1)").arg(ModbusExceptionText(exceptionCode));
    case Outcome::NotSent:
    case Outcome::PortLost: return problem;
    case Outcome::Interrupted: return QStringLiteral("interrupted");
    }
    // Reached only for a value outside the enumerators, which then reports whatever `problem`
    // holds.
    return problem;
}

LineSession::LineSession()
{
    // A precise timer keeps the period close to tickMs, which the engine's timing counts in.
    m_tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_tick, &QTimer::timeout, [this] { Tick(); });
}

// A broadcast has no reply to wait for, so the program may end right after sending it;
// closing the port discards what the line has not taken yet. The writer hands the frame
// to the line first; two ticks are the time the tick rule gives a frame on the wire.
LineSession::~LineSession()
{
    // Only a broadcast, which has no reply to wait for, can leave bytes unsent when the program
    // ends.
    if (!m_comm || !m_comm->PortOpen() || !m_lastWasBroadcast)
        return;
    QElapsedTimer clock;
    clock.start();
    constexpr int LongestHandOverMs = 2000;
    RunUntil([&] { return m_comm->SendDataEmpty() || clock.elapsed() > LongestHandOverMs; });
    // With an 80 ms tick the wait goes on 160 ms after the component's send buffer has emptied.
    const qint64 wire = clock.elapsed() + 2 * m_state.tickMs;
    RunUntil([&] { return clock.elapsed() >= wire; });
    // Stopped so no Tick reaches the engine while the members are destroyed.
    m_tick.stop();
}

void LineSession::Interrupt()
{
    interruptRequested.store(true);
}

bool LineSession::Interrupted()
{
    return interruptRequested.load();
}

LineSession::OpenOutcome LineSession::Open(const LineSettings &settings, QString *error)
{
    m_settings = settings;
    // Each Open makes a fresh component, dropping any earlier one.
    m_comm = std::make_unique<TComm>();
    TComm &comm = *m_comm;
    PreparePort(comm);
    const QString dataFolder = settings.dataFolder;
    // The folder is copied into the lambda so the resolver does not depend on `settings` outliving
    // this call.
    comm.PortNameResolver = [dataFolder](const QString &name) { return DataFolder::resolvePortName(dataFolder, name); };
    // 'O' gives index 1 and 'E' index 2; any other letter counts as no parity, and only 2 stop
    // bits selects index 1.
    const int parityIndex = settings.parity == 'O' ? 1 : settings.parity == 'E' ? 2 : 0;
    ApplyPortSetup(comm, {settings.port, settings.rtu, uint32_t(settings.baud), parityIndex, settings.stopBits == 2 ? 1 : 0});
    comm.OnOpenFinished = [this](TComm *) { QuitWhenDone(); };

    // The tick runs from here on, so that an interrupt ends the wait for a gateway too.
    m_tick.setInterval(settings.tickMs);
    m_tick.start();
    comm.OpenPort();
    // Taken right after OpenPort: only a connect that is still pending, as for a gateway, makes a
    // later failure NotConnected instead of Refused.
    const bool connecting = comm.Connecting();
    // The connect time-out bounds this wait: the component ends the attempt itself.
    RunUntil([&] { return interruptRequested.load() || !comm.Connecting(); });
    // Still connecting after the wait can only mean that the interrupt ended it.
    if (comm.Connecting()) {
        comm.ClosePort();
        *error = QStringLiteral("interrupted while connecting");
        return OpenOutcome::NotConnected;
    }
    if (!comm.PortOpen()) {
        m_tick.stop();
        *error = comm.PortOpenErrorReason().isEmpty()
                     ? comm.PortOpenError()
                     : comm.PortOpenError() + QStringLiteral(": ") + comm.PortOpenErrorReason();
        return connecting ? OpenOutcome::NotConnected : OpenOutcome::Refused;
    }

    // The engine state is filled only once the port is open, so a failed Open leaves no engine
    // behind.
    m_state.tickMs = settings.tickMs;
    m_state.replyTimeoutMs = settings.replyTimeoutMs;
    ApplyPortTiming(m_state, comm, settings.frameGap);
    m_state.fastPolling = settings.fast;
    m_state.turnaroundMs = settings.turnaroundMs;
    m_port = std::make_unique<CommPortAdapter<TComm>>(comm);
    WindowlessEngineHost &host = *this;
    // The session serves as all four host roles the engine takes.
    m_engine = std::make_unique<ModbusEngine>(m_state, *m_port, host, host, host, host);
    // The engine's message is kept so that a NotSent completion can report it in place of its
    // short reason.
    m_engine->hooks.ShowMessage = [this](const QString &text) { m_sendProblem = text; };
    // Clearing the running flag before sending makes one status scan request per Transact.
    m_engine->hooks.SeriesScanStep = [this] {
        m_state.periodScanRunning = false;
        m_engine->SendRequest(m_pendingScanBody, this);
    };
    // Also without fast polling: its clock tells a reply from bytes that came too early.
    m_wakeup = std::make_unique<PreciseWakeup>([this] {
        m_engine->Wake();
        QuitWhenDone();
    });
    m_engine->UseWakeup(m_wakeup.get());
    m_engine->UseTrafficObserver(m_traffic);
    comm.OnReceiveData = [this](TComm *, const uint8_t *buffer, uint16_t length) {
        m_engine->Comm1ReceiveData(buffer, length);
        QuitWhenDone();
    };
    // Nothing can be sent on a line that never falls quiet: what waits ends as on a lost
    // port, with the reason, and so does every later request.
    m_engine->hooks.LineBusyChanged = [this] {
        // Only the first change to busy counts, and not when the port is already lost, so an
        // earlier hang-up reason is kept.
        if (!m_engine->LineBusy() || !m_portLost.isEmpty())
            return;
        m_portLost = QString::fromLatin1(ModbusEngine::LineBusyText);
        QuitWhenDone();
    };
    comm.OnRequestHangup = [this](TComm *) {
        // A hang-up reported for a port already closed is ignored.
        if (!m_comm->PortOpen())
            return;
        m_portLost = m_comm->CommName() + QStringLiteral(" lost: ") + m_comm->HangupReason();
        m_comm->ClosePort();
        m_engine->PortLost(m_portLost);
        QuitWhenDone();
    };
    return OpenOutcome::Opened;
}

void LineSession::RunUntil(const std::function<bool()> &done)
{
    // A condition that already holds returns without entering a loop, so QuitWhenDone never sees a
    // stale m_loop.
    if (done())
        return;
    QEventLoop loop;
    m_loop = &loop;
    // Stored so that callbacks can test it through QuitWhenDone while the loop runs.
    m_done = done;
    loop.exec();
    m_loop = nullptr;
    m_done = nullptr;
}

void LineSession::Tick()
{
    // After an interrupt or a lost port the engine gets no more ticks, but the wait condition is
    // still tested.
    if (m_engine && !interruptRequested.load() && m_portLost.isEmpty()) {
        try {
            m_engine->UpcSendTimer();
        } catch (const std::exception &e) {
            // A request whose text does not convert: the engine lowered its slot already.
            m_sendProblem = QString::fromUtf8(e.what());
        }
    }
    QuitWhenDone();
}

void LineSession::QuitWhenDone()
{
    if (m_loop && m_done && m_done())
        m_loop->quit();
}

void LineSession::Wait(int ms)
{
    QElapsedTimer clock;
    clock.start();
    RunUntil([&] { return interruptRequested.load() || clock.elapsed() >= ms; });
}

Transaction LineSession::Transact(Slot slot, const QString &body)
{
    Transaction t;
    // After a loss nothing is queued; the stored reason is returned at once.
    if (!m_portLost.isEmpty()) {
        t.outcome = Transaction::Outcome::PortLost;
        t.problem = m_portLost;
        return t;
    }
    // The first two hex characters are the slave address, so a body starting "09" gives 9, and
    // MachineIdText then returns "9".
    const int address = FrameCodec::HexTextToByte(body.left(2));
    m_machineId = QString::number(address);
    // The problem text, the log line, the broadcast mark and the completion are all per request
    // and are cleared before queuing.
    m_sendProblem.clear();
    ForgetLogLine();
    m_lastWasBroadcast = false;
    m_completion.reset();

    switch (slot) {
    case Slot::Control: m_state.Queue(EngineState::Slot::Control, body, this); break;
    case Slot::UserCommand: m_state.Queue(EngineState::Slot::UserCommand, body, this); break;
    case Slot::ParameterRead: m_state.Queue(EngineState::Slot::ParamRead, body, this); break;
    case Slot::ParameterWrite: m_state.Queue(EngineState::Slot::ParamWrite, body, this); break;
    case Slot::Clone: m_state.Queue(EngineState::Slot::Clone, body, this); break;
    // A status scan is not put into a slot: its body waits in m_pendingScanBody until the engine's
    // SeriesScanStep hook sends it.
    case Slot::StatusScan:
        m_pendingScanBody = body;
        m_state.scanPeriodMs = 0;
        m_state.intervalTicks = 0;
        m_state.periodScanRunning = true;
        break;
    }

    // In fast polling the request goes out as soon as the line is free, not at the next tick.
    try {
        m_engine->RequestQueued();
    } catch (const std::exception &e) {
        // A request whose text does not convert: the engine lowered its slot already.
        m_sendProblem = QString::fromUtf8(e.what());
    }
    // Ends on the completion, a lost port or an interrupt; RequestEnded, a hang-up or a tick ends
    // the loop.
    RunUntil([&] { return interruptRequested.load() || !m_portLost.isEmpty() || m_completion.has_value(); });
    // Nothing of this request may wait in a slot or be heard of later.
    m_state.Withdraw(this);
    m_state.periodScanRunning = false;

    // Taken before the log line is handed on; it is taken again after FromCompletion because `t`
    // is replaced there.
    t.logLine = LogLineSoFar();
    HandOnLogLine();
    // Without a completion the wait ended on an interrupt or a loss, and the loss takes precedence
    // in the outcome.
    if (!m_completion) {
        t.outcome = m_portLost.isEmpty() ? Transaction::Outcome::Interrupted : Transaction::Outcome::PortLost;
        t.problem = m_portLost;
        return t;
    }
    t = FromCompletion(*m_completion);
    t.logLine = LogLineSoFar();
    t.where = Where(address);
    // Remembered so that the destructor lets the broadcast reach the wire before the port closes.
    if (t.outcome == Transaction::Outcome::Broadcast)
        m_lastWasBroadcast = true;
    return t;
}

Transaction LineSession::FromCompletion(const RequestCompletion &completion) const
{
    using Outcome = RequestCompletion::Outcome;
    Transaction t;
    // Kept on every outcome so that failureText can name the time-out of a late reply.
    t.replyTimeoutMs = m_state.replyTimeoutMs;
    switch (completion.outcome) {
    case Outcome::GoodReply:
        t.outcome = Transaction::Outcome::Answered;
        t.reply = completion.reply;
        break;
    case Outcome::BroadcastSent: t.outcome = Transaction::Outcome::Broadcast; break;
    case Outcome::NoResponse: t.outcome = Transaction::Outcome::NoReply; break;
    case Outcome::LateReply:
        t.outcome = Transaction::Outcome::LateReply;
        t.lateByMs = completion.lateByMs;
        break;
    case Outcome::BadReply:
        t.outcome = Transaction::Outcome::BadReply;
        t.problem = completion.reason;
        break;
    case Outcome::ExceptionReply:
        t.outcome = Transaction::Outcome::Refused;
        t.exceptionCode = completion.exceptionCode;
        t.reply = completion.reply;
        break;
    case Outcome::PortLost:
        t.outcome = Transaction::Outcome::PortLost;
        // The hang-up's own text, when there is one, says more than the completion's reason.
        t.problem = m_portLost.isEmpty() ? completion.reason : m_portLost;
        break;
    case Outcome::NotSent:
        t.outcome = Transaction::Outcome::NotSent;
        // The engine's own message says more than the completion's short reason.
        t.problem = m_sendProblem.isEmpty() ? completion.reason : m_sendProblem;
        break;
    }
    return t;
}

QString LineSession::LineDescription() const
{
    const LineSettings &l = m_settings;
    // The data bits shown follow the mode: 8 for RTU, 7 for ASCII.
    return WalkRules::LineDescription(PortDescription(l.port, l.dataFolder), l.baud, l.rtu ? 8 : 7, l.parity,
                                      l.stopBits);
}

QString LineSession::Where(int address) const
{
    return QStringLiteral("at address %1 on %2, reply time-out %3 ms")
        .arg(address)
        .arg(LineDescription())
        .arg(m_settings.replyTimeoutMs);
}

WalkResult LineSession::Walk(WalkJob job, int address)
{
    WalkResult result;
    // Copied first so that each early return still carries the job's rows.
    result.rows = job.rows;
    if (!m_portLost.isEmpty()) {
        result.end = WalkResult::End::PortLost;
        result.message = m_portLost;
        return result;
    }
    if (!m_walk)
        m_walk = std::make_unique<ParameterWalk>(m_state);
    m_machineId = QString::number(address);
    // A walk to address 0 is a broadcast, so the destructor also waits for it to leave.
    m_lastWasBroadcast = address == 0;
    bool ended = false;
    // The caller's callback is moved out and wrapped: the wrapper keeps the result, marks the walk
    // ended, calls the callback and then ends the wait.
    const auto finished = std::move(job.finished);
    job.finished = [&](const WalkResult &r) {
        result = r;
        ended = true;
        if (finished)
            finished(r);
        QuitWhenDone();
    };
    // In fast polling the first request goes out as soon as the line is free, not at the next tick.
    if (m_wakeup && m_state.fastPolling)
        m_wakeup->WakeAt(m_wakeup->Now());
    m_walk->Start(std::move(job));
    RunUntil([&] { return ended || interruptRequested.load() || !m_portLost.isEmpty(); });
    // An interrupt leaves the result as it was before the walk; a loss turns it into NoDrive with
    // the reason.
    if (!ended) {
        m_walk->Cancel();
        // The line became busy: its request never went out, so no drive was reached.
        if (!m_portLost.isEmpty() && !interruptRequested.load()) {
            result.end = WalkResult::End::NoDrive;
            result.message = m_portLost;
        }
    }
    return result;
}

void LineSession::RequestEnded(const RequestCompletion &completion)
{
    // The completion is kept for Transact, and a late reply's delay is kept beyond the request for
    // LateReplyNote.
    m_completion = completion;
    if (completion.outcome == RequestCompletion::Outcome::LateReply)
        m_lastLateByMs = completion.lateByMs;
    QuitWhenDone();
}

QString LineSession::LateReplyNote() const
{
    if (m_lastLateByMs < 0)
        return QString();
    // Builds a Transaction so that the note uses the same wording as a failed request.
    Transaction t;
    t.outcome = Transaction::Outcome::LateReply;
    t.lateByMs = m_lastLateByMs;
    t.replyTimeoutMs = m_state.replyTimeoutMs;
    return t.failureText();
}

