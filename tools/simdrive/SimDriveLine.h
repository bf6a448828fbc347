#pragma once

#include "SharedBus.h"
#include "SimFraming.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace simdrive {

// Serves a bus of simulated drives on a serial line of its own thread: a new
// pseudo-terminal (the master side is served, the slave side is the "serial port"
// a Modbus master opens) or an existing tty device. The thread blocks in poll();
// it never spins.
//
//     SimDriveLine line(SimDriveBus({1, 2}, parameters), {.mode = LineMode::Rtu});
//     line.startOnPseudoTerminal();
//     open(line.ttyPath()) ...
//     line.withDrive(1, [](SimDrive &d) { d.injectFault(StatusOvercurrent); });
class SimDriveLine
{
public:
    struct Options
    {
        LineMode mode = LineMode::Ascii;
        // Above 0: the line runs at this baud rate. A request is taken as whole once its
        // characters would have come in at this rate, and the reply's characters go out
        // one by one at it, so that timing measured over a pseudo-terminal is that of a
        // real line.
        int baud = 0;
        // Bits of one character on the paced line: 10, or 11 for 8 data bits with parity
        // or with two stop bits.
        int bitsPerCharacter = 10;
        // Time the drive takes to start answering once a request is whole.
        std::chrono::microseconds turnaround{0};
        // Drives ramp by the wall clock. Tests that want exact values switch this off
        // and move time themselves with SimDrive::advance().
        bool realTime = true;
        // Fault modes, to try a master against a misbehaving drive. Requests that get a
        // reply are counted from 1; each mode hits every N-th of them (`...Every`, 1: all).
        // `late`: the reply goes out this much after the turnaround. `twice`: a second copy
        // of the reply follows the first this long after it. `dropEvery` above 0: every
        // N-th reply is never sent.
        std::chrono::microseconds late{0};
        int lateEvery = 1;
        std::chrono::microseconds twice{-1};
        int twiceEvery = 1;
        int dropEvery = 0;
        // The drive's own line settings, as set on a drive; each one not given takes what the
        // master set. On a pseudo-terminal the drive reads the master's settings (both ends
        // share them) at each request: at another baud rate it hears nothing and stays
        // silent; at its own baud rate with other settings it answers, and its reply reaches
        // the master garbled, as a receiver with the master's settings makes it out.
        // A pseudo-terminal keeps the master's baud rate, stop bits and odd parity, but
        // always reports 8 data bits and no parity: the framing is told by the request
        // itself, and a master at no parity looks like one at the drive's even parity.
        struct DriveSettings
        {
            std::optional<int> baud;
            std::optional<char> parity; // N, O, E
            std::optional<int> stopBits;
        };
        DriveSettings settings;
        // Called on the line's thread with one line of text per frame received or sent.
        std::function<void(const QString &)> trace;
    };

    SimDriveLine(SimDriveBus bus, Options options);
    ~SimDriveLine();
    SimDriveLine(const SimDriveLine &) = delete;
    SimDriveLine &operator=(const SimDriveLine &) = delete;

    // Opens a new pseudo-terminal and serves it; ttyPath() names the end to open.
    bool startOnPseudoTerminal(QString *error = nullptr);
    // Serves a tty device such as a USB adapter or one end of a socat pair, set to
    // raw mode at the options' baud rate (9600 when none), 7E1 for ASCII, 8N1 for RTU.
    // A pseudo-terminal has no 7-bit framing (some kernels refuse it outright): ASCII is
    // served on 8 data bits there, and notice() says so.
    bool startOnDevice(const QString &path, QString *error = nullptr);
    // What the user should know about how the line was set up; empty when it is as asked.
    QString notice() const { return m_notice; }
    void stop();

    bool isRunning() const { return m_thread.joinable(); }
    QString ttyPath() const { return m_ttyPath; }
    LineMode mode() const { return m_options.mode; }

    // Requests answered (broadcasts included) and frames thrown away for a bad checksum.
    int requestsHandled() const { return m_requestsHandled.load(); }
    int framesRejected() const { return m_framesRejected.load(); }
    // Requests answered and the characters their requests and replies take on the line.
    int repliesSent() const { return m_repliesSent.load(); }
    qint64 charactersOfAnsweredRequests() const { return m_answeredCharacters.load(); }

    // Runs f on the bus (or one drive) while the line's thread is held off it.
    template <typename F>
    decltype(auto) withBus(F &&f) { return m_bus.withBus(std::forward<F>(f)); }
    template <typename F>
    decltype(auto) withDrive(int address, F &&f) { return m_bus.withDrive(address, std::forward<F>(f)); }

private:
    using Clock = std::chrono::steady_clock;

    bool startServing(int fd, QString *error);
    void serve();
    void answer(const QByteArray &request);
    // Empty when the master's line is the drive's; else why not, and whether it is heard at all.
    QString lineMismatch(bool *heard, int *masterStopBits, char *masterParity) const;
    bool waitForStop(std::chrono::microseconds duration);
    bool waitForStopUntil(Clock::time_point until);
    std::chrono::microseconds characterTime(int characters) const;
    std::chrono::microseconds requestTime(int characters) const;
    bool writePaced(const QByteArray &bytes);
    bool writeAll(const QByteArray &bytes);
    void trace(const char *direction, const QByteArray &wireBytes, const QString &note = {});

    SharedBus m_bus;
    Options m_options;

    int m_fd = -1;
    int m_ptySlaveFd = -1; // kept open so the master side never sees a hang-up
    int m_stopFd = -1;
    QString m_ttyPath;
    QString m_notice;
    std::thread m_thread;
    std::atomic<int> m_requestsHandled{0};
    std::atomic<int> m_framesRejected{0};
    std::atomic<int> m_repliesSent{0};
    std::atomic<qint64> m_answeredCharacters{0};
    int m_replyNumber = 0;
};

} // namespace simdrive
