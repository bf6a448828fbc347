#pragma once

#include "modbus/WindowlessEngineHost.h"
#include "modbus/EngineState.h"
#include "modbus/LineTiming.h"
#include "modbus/ModbusEngine.h"
#include "params/ParameterWalk.h"

#include <QByteArray>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

class PreciseWakeup;
class TComm;

// How the line is set up: the port and its framing, as the protocol settings hold them.
struct LineSettings
{
    QString port;             // "COM1", "/dev/ttyUSB0", ...
    QString dataFolder;       // where "COMn" links live
    bool rtu = false;
    int baud = 9600;
    char parity = 'N';        // N, O, E
    int stopBits = 1;
    int tickMs = 80;          // the send timer's tick for the baud rate
    int replyTimeoutMs = 0;
    // Fast polling (end of frame): a reply is taken as soon as it is whole and the next
    // request follows after the inter-frame gap and this turnaround.
    bool fast = false;
    int turnaroundMs = 0;
    LineTiming::FrameGap frameGap = LineTiming::FrameGap::Recommended;
};

// The port as the user named it and, where that differs, the device it stands for:
// "COM7 (/dev/ttyS6)", "ttyUSB0 (/dev/ttyUSB0)", "COM1 (/dev/pts/4, linked as ports/COM1
// in the data folder)". A gateway or a device path is named as it stands.
QString PortDescription(const QString &port, const QString &dataFolder);

// What became of one request.
struct Transaction
{
    enum class Outcome {
        Answered,  // a good reply; `reply` holds its bytes (address first)
        Broadcast, // sent to address 0, which nobody answers
        NoReply,   // the reply window passed in silence
        LateReply, // a reply came only after the reply window; `lateByMs` says how late
        BadReply,  // something came that is not a good reply
        Refused,   // the drive answered with an exception reply
        NotSent,   // the engine refused to send it; `problem` says why
        PortLost,  // the port went away, or the line is busy; `problem` says why
        Interrupted, // the user stopped the program while it waited
    };
    Outcome outcome = Outcome::NotSent;
    QByteArray reply;
    uint8_t exceptionCode = 0;
    QString problem;
    // LateReply: how long after the request the dropped reply began, and the time-out.
    int lateByMs = -1;
    int replyTimeoutMs = 0;
    // The communication log line of the request, with what came back.
    QString logLine;
    // Where the request went: "at address 9 on COM1 (/dev/ttyS0), ASCII 9600 7 N 1, reply
    // time-out 100 ms". A silence is named with it, so that the user can check each setting.
    QString where;

    bool answered() const { return outcome == Outcome::Answered || outcome == Outcome::Broadcast; }
    // In a technician's words: why the request brought no usable answer.
    QString failureText() const;
};

// The Modbus engine of the window, driven without a window: the same serial component,
// the same send timer tick, the same request slots, reply windows and checks. Every
// request waits for its transaction to end before the call returns; meanwhile the event
// loop runs, so the port's data arrives as in the window.
class LineSession : private WindowlessEngineHost, private RequestOwner
{
public:
    enum class Slot { Control, UserCommand, ParameterRead, ParameterWrite, Clone, StatusScan };

    LineSession();
    ~LineSession() override;

    enum class OpenOutcome {
        Opened,
        Refused,      // the port or the name cannot be used; nothing was sent
        NotConnected, // the gateway named could not be reached within the connect time-out
    };
    // Opens the port, or connects to the gateway and waits for the outcome; the reason of a
    // failure goes to `error`.
    OpenOutcome Open(const LineSettings &settings, QString *error);

    // Puts `body` (hex text, slave address first) into the request slot the window would
    // use and returns when its transaction has ended.
    Transaction Transact(Slot slot, const QString &body);

    // Runs `job` on the parameter walk, as the window's read all does, with requests to
    // `address`, and returns its result when it has ended. An interrupt cancels it.
    WalkResult Walk(WalkJob job, int address);
    // "COM1 (/dev/ttyS0), ASCII 9600 7 N 1": the line, as a walk's messages name it.
    QString LineDescription() const;
    // "at address 9 on COM1 (/dev/ttyS0), ASCII 9600 7 N 1, reply time-out 100 ms".
    QString Where(int address) const;

    // The engine tells `traffic` every frame it writes and every read it receives; give it
    // before Open.
    void CaptureTraffic(EngineTraffic *traffic) { m_traffic = traffic; }

    // Every communication log line goes here as it is completed (empty: kept quiet).
    using WindowlessEngineHost::onLogLine;

    // Waits `ms` while the send timer keeps ticking; returns early when interrupted.
    void Wait(int ms);

    // Ends a running Transact or Wait at the next tick. Safe to call from a signal handler.
    static void Interrupt();
    static bool Interrupted();

    // How late the last late reply came (-1: none came late), and in words what that means
    // for the user ("the drive answers about 330 ms after each request; the reply time-out
    // is 100 ms"); empty when no reply came late.
    int LastLateByMs() const { return m_lastLateByMs; }
    QString LateReplyNote() const;

    const LineSettings &settings() const { return m_settings; }
    EngineState &state() { return m_state; }

private:
    void Tick();
    void QuitWhenDone();
    void RunUntil(const std::function<bool()> &done);
    Transaction FromCompletion(const RequestCompletion &completion) const;

    // RequestOwner
    void RequestEnded(const RequestCompletion &completion) override;

    // EngineContext
    QString MachineIdText() const override { return m_machineId; }
    bool SeriesTypeChecked() const override { return m_state.periodScanRunning; }

    LineSettings m_settings;
    EngineState m_state;
    std::unique_ptr<TComm> m_comm;
    std::unique_ptr<EnginePort> m_port;
    std::unique_ptr<ModbusEngine> m_engine;
    std::unique_ptr<PreciseWakeup> m_wakeup;
    EngineTraffic *m_traffic = nullptr;
    std::unique_ptr<ParameterWalk> m_walk;
    QTimer m_tick;
    QString m_machineId;
    QString m_pendingScanBody;
    QString m_sendProblem;
    // Why the line cannot be used any more: the port was lost, or the line is busy.
    QString m_portLost;
    std::function<bool()> m_done;
    bool m_lastWasBroadcast = false;
    std::optional<RequestCompletion> m_completion;
    int m_lastLateByMs = -1;
    class QEventLoop *m_loop = nullptr;
};
