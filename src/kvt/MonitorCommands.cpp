/*
 * Runs the bus monitor, which either replays a pcap capture given with --read or listens on a
 * serial line without sending, and prints the frames it hears. Both paths feed bytes to a
 * BusMonitor::Listener, which cuts them into frames using the character and inter-frame gap times
 * worked out from the line settings. FrameOutput is the listener's onFrame callback: it stamps
 * each frame with wall-clock time, copies it to the optional --capture file, and prints it as text
 * or JSON if the filter accepts it. When the work ends, the listener's frame count and figures go
 * to stderr, so stdout holds only frames.
 */
#include "kvt/Commands.h"

#include "datafolder/DataFolder.h"
#include "kvt/CommandContext.h"
#include "modbus/LineTiming.h"
#include "monitor/FrameMeaning.h"
#include "monitor/PcapCapture.h"
#include "serial/ListenPort.h"
#include "serial/PortName.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonDocument>

namespace {

using BusMonitor::Frame;

// RTU lines are opened with 8 data bits and ASCII lines with 7; a parity letter other than 'O' or
// 'E' means no parity, and parity checking is on only when there is parity. A stop-bit count other
// than 2 gives one stop bit.
TDeviceSettings ListeningSettings(const LineSettings &line)
{
    TDeviceSettings settings;
    settings.BaudRate = uint32_t(line.baud);
    settings.ByteSize = line.rtu ? TByteSize::_8 : TByteSize::_7;
    settings.Parity = line.parity == 'O' ? TParity::Odd : line.parity == 'E' ? TParity::Even : TParity::None;
    settings.ParityCheck = settings.Parity != TParity::None;
    settings.StopBits = line.stopBits == 2 ? TStopBits::_2 : TStopBits::_1;
    return settings;
}

int BitsPerCharacter(const LineSettings &line)
{
    // The parity argument is true for any letter other than 'N', so 'O' and 'E' each add one bit
    // to the character.
    return LineTiming::BitsPerCharacter(line.rtu ? 8 : 7, line.parity != 'N', line.stopBits);
}

BusMonitor::Filter FilterOf(const KvtArguments &args)
{
    BusMonitor::Filter filter;
    // An empty --slave leaves the filter's slave unset; otherwise the number must lie in
    // 0..HighestSlaveAddress.
    if (!args.slave.isEmpty())
        filter.slave = ParseNumber(args.slave, 0, HighestSlaveAddress, QStringLiteral("--slave"));
    if (!args.function.isEmpty()) {
        bool ok = false;
        // The code is read as hex, so "10" means function 16; "80" (128) is rejected because it is
        // above 0x7F.
        const int function = args.function.toInt(&ok, 16);
        if (!ok || function < 0 || function > 0x7F)
            throw KvtError(ExitBadInput, QStringLiteral("--function takes a function code as hex digits, 03 or 06."));
        filter.function = function;
    }
    filter.failuresOnly = args.failures;
    return filter;
}

// Writes each frame the filter lets through, and every frame to the capture.
struct FrameOutput
{
    const CommandContext &context;
    BusMonitor::Filter filter;
    FrameMeaning::Drive drive;
    BusMonitor::Framing framing;
    PcapCapture::Writer *capture = nullptr;
    // Turns a frame's start time in microseconds into wall-clock microseconds; a replay passes the
    // capture's own time through, while live listening adds the wall-clock time at which listening
    // started.
    std::function<qint64(qint64)> wallOf;

    void operator()(const Frame &frame) const
    {
        const qint64 wallUs = wallOf(frame.startUs);
        // Each frame is in the file as soon as it is heard, for programs that follow it.
        if (capture) {
            capture->Write(frame, wallUs);
            capture->Flush();
        }
        // The filter applies only to what is printed; the capture was written above whether or not
        // the frame is accepted.
        if (!filter.Accepts(frame))
            return;
        // JSON output is one compact object per line, so a reader can parse each frame as it
        // arrives.
        if (context.setup().format == OutputFormat::Json)
            WriteOut(QString::fromUtf8(QJsonDocument(FrameMeaning::JsonOf(frame, wallUs, drive, framing)).toJson(QJsonDocument::Compact)) + u'\n');
        else
            WriteOut(FrameMeaning::TextLine(frame, wallUs, drive, framing) + u'\n');
    }
};

void WriteFigures(const BusMonitor::Listener &listener)
{
    WriteErr(QStringLiteral("%1 frames heard\n").arg(listener.FramesHeard()));
    WriteErr(FrameMeaning::FigureLines(listener.Figures()).join(u'\n') + u'\n');
}

} // namespace

