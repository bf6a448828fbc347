#pragma once

#include "modbus/ModbusFraming.h"

#include <QByteArray>
#include <QColor>
#include <QString>
#include <chrono>
#include <cstddef>

// What the Modbus engine needs from the world around it. The main window implements these
// on its widgets and the serial port; tests implement them with plain fakes.

// The line: the engine writes whole frames and asks the data bits to know the framing
// (7 data bits: ASCII, 8: RTU), unless the port is a connection to a Modbus TCP gateway.
class EnginePort
{
public:
    virtual ~EnginePort() = default;
    virtual void WriteData(const QByteArray &frame) = 0;
    virtual int DataBits() const = 0;
    virtual bool CarriesModbusTcp() const { return false; }
    // A connection over the network: the serial line, if any, lies beyond it, so its timing
    // cannot be seen from here.
    virtual bool IsNetwork() const { return false; }
    // While received data is handed to the engine: when it was read from the line, on the
    // monotonic clock, or 0 when not known. The line's gap after a reply runs from then.
    virtual std::chrono::microseconds ReceivedAt() const { return {}; }
};

// Adapts any port object offering WriteData(const void*, size_t), DataBits(),
// CarriesModbusTcp(), IsNetwork() and ReceivedAtUs() (the serial component) without this
// header depending on it.
template <typename Comm>
class CommPortAdapter : public EnginePort
{
public:
    explicit CommPortAdapter(Comm &comm) : comm_(comm) {}
    void WriteData(const QByteArray &frame) override { comm_.WriteData(frame.constData(), size_t(frame.size())); }
    int DataBits() const override { return comm_.DataBits(); }
    bool CarriesModbusTcp() const override { return comm_.CarriesModbusTcp(); }
    bool IsNetwork() const override { return comm_.IsNetwork(); }
    std::chrono::microseconds ReceivedAt() const override { return std::chrono::microseconds(comm_.ReceivedAtUs()); }

private:
    Comm &comm_;
};

// The communication log: one line per request, replies appended to the last line.
class EngineLog
{
public:
    virtual ~EngineLog() = default;
    virtual void AppendSendLine(const QString &line) = 0;
    virtual void AppendToLastLine(const QString &suffix, bool red) = 0;
    virtual void Clear() = 0;
};

// The seven indicator lamps of the status group.
enum class Lamp { Run, Stop, Fwd, Rev, Jog, Fault, Com };
enum class LampColour { White, Lime, Olive, Red };

inline QColor LampColourRgb(LampColour colour)
{
    switch (colour) {
    case LampColour::Lime: return QColor(0, 255, 0);
    case LampColour::Olive: return QColor(128, 128, 0);
    case LampColour::Red: return QColor(255, 0, 0);
    case LampColour::White: break;
    }
    return QColor(255, 255, 255);
}

class LampIndicators
{
public:
    virtual ~LampIndicators() = default;
    virtual void SetLampColour(Lamp lamp, LampColour colour) = 0;
    virtual LampColour LampColourOf(Lamp lamp) const = 0;
};

// Texts the engine shows: the status bar panels 1 to 3 (counters) and the hint line of the
// parameter modify dialog.
class EngineView
{
public:
    virtual ~EngineView() = default;
    virtual void SetStatusPanelText(int panel, const QString &text) = 0;
    virtual void SetInputboxHint(const QString &text) = 0;
};

// Controls the engine reads at the moment it ticks, sends or dispatches.
class EngineContext
{
public:
    static constexpr int UserDefinePage = 2;

    virtual ~EngineContext() = default;
    virtual QString MachineIdText() const = 0;       // slave address box of the first page
    virtual int CurrentPageIndex() const = 0;        // shown page of the main window
    virtual bool AddChecksumChecked() const = 0;     // "Add checksum into command"
    virtual bool ErrorCheckChecked() const = 0;      // stop the sequence on "Error Occur"
    virtual bool TimeoutCheckChecked() const = 0;    // stop the sequence on "Time Out"
    virtual bool DriveSeriesSelected() const = 0;    // one of the two drive series chosen
    virtual bool SeriesTypeChecked() const = 0;      // period scan over a range
    virtual bool ArbitraryTypeChecked() const = 0;   // period scan over a list
    virtual int ParameterRecordCount() const = 0;    // rows of the parameter table shown
};

// A one-shot wake-up finer than the send timer's tick, for fast polling. The engine asks to
// be woken at a moment of Now()'s clock (a new moment replaces the one waiting) and is then
// woken through ModbusEngine::Wake().
class EngineWakeup
{
public:
    virtual ~EngineWakeup() = default;
    virtual std::chrono::microseconds Now() const = 0;
    virtual void WakeAt(std::chrono::microseconds moment) = 0;
};

// The engine's own traffic, for a capture of it: each frame as it is written and each read
// as it arrives, at the engine's clock. The line goes with each frame written, since a
// search for drives changes it from one request to the next.
struct TrafficLine
{
    ModbusFraming::Framing framing = ModbusFraming::Framing::Rtu;
    int characterUs = 0;
    int interFrameGapUs = 0;
    bool network = false;

    bool operator==(const TrafficLine &) const = default;
};

class EngineTraffic
{
public:
    virtual ~EngineTraffic() = default;
    virtual void FrameWritten(QByteArrayView wire, const TrafficLine &line, std::chrono::microseconds at) = 0;
    virtual void BytesReceived(QByteArrayView bytes, std::chrono::microseconds at) = 0;
};
