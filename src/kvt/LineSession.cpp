#include "kvt/LineSession.h"

#include "base/ConversionError.h"
#include "datafolder/DataFolder.h"
#include "modbus/EngineReplyRoute.h"
#include "modbus/FrameCodec.h"
#include "modbus/LineTiming.h"
#include "modbus/PreciseWakeup.h"
#include "serial/Comm.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <atomic>
#include <stdexcept>

namespace {
std::atomic<bool> interruptRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the interrupt flag is set from a signal handler");
} // namespace

QString Transaction::failureText() const
{
    switch (outcome) {
    case Outcome::Answered:
    case Outcome::Broadcast: return QString();
    case Outcome::NoReply: return QStringLiteral("no reply from the drive");
    case Outcome::BadReply: return QStringLiteral("the drive's reply was not a valid answer");
    case Outcome::Refused:
        return QStringLiteral("the drive refused the request (%1)").arg(ModbusExceptionText(exceptionCode));
    case Outcome::NotSent:
    case Outcome::PortLost: return problem;
    case Outcome::Interrupted: return QStringLiteral("interrupted");
    }
    return problem;
}

LineSession::LineSession()
{
    m_tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_tick, &QTimer::timeout, [this] { Tick(); });
}

// A broadcast has no reply to wait for, so the program may end right after sending it;
// closing the port discards what the line has not taken yet. The writer hands the frame
// to the line first; two ticks are the time the tick rule gives a frame on the wire.
LineSession::~LineSession()
{
    if (!m_comm || !m_comm->PortOpen() || !m_lastWasBroadcast)
        return;
    QElapsedTimer clock;
    clock.start();
    constexpr int LongestHandOverMs = 2000;
    RunUntil([&] { return m_comm->SendDataEmpty() || clock.elapsed() > LongestHandOverMs; });
    const qint64 wire = clock.elapsed() + 2 * m_state.tickMs;
    RunUntil([&] { return clock.elapsed() >= wire; });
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
    m_comm = std::make_unique<TComm>();
    TComm &comm = *m_comm;
    // As the window sets up its port.
    comm.setDtrControl(TDtrControl::DtrEnable);
    comm.setTxContinueOnXoff(true);
    comm.setRtsControl(TRtsControl::RtsEnable);
    comm.setReadIntervalTimeout(10);
    const QString dataFolder = settings.dataFolder;
    comm.PortNameResolver = [dataFolder](const QString &name) { return DataFolder::resolvePortName(dataFolder, name); };
    comm.setCommName(settings.port);
    comm.setByteSize(settings.rtu ? TByteSize::_8 : TByteSize::_7);
    comm.setBaudRate(uint32_t(settings.baud));
    comm.setParity(settings.parity == 'O' ? TParity::Odd : settings.parity == 'E' ? TParity::Even : TParity::None);
    comm.setStopBits(settings.stopBits == 2 ? TStopBits::_2 : TStopBits::_1);
    comm.OnOpenFinished = [this](TComm *) { QuitWhenDone(); };

    // The tick runs from here on, so that an interrupt ends the wait for a gateway too.
    m_tick.setInterval(settings.tickMs);
    m_tick.start();
    comm.OpenPort();
    const bool connecting = comm.Connecting();
    // The connect time-out bounds this wait: the component ends the attempt itself.
    RunUntil([&] { return interruptRequested.load() || !comm.Connecting(); });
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

    m_state.tickMs = settings.tickMs;
    m_state.replyTimeoutMs = settings.replyTimeoutMs;
    const int bits = LineTiming::BitsPerCharacter(comm.DataBits(), comm.Parity() != TParity::None,
                                                  comm.StopBits() == TStopBits::_2 ? 2 : 1);
    m_state.characterUs = LineTiming::CharacterUs(int(comm.BaudRate()), bits);
    m_state.interFrameGapUs = LineTiming::InterFrameGapUs(int(comm.BaudRate()), bits);
    m_state.fastPolling = settings.fast;
    m_state.turnaroundMs = settings.turnaroundMs;
    m_port = std::make_unique<CommPortAdapter<TComm>>(comm);
    EngineLog &log = *this;
    LampIndicators &lamps = *this;
    EngineView &view = *this;
    EngineContext &context = *this;
    m_engine = std::make_unique<ModbusEngine>(m_state, *m_port, log, lamps, view, context);
    m_engine->hooks.ShowMessage = [this](const QString &text) { m_sendProblem = text; };
    m_engine->hooks.SeriesScanStep = [this] {
        m_state.periodScanRunning = false;
        m_engine->SendRequest(m_pendingScanBody);
    };
    if (settings.fast) {
        m_wakeup = std::make_unique<PreciseWakeup>([this] {
            m_engine->Wake();
            QuitWhenDone();
        });
        m_engine->UseWakeup(m_wakeup.get());
    }
    comm.OnReceiveData = [this](TComm *, const uint8_t *buffer, uint16_t length) {
        m_engine->Comm1ReceiveData(buffer, length);
        QuitWhenDone();
    };
    comm.OnRequestHangup = [this](TComm *) {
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
    if (done())
        return;
    QEventLoop loop;
    m_loop = &loop;
    m_done = done;
    loop.exec();
    m_loop = nullptr;
    m_done = nullptr;
}

void LineSession::Tick()
{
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
    if (!m_portLost.isEmpty()) {
        t.outcome = Transaction::Outcome::PortLost;
        t.problem = m_portLost;
        return t;
    }
    const int address = FrameCodec::HexTextToByte(body.left(2));
    m_machineId = QString::number(address);
    const int sentBefore = m_state.totalCount;
    const int errorsBefore = m_state.errorCount;
    const int timeoutsBefore = m_state.timeoutCount;
    m_sendProblem.clear();
    m_logLine.clear();
    m_lastWasBroadcast = false;

    // A slot is filled by storing the request first and raising its flag second.
    switch (slot) {
    case Slot::Control:
        m_state.controlRequest = body;
        m_state.controlQueued = true;
        break;
    case Slot::UserCommand:
        m_state.userCommandRequest = body;
        m_state.userCommandQueued = true;
        break;
    case Slot::ParameterRead:
        m_state.paramReadRequest = body;
        m_state.paramReadQueued = true;
        break;
    case Slot::ParameterWrite:
        m_state.paramWriteRequest = body;
        m_state.paramWriteQueued = true;
        break;
    case Slot::Clone:
        m_state.cloneRequest = body;
        m_state.cloneQueued = 1;
        break;
    case Slot::StatusScan:
        m_pendingScanBody = body;
        m_state.scanPeriodMs = 0;
        m_state.intervalTicks = 0;
        m_state.periodScanRunning = true;
        break;
    }

    // In fast polling the request goes out as soon as the line is free, not at the next tick.
    if (m_wakeup && m_state.fastPolling)
        m_wakeup->WakeAt(m_wakeup->Now());
    const auto sent = [&] { return m_state.totalCount > sentBefore; };
    RunUntil([&] {
        return interruptRequested.load() || !m_portLost.isEmpty() || !m_sendProblem.isEmpty()
               || (sent() && !m_state.awaitingReply);
    });
    m_state.controlQueued = m_state.userCommandQueued = m_state.paramReadQueued = m_state.paramWriteQueued = false;
    m_state.cloneQueued = 0;
    m_state.periodScanRunning = false;

    t.logLine = m_logLine;
    if (onLogLine && !m_logLine.isEmpty())
        onLogLine(m_logLine);
    if (!m_portLost.isEmpty()) {
        t.outcome = Transaction::Outcome::PortLost;
        t.problem = m_portLost;
    } else if (!sent()) {
        t.outcome = interruptRequested.load() ? Transaction::Outcome::Interrupted : Transaction::Outcome::NotSent;
        t.problem = m_sendProblem;
    } else if (m_state.awaitingReply) {
        t.outcome = Transaction::Outcome::Interrupted;
    } else if (address == 0) {
        t.outcome = Transaction::Outcome::Broadcast;
        m_lastWasBroadcast = true;
    } else if (m_state.timeoutCount > timeoutsBefore) {
        t.outcome = Transaction::Outcome::NoReply;
    } else if (m_state.errorCount > errorsBefore) {
        // The engine names a well-formed exception reply on its log line.
        const uint8_t code = m_state.replyBytes[2];
        const bool exception = (m_state.replyBytes[1] & 0x80) != 0 && m_logLine.endsWith(ModbusExceptionText(code));
        t.outcome = exception ? Transaction::Outcome::Refused : Transaction::Outcome::BadReply;
        t.exceptionCode = exception ? code : 0;
    } else {
        t.outcome = Transaction::Outcome::Answered;
        QByteArray bytes = FrameCodec::HexPairsToBytes(m_state.replyBody);
        bytes.chop(m_engine->ReplyChecksumBytes());
        t.reply = bytes;
    }
    return t;
}

void LineSession::AppendSendLine(const QString &line)
{
    if (onLogLine && !m_logLine.isEmpty())
        onLogLine(m_logLine);
    m_logLine = line;
}

void LineSession::AppendToLastLine(const QString &suffix, bool)
{
    m_logLine += suffix;
}

void LineSession::SetLampColour(Lamp lamp, LampColour colour)
{
    m_lamps[int(lamp)] = colour;
}

LampColour LineSession::LampColourOf(Lamp lamp) const
{
    return m_lamps[int(lamp)];
}