int RunMonitor(CommandContext &context)
{
    const KvtArguments &args = context.args();
    const Setup &setup = context.setup();
    const LineSettings &line = setup.line;
    // -1 means no time limit; otherwise --seconds must lie between 1 and one year.
    const int seconds = args.seconds.isEmpty() ? -1 : ParseNumber(args.seconds, 1, 86400 * 365, QStringLiteral("--seconds"));
    const int characterUs = LineTiming::CharacterUs(line.baud, BitsPerCharacter(line));
    const int gapUs = LineTiming::InterFrameGapUs(line.baud, BitsPerCharacter(line));

    FrameMeaning::Drive drive;
    // A negative series index is clamped to 0 before the parameter names are loaded.
    drive.seriesIndex = std::max(0, setup.seriesIndex);
    drive.separator = setup.separator;
    drive.names = FrameMeaning::LoadParameterNames(setup.dataFolder, drive.seriesIndex);

    // The capture writer is opened before either mode starts, so a replay can also write the
    // frames it hears to a new capture.
    PcapCapture::Writer capture;
    QString error;
    if (!args.capture.isEmpty() && !capture.Open(args.capture, &error))
        throw KvtError(ExitBadInput, QStringLiteral("Cannot write the capture: %1").arg(error));

    // --read takes precedence over the line: no port is opened, and the replay always uses RTU
    // framing whatever line.rtu says.
    if (!args.read.isEmpty()) {
        QList<PcapCapture::Packet> packets;
        if (!PcapCapture::Read(args.read, &packets, &error))
            throw KvtError(ExitBadInput, QStringLiteral("Cannot read the capture %1: %2").arg(args.read, error));
        BusMonitor::Listener listener(BusMonitor::Framing::Rtu, characterUs, gapUs);
        listener.onFrame = FrameOutput{context, FilterOf(args), drive, BusMonitor::Framing::Rtu,
                                       args.capture.isEmpty() ? nullptr : &capture, [](qint64 us) { return us; }};
        PcapCapture::Replay(packets, listener, characterUs, gapUs);
        WriteFigures(listener);
        return ExitOk;
    }

    // Network port names are refused because the monitor needs a serial line to listen on.
    if (ParsePortName(line.port).IsNetwork())
        throw KvtError(ExitBadInput, QStringLiteral("The monitor listens on a serial line only, not on %1.").arg(line.port));
    const QString path = DataFolder::resolvePortName(line.dataFolder, line.port);
    ListenPort port;
    if (!port.Open(path, ListeningSettings(line), &error))
        throw KvtError(ExitNoAnswer, QStringLiteral("Cannot listen on %1: %2").arg(PortDescription(line.port, line.dataFolder), error));
    const BusMonitor::Framing framing = line.rtu ? BusMonitor::Framing::Rtu : BusMonitor::Framing::Ascii;
    WriteErr(QStringLiteral("kvt: listening on %1, %2 %3, nothing is sent; Ctrl+C ends\n")
                 .arg(PortDescription(line.port, line.dataFolder), line.rtu ? QStringLiteral("RTU") : QStringLiteral("ASCII"))
                 .arg(line.baud));

    QElapsedTimer clock;
    clock.start();
    // Wall time is read once; each frame's wall time is this start plus the monotonic elapsed
    // time, so later changes to the system clock do not shift frame times.
    const qint64 wallStartUs = QDateTime::currentMSecsSinceEpoch() * 1000;
    // The fourth argument is at least one second in microseconds: a 300 ms reply timeout gives
    // 1,000,000, while 2500 ms gives 2,500,000.
    BusMonitor::Listener listener(framing, characterUs, gapUs, std::max(line.replyTimeoutMs, 1000) * 1000);
    listener.onFrame = FrameOutput{context, FilterOf(args), drive, framing, args.capture.isEmpty() ? nullptr : &capture,
                                   [wallStartUs](qint64 us) { return wallStartUs + us; }};
    // Waits no longer than the gap, so that a silent line ends a frame in time.
    const int waitMs = std::max(1, gapUs / 1000);
    int status = ExitOk;
    QByteArray bytes;
    // 1000LL keeps the limit from overflowing an int: one year is 31,536,000 s, which is about
    // 3.2e10 ms.
    while (!LineSession::Interrupted() && (seconds < 0 || clock.elapsed() < seconds * 1000LL)) {
        bytes.clear();
        const bool working = port.Read(bytes, waitMs, &error);
        // The time is taken after the read returns, so the fed bytes and the poll share the moment
        // the wait ended.
        const qint64 nowUs = clock.nsecsElapsed() / 1000;
        listener.Feed(bytes, nowUs);
        // Poll runs even when no bytes arrived, so the listener can close a frame once the line
        // has been quiet for the gap.
        listener.Poll(nowUs);
        // Bytes from a read that failed are still fed to the listener before the loop stops with
        // ExitNoAnswer.
        if (!working) {
            WriteErr(QStringLiteral("kvt: %1\n").arg(error));
            status = ExitNoAnswer;
            break;
        }
    }
    // Finish runs on every way out of the loop, including after a read error, before the figures
    // are written.
    listener.Finish();
    WriteFigures(listener);
    return status;
}
