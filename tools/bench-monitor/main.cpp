// kv-bench-monitor: the Bus Monitor window listens on a pseudo-terminal whose far end sends
// requests and replies back to back, with no silence between them, at the pace of a 115200
// baud line, and reports whether every frame was heard as sent (none lost, none merged), the
// CPU of the listening thread (the user-interface thread, which reads the port, splits and
// decodes the frames and fills the list; the line is played by a thread of its own), the
// resident memory at the start, the half and the end, and the longest time the
// user-interface thread did not process events.
//
//   kv-bench-monitor [--seconds 20] [--ascii]      (--seconds 600 for the long run)
//
// Targets: every frame heard whole, under 10 % of one core, under 2 MB growth over the
// second half, no stall of the user-interface thread over 100 ms. Exit status 1 when one
// of them is missed.
#include "bench-support/BenchSupport.h"
#include "app/window/Application.h"
#include "modbus/LineTiming.h"
#include "modbus/ModbusFraming.h"
#include "monitor/window/BusMonitorWindow.h"
#include "support/PtyPair.h"
#include "ui/window/UiSeam.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QListWidget>
#include <QPushButton>
#include <QTextStream>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

constexpr int Baud = 115200;

int Fail(const QString &message)
{
    QTextStream(stderr) << "kv-bench-monitor: " << message << Qt::endl;
    return 2;
}

// The line: a status request and its reply, a control write and its echo, for slaves 1 to 8
// in turn, each frame straight after the one before, paced to the line's character time.
class ConversationLine
{
public:
    ConversationLine(int master, ModbusFraming::Framing framing) : m_master(master), m_framing(framing) {}
    ~ConversationLine() { Stop(); }

    void Start()
    {
        m_thread = std::thread([this] { Run(); });
    }
    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    long long FramesSent() const { return m_frames; }
    double CpuSeconds() const { return m_cpu; }

private:
    void Run()
    {
        const int characterUs = LineTiming::CharacterUs(Baud, 10);
        auto due = std::chrono::steady_clock::now();
        for (int turn = 0; !m_stop; ++turn) {
            const char slave = char(1 + turn % 8);
            const QList<QByteArray> pdus = {
                QByteArray(1, slave) + QByteArray::fromHex("0310000006"),
                QByteArray(1, slave) + QByteArray::fromHex("030C1388017C02530400021C1901"),
                QByteArray(1, slave) + QByteArray::fromHex("0620000001"),
                QByteArray(1, slave) + QByteArray::fromHex("0620000001"),
            };
            for (const QByteArray &pdu : pdus) {
                const QByteArray wire = ModbusFraming::Encode(m_framing, pdu);
                for (qsizetype done = 0; done < wire.size();) {
                    const ssize_t n = write(m_master, wire.constData() + done, size_t(wire.size() - done));
                    if (n > 0)
                        done += n;
                    else
                        std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
                ++m_frames;
                due += std::chrono::microseconds(characterUs * wire.size());
                std::this_thread::sleep_until(due);
            }
        }
        m_cpu = Bench::CpuSeconds(RUSAGE_THREAD);
    }

    int m_master;
    ModbusFraming::Framing m_framing;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<long long> m_frames{0};
    std::atomic<double> m_cpu{0};
};

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    KvApplication app(argc, argv);

    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption secondsOption("seconds", "Length of the run (default 20).", "s", "20");
    const QCommandLineOption asciiOption("ascii", "ASCII framing (default RTU).");
    parser.addOptions({secondsOption, asciiOption});
    parser.process(app);
    const int seconds = parser.value(secondsOption).toInt();
    const bool ascii = parser.isSet(asciiOption);
    if (seconds < 2)
        return Fail("--seconds must be 2 or more");
    ScriptedUiSeam::Install();

    PtyPair pty;
    MonitoredLine line;
    line.devicePath = [&] { return pty.slavePath; };
    line.settings = [ascii] {
        TDeviceSettings settings;
        settings.BaudRate = Baud;
        settings.ByteSize = ascii ? TByteSize::_7 : TByteSize::_8;
        return settings;
    };
    line.takeLine = [] { return true; };
    line.giveLineBack = [] {};
    BusMonitorWindow window(line, FrameMeaning::Drive{});
    window.show();
    window.StartButton->click();
    if (!window.Listening())
        return Fail("the monitor did not start listening");

    Bench::StallProbe stallProbe;
    const QElapsedTimer &clock = stallProbe.Clock();

    ConversationLine conversation(pty.master, ascii ? ModbusFraming::Framing::Ascii : ModbusFraming::Framing::Rtu);
    const double residentStart = Bench::ResidentMb();
    const double listenerCpuStart = Bench::CpuSeconds(RUSAGE_THREAD);
    const double processCpuStart = Bench::CpuSeconds(RUSAGE_SELF);
    const qint64 wallStart = clock.nsecsElapsed();
    conversation.Start();
    const int firstHalfMs = seconds * 500;
    Bench::RunFor(firstHalfMs);
    const double residentMid = Bench::ResidentMb();
    Bench::RunFor(seconds * 1000 - firstHalfMs);
    // This thread is the listener: it alone reads the port and handles the frames.
    const double listenerCpu = Bench::CpuSeconds(RUSAGE_THREAD) - listenerCpuStart;
    const double processCpu = Bench::CpuSeconds(RUSAGE_SELF) - processCpuStart;
    const double wall = double(clock.nsecsElapsed() - wallStart) / 1e9;
    conversation.Stop();
    const double residentEnd = Bench::ResidentMb();
    stallProbe.Stop();
    Bench::RunFor(200); // the last frames reach the list
    window.StopButton->click();

    long long good = 0, bad = 0, noReply = 0;
    for (const auto &[slave, figures] : window.listener()->Figures()) {
        good += figures.requests + figures.replies;
        bad += figures.badFrames;
        noReply += figures.noReply;
    }
    const double cpuShare = 100 * listenerCpu / wall;
    const double growth = residentEnd - residentMid;
    const qint64 stall = stallProbe.LongestStallMs();
    double load[3] = {};
    getloadavg(load, 3);

    std::printf("Frames back to back at %d baud, %s framing, %d s\n", Baud, ascii ? "ASCII" : "RTU", seconds);
    std::printf("  frames sent             %lld\n", conversation.FramesSent());
    std::printf("  frames heard            %lld whole, %lld bad, %lld requests without reply\n", good, bad, noReply);
    std::printf("  listening thread CPU    %.2f s of %.1f s = %.2f %% of one core\n", listenerCpu, wall, cpuShare);
    std::printf("  whole process CPU       %.2f s (the line's own thread %.2f s)\n", processCpu, conversation.CpuSeconds());
    std::printf("  resident memory         %.1f MB at the start, %.1f MB at the half, %.1f MB at the end"
                " (%+.2f MB over the second half)\n", residentStart, residentMid, residentEnd, growth);
    std::printf("  longest UI stall        %lld ms\n", static_cast<long long>(stall));
    std::printf("  list                    %d rows (ring of %d)\n", window.FrameList->count(), BusMonitorWindow::RingFrames);
    std::printf("  load average            %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    const bool ok = good == conversation.FramesSent() && bad == 0 && noReply == 0 && cpuShare < 10 && growth < 2 && stall <= 100;
    std::printf("%s\n", ok ? "within the targets (all frames whole, CPU < 10 %, growth < 2 MB, stall <= 100 ms)"
                           : "NOT within the targets (all frames whole, CPU < 10 %, growth < 2 MB, stall <= 100 ms)");
    return ok ? 0 : 1;
}
