#pragma once

#include "modbus/WindowlessEngineHost.h"
#include "modbus/EngineState.h"
#include "modbus/RequestCompletion.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

class ModbusEngine;
class PreciseWakeup;
class TComm;

// One setting of the line as the protocol dialog offers it: framing (ASCII in 7 data bits,
// RTU in 8), baud rate, parity and stop bits (items of LineChoices).
struct SearchLine
{
    bool rtu = false;
    int baud = 9600;
    int parityIndex = 0;
    int stopBitIndex = 0;

    bool operator==(const SearchLine &) const = default;
    QString ModeText() const;
    QString ParityText() const;
    QString StopBitText() const;
    // "RTU 19200 8E1"
    QString Text() const;
};

// What to try: every combination of the baud rates, framings and addresses, the line the
// protocol settings hold (`shipped`) first.
struct SearchChoices
{
    QList<int> bauds;
    QList<bool> framings; // false: ASCII, true: RTU
    QList<int> addresses;
    bool stopAtFirst = true;
    SearchLine shipped;
    // When not empty: exactly these lines, in this order, instead of the bauds and framings.
    QList<SearchLine> lines;
};

// One probe: a status read to `address` on `line`.
struct SearchProbe
{
    SearchLine line;
    int address = 1;
};

// A drive that answered, or a sign of one: `hint` set when what came at this setting was
// garbled, as from a drive at the same baud rate with other settings (one hint for each
// address and baud rate).
struct SearchFind
{
    int address = 0;
    SearchLine line;
    QString statusText;
    bool hint = false;

    bool operator==(const SearchFind &) const = default;
};

namespace DriveSearch {

// The time a slow drive may take to start its reply, on top of the request and the reply on
// the wire: drives of this kind answer a status read within a few milliseconds, slow ones
// and those behind RS-485 converters within about 20 ms, and a USB adapter may hold
// received bytes back for up to 16 ms before handing them on. 40 ms covers both and keeps
// a silent address cheap.
constexpr int SlowDriveMarginMs = 40;

// "1-10,17": addresses 1 to 247 in the order given, each once; empty with `error` set when
// the text is not such a list.
QList<int> ParseAddresses(const QString &text, QString *error);
// "9600,19200" or "ascii,rtu" items; empty with `error` set for an unknown one.
QList<int> ParseBauds(const QString &text, QString *error);
QList<bool> ParseFramings(const QString &text, QString *error);

// The order of the probes: most likely first. Lines: the shipped settings, then the baud
// rates 9600, 19200, 38400 and 115200, then the rest fastest first (each costs less to try
// than a slower one); within a baud rate the shipped framing first, and even parity (the
// usual default of Modbus lines), none, odd, with one stop bit before two. Address 1 is
// tried on every line before the other addresses, which follow line by line.
QList<SearchLine> LineOrder(const SearchChoices &choices);
QList<SearchProbe> ProbeOrder(const SearchChoices &choices);

// How long a probe waits for its reply: the request and the status reply on the wire at the
// line's speed, and the margin for a slow drive.
int ProbeWaitMs(const SearchLine &line);
// The least a probe can take: its request and the reply, or its wait when nothing answers,
// and the gap the line leaves before the next one, in microseconds.
qint64 ProbeLimitUs(const SearchLine &line, bool answered);

// "answers at 19200 baud, but not in this framing"
QString GarbledHint(const SearchLine &line);

} // namespace DriveSearch

// Searches a port for drives: each probe is a status read of 1000H through a request slot of
// an engine of its own, on the caller's open port, whose line settings it changes from probe
// to probe and puts back at the end. While it runs, what the port receives goes to this
// engine alone; whoever else uses the port must not send meanwhile (the window stops its
// send timer). Each probe's reply is taken as soon as it is whole; the next follows after the
// line's gap.
class DriveFinder : private WindowlessEngineHost, private RequestOwner
{
public:
    explicit DriveFinder(TComm &comm);
    ~DriveFinder() override;

    // Starts the search; false with `error` set when the port is not open.
    bool Start(const SearchChoices &choices, QString *error);
    // Stops after the probe on the line has ended.
    void Cancel();
    // Every probe written and every read received is also told to `traffic` (null: none).
    void UseTrafficObserver(EngineTraffic *traffic);
    bool Running() const { return running_; }
    bool Cancelled() const { return cancelled_; }

    const QList<SearchFind> &Finds() const { return finds_; }
    int ProbesDone() const { return done_; }
    int ProbesTotal() const { return int(probes_.size()); }
    // What the remaining probes take at most: each waits its full time.
    qint64 MsLeft() const;

    // A find or a hint was added.
    std::function<void(const SearchFind &find)> Found;
    // A probe ended.
    std::function<void()> Progress;
    // The search ended (done, stopped at the first drive, cancelled or the port lost).
    std::function<void()> Finished;
    // Each communication log line.
    using WindowlessEngineHost::onLogLine;
    // Why the search ended early, when the port went away.
    QString Problem() const { return problem_; }

private:
    void NextProbe();
    void SetLine(const SearchLine &line);
    void Finish();
    void AddFind(const SearchFind &find);
    bool HasFindAt(int address, int baud) const;

    void RequestEnded(const RequestCompletion &completion) override;
    QString MachineIdText() const override { return QString::number(address_); }

    TComm &comm_;
    EngineState state_;
    std::unique_ptr<EnginePort> port_;
    std::unique_ptr<ModbusEngine> engine_;
    std::unique_ptr<PreciseWakeup> wakeup_;
    QTimer tick_;
    QList<SearchProbe> probes_;
    int done_ = 0;
    int address_ = 1;
    qint64 bytesThisProbe_ = 0;
    bool stopAtFirst_ = true;
    bool running_ = false;
    bool cancelled_ = false;
    std::optional<SearchLine> lineSet_;
    SearchLine portLine_; // the port's settings before the search
    QList<SearchFind> finds_;
    QString problem_;
    std::function<void(TComm *, const uint8_t *, uint16_t)> savedReceive_;
};
