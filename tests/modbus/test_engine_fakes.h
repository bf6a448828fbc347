/*
 * Wires a real ModbusEngine to an EngineState and recording fakes so that tests can drive it tick
 * by tick. EngineRig owns every piece and points each route handler at the `routed` list. Its
 * helpers call UpcSendTimer for ticks and Comm1ReceiveData for incoming bytes. A typical test
 * queues or sends a request, ticks once, feeds bytes, then ticks until the window is examined. The
 * fakes return whatever the test last stored in their public fields.
 */
#pragma once

// A Modbus engine on fake surroundings: a port that records frames, lamps and status
// panels that remember what they were given, and controls whose state the test sets.

#include "modbus/CommLog.h"
#include "modbus/FrameCodec.h"
#include "modbus/ModbusEngine.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>

// A wake-up whose clock the test moves; it remembers the moment last asked for.
struct FakeWakeup : EngineWakeup
{
    // The clock starts at one second rather than zero, and it moves only when a test changes
    // `now`.
    explicit FakeWakeup(std::chrono::microseconds start = std::chrono::seconds(1)) : now(start) {}
    std::chrono::microseconds now;
    // Only the latest WakeAt moment is kept, and it stays empty until the engine first asks.
    std::optional<std::chrono::microseconds> asked;
    std::chrono::microseconds Now() const override { return now; }
    void WakeAt(std::chrono::microseconds moment) override { asked = moment; }
};

struct FakePort : EnginePort
{
    int dataBits = 7;
    bool modbusTcp = false;
    QList<QByteArray> frames;
    // Called after each frame is recorded, so a test can react to a write, for example by feeding
    // a reply.
    std::function<void(const QByteArray &)> onWrite;
    void WriteData(const QByteArray &frame) override
    {
        frames.append(frame);
        if (onWrite)
            onWrite(frame);
    }
    int DataBits() const override { return dataBits; }
    bool CarriesModbusTcp() const override { return modbusTcp; }
    // Stays at zero unless a test sets it.
    std::chrono::microseconds receivedAt{0};
    std::chrono::microseconds ReceivedAt() const override { return receivedAt; }
};

struct FakeLamps : LampIndicators
{
    QMap<Lamp, LampColour> colours;
    void SetLampColour(Lamp lamp, LampColour colour) override { colours[lamp] = colour; }
    // A lamp that was never set reads White.
    LampColour LampColourOf(Lamp lamp) const override { return colours.value(lamp, LampColour::White); }
};

struct FakeView : EngineView
{
    QMap<int, QString> panels;
    QString inputboxHint;
    void SetStatusPanelText(int panel, const QString &text) override { panels[panel] = text; }
    void SetInputboxHint(const QString &text) override { inputboxHint = text; }
};

struct FakeContext : EngineContext
{
    // The defaults select the first page with every check off.
    QString machineId = QStringLiteral("1");
    int page = 0;
    bool addChecksum = false;
    bool errorCheck = false;
    bool timeoutCheck = false;
    // True by default, so status replies reach their route unless a test turns it off.
    bool driveSeries = true;
    bool seriesType = true;
    bool arbitraryType = false;
    int recordCount = 0;

    QString MachineIdText() const override { return machineId; }
    int CurrentPageIndex() const override { return page; }
    bool AddChecksumChecked() const override { return addChecksum; }
    bool ErrorCheckChecked() const override { return errorCheck; }
    bool TimeoutCheckChecked() const override { return timeoutCheck; }
    bool DriveSeriesSelected() const override { return driveSeries; }
    bool SeriesTypeChecked() const override { return seriesType; }
    bool ArbitraryTypeChecked() const override { return arbitraryType; }
    int ParameterRecordCount() const override { return recordCount; }
};

struct EngineRig
{
    EngineState state;
    FakePort port;
    CommLog log;
    FakeLamps lamps;
    FakeView view;
    FakeContext context;
    // Members are initialized in declaration order, so every object the engine takes by reference
    // already exists when the engine is built.
    ModbusEngine engine{state, port, log, lamps, view, context};
    QStringList messages;
    QList<ReplyRoute> routed;

    // The defaults give an 80 ms tick and a 100 ms reply time-out, with 7 data bits meaning ASCII
    // framing.
    explicit EngineRig(int dataBits = 7, int tickMs = 80, int replyTimeoutMs = 100)
    {
        port.dataBits = dataBits;
        state.tickMs = tickMs;
        state.replyTimeoutMs = replyTimeoutMs;
        // A fixed clock keeps the timestamps in log lines the same on every run.
        engine.hooks.Now = [] { return QDateTime(QDate(2026, 12, 8), QTime(5, 4, 8, 7)); };
        engine.hooks.ShowMessage = [this](const QString &text) { messages.append(text); };
        // Each of these ten routes records itself in `routed`; a test can replace one handler
        // after construction.
        for (ReplyRoute route : {ReplyRoute::Sequence, ReplyRoute::ParameterRead, ReplyRoute::StatusRead,
                                 ReplyRoute::ParameterWrite, ReplyRoute::ControlWrite, ReplyRoute::Clone0A,
                                 ReplyRoute::Clone52, ReplyRoute::Clone54, ReplyRoute::Clone62, ReplyRoute::Clone64})
            engine.hooks.routeHandlers[route] = [this, route] { routed.append(route); };
    }

    void Tick(int count = 1)
    {
        for (int i = 0; i < count; ++i)
            engine.UpcSendTimer();
    }

    // Ticks until the outstanding request has been examined; returns the ticks it took.
    int TickUntilExamined(int limit = 1000)
    {
        // The count starts at 1, so the value returned is the number of ticks, including the tick
        // that finished the window.
        for (int ticks = 1; ticks <= limit; ++ticks) {
            engine.UpcSendTimer();
            if (!state.awaitingReply && state.rxBuffer.isEmpty())
                return ticks;
        }
        // -1 means the window was still open or still held bytes after `limit` ticks.
        return -1;
    }

    // After a failed request the line is held quiet; ticks until the wait is over. The tick
    // that ends it serves the line. Returns the ticks it took.
    int TickThroughQuietWait(int limit = 1000)
    {
        int ticks = 0;
        // Stops either when the quiet hold ends or after `limit` ticks, returning the count in
        // both cases.
        while (engine.HoldingLineQuiet() && ticks < limit) {
            engine.UpcSendTimer();
            ++ticks;
        }
        return ticks;
    }

    void Receive(const QByteArray &bytes)
    {
        // The length is passed as uint16_t, so each call must carry fewer than 65536 bytes.
        engine.Comm1ReceiveData(reinterpret_cast<const uint8_t *>(bytes.constData()), uint16_t(bytes.size()));
    }

    // The reply framed for the port's mode.
    QByteArray Framed(const QString &body) const
    {
        // 8 data bits means an RTU frame with a CRC; anything else means an ASCII frame with an
        // LRC and CR LF.
        return port.dataBits == 8 ? FrameCodec::RtuFrame(body) : FrameCodec::AsciiFrame(body);
    }

    void QueueControl(const QString &body)
    {
        state.controlRequest = body;
        state.controlQueued = true;
    }

    // Returns an empty string when the log has no lines, so a test can check it without first
    // checking the count.
    QString LastLine() const { return log.LineCount() ? log.Line(log.LineCount() - 1) : QString(); }
    bool LastLineRed() const { return log.LineCount() && log.IsLineRed(log.LineCount() - 1); }
};
