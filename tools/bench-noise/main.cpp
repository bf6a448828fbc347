// kv-bench-noise: the main window runs a period scan on a pseudo-terminal whose far end sends
// junk at the full rate of the line (random bytes, ":"-led runs of hex digits, stray CR LF and
// now and then a real reply), and reports the CPU the process used over the second half of the
// run (less the thread that plays the far end), its resident memory at the start of the second
// half and at the end, the longest time the user-interface thread did not process events, and
// the engine's counters.
//
//   kv-bench-noise [--seconds 120] [--rtu] [--rate 11520] [--timeout 100] [--period 100]
//
// Targets: under 10 % of one core, under 2 MB growth over the second half, no stall of the
// user-interface thread over 100 ms. Exit status 1 when one of them is missed.
#include "bench-support/BenchSupport.h"
#include "support/PtyPair.h"
#include "support/WaitUntil.h"
#include "support/WindowOnLine.h"
#include "app/window/Application.h"
#include "dbf/DbfQuery.h"
#include "app/window/MainWindow.h"
#include "ui/window/UiSeam.h"
#include "drive/window/DrivePage.h"
#include "modbus/FrameCodec.h"
#include "serial/Comm.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTextStream>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>
#include <thread>

namespace {


int Fail(const QString &message)
{
    QTextStream(stderr) << "kv-bench-noise: " << message << Qt::endl;
    return 2;
}

// The far end of the line: writes junk at a steady byte rate and throws away what the program
// sends. Runs on a thread of its own so the user-interface thread's stalls do not slow it; its
// CPU time is not the program's and is told apart.
class NoiseLine
{
public:
    NoiseLine(int master, int bytesPerSecond, bool rtu)
        : master_(master), bytesPerSecond_(bytesPerSecond)
    {
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        const QString reply = QStringLiteral("01030C00000000000000000000000003");
        realReply_ = rtu ? FrameCodec::RtuFrame(reply) : FrameCodec::AsciiFrame(reply);
    }
    ~NoiseLine() { Stop(); }

    void Start()
    {
        thread_ = std::thread([this] { Run(); });
    }
    void Stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    double CpuSeconds()
    {
        clockid_t clock{};
        timespec used{};
        if (pthread_getcpuclockid(thread_.native_handle(), &clock) != 0 || clock_gettime(clock, &used) != 0)
            return 0;
        return double(used.tv_sec) + double(used.tv_nsec) / 1e9;
    }
    long long BytesWritten() const { return written_; }
    long long BytesRefused() const { return refused_; }

private:
    void Run()
    {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point start = Clock::now();
        long long due = 0;
        QByteArray pending;
        char sink[4096];
        while (!stop_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            while (read(master_, sink, sizeof sink) > 0) {
            }
            const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            const long long target = static_cast<long long>(elapsed * bytesPerSecond_);
            while (pending.size() < target - due)
                pending += Junk();
            const qsizetype chunk = std::min<qsizetype>(pending.size(), target - due);
            if (chunk <= 0)
                continue;
            const ssize_t n = write(master_, pending.constData(), size_t(chunk));
            if (n < 0) {
                refused_ += chunk;  // the line's input queue is full: the program is not reading
                pending.remove(0, chunk);
            } else {
                written_ += n;
                refused_ += chunk - n;
                pending.remove(0, chunk);
            }
            due += chunk;
        }
    }

    QByteArray Junk()
    {
        std::uniform_int_distribution<int> kind(0, 99), length(1, 48), byte(0, 255), digit(0, 15);
        const int k = kind(random_);
        QByteArray piece;
        if (k < 2) {
            piece = realReply_;
        } else if (k < 10) {
            piece = "\r\n";
        } else if (k < 55) {
            piece += ':';
            for (int i = length(random_); i > 0; --i)
                piece += "0123456789ABCDEF"[digit(random_)];
            if (k < 35)
                piece += "\r\n";
        } else {
            for (int i = length(random_); i > 0; --i)
                piece += char(byte(random_));
        }
        return piece;
    }

    const int master_;
    const int bytesPerSecond_;
    QByteArray realReply_;
    std::mt19937 random_{20240611};
    std::atomic<bool> stop_{false};
    std::atomic<long long> written_{0};
    std::atomic<long long> refused_{0};
    std::thread thread_;
};

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    KvApplication app(argc, argv);

    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption secondsOption("seconds", "Length of the run (default 120).", "s", "120");
    const QCommandLineOption rtuOption("rtu", "RTU framing (default ASCII).");
    const QCommandLineOption rateOption("rate", "Junk bytes a second (default 11520, 115200 baud).", "n", "11520");
    const QCommandLineOption timeoutOption("timeout", "Reply time-out in ms (default 100).", "ms", "100");
    const QCommandLineOption periodOption("period", "Scan period in ms (default 100).", "ms", "100");
    parser.addOptions({secondsOption, rtuOption, rateOption, timeoutOption, periodOption});
    parser.process(app);
    const int seconds = parser.value(secondsOption).toInt();
    const bool rtu = parser.isSet(rtuOption);
    const int rate = parser.value(rateOption).toInt();
    const int timeoutMs = parser.value(timeoutOption).toInt();
    const int periodMs = parser.value(periodOption).toInt();
    if (seconds < 2 || rate <= 0 || timeoutMs <= 0 || periodMs < 100)
        return Fail("an option is out of its range; see --help");
    ScriptedUiSeam *messages = ScriptedUiSeam::Install();

    PtyPair pty;
    WindowOnLine window(pty.slavePath, rtu ? WindowOnLine::Framing::Rtu : WindowOnLine::Framing::Ascii, 7,
                        timeoutMs); // 115200 baud
    TForm1 &form = *window.form;
    form.show();
    if (!window.started || !form.Comm1->PortOpen())
        return Fail("the main window did not start with its port open");

    long long bytesReceived = 0, receiveCalls = 0;
    const TComm::TReceiveDataEvent deliver = form.Comm1->OnReceiveData;
    form.Comm1->OnReceiveData = [&](TComm *sender, const uint8_t *buffer, uint16_t length) {
        bytesReceived += length;
        ++receiveCalls;
        deliver(sender, buffer, length);
    };

    Bench::StallProbe stallProbe;
    const QElapsedTimer &clock = stallProbe.Clock();

    DrivePage *page = form.TabSheet1;
    page->SeriesStart->setText("1");
    page->SeriesStop->setText("1");
    page->ScanPeriod->setText(QString::number(periodMs));
    page->UPeriodScan->click();
    // The noise starts once the scan's first request is on the line, so the log has a
    // transaction for the junk to land on.
    kvtest::WaitUntil([&] { return form.engineState.totalCount > 0; }, 5000);
    NoiseLine line(pty.master, rate, rtu);
    line.Start();

    const int firstHalfMs = seconds * 500;
    Bench::RunFor(firstHalfMs);
    const double cpuMid = Bench::CpuSeconds(RUSAGE_SELF) - line.CpuSeconds();
    const double uiCpuMid = Bench::CpuSeconds(RUSAGE_THREAD);
    const double residentMid = Bench::ResidentMb();
    const qint64 wallMid = clock.nsecsElapsed();
    Bench::RunFor(seconds * 1000 - firstHalfMs);
    const double cpu = Bench::CpuSeconds(RUSAGE_SELF) - line.CpuSeconds() - cpuMid;
    const double uiCpu = Bench::CpuSeconds(RUSAGE_THREAD) - uiCpuMid;
    const double residentEnd = Bench::ResidentMb();
    const double wall = double(clock.nsecsElapsed() - wallMid) / 1e9;
    stallProbe.Stop();
    line.Stop();
    page->UPeriodScan->click();

    int longestLine = 0;
    for (int i = 0; i < form.commLog.LineCount(); ++i)
        longestLine = std::max<int>(longestLine, int(form.commLog.Line(i).size()));
    const double cpuShare = 100 * cpu / wall;
    const double growth = residentEnd - residentMid;
    const qint64 stall = stallProbe.LongestStallMs();
    double load[3] = {};
    getloadavg(load, 3);

    std::printf("Junk at %d bytes a second, %s framing, 115200 baud, reply time-out %d ms, scan period %d ms, %d s\n",
                rate, rtu ? "RTU" : "ASCII", timeoutMs, periodMs, seconds);
    std::printf("  process CPU, 2nd half   %.2f s of %.1f s = %.2f %% of one core (UI thread %.2f %%; the\n"
                "                          simulated far end of the line not counted)\n",
                cpu, wall, cpuShare, 100 * uiCpu / wall);
    std::printf("  resident memory         %.1f MB at the half, %.1f MB at the end (%+.2f MB)\n", residentMid,
                residentEnd, growth);
    std::printf("  longest UI stall        %lld ms (gap between %d ms timer ticks less the interval)\n",
                static_cast<long long>(stall), Bench::StallProbe::IntervalMs);
    std::printf("  junk written            %lld bytes (%lld refused by a full line)\n", line.BytesWritten(),
                line.BytesRefused());
    std::printf("  bytes received          %lld in %lld receive calls\n", bytesReceived, receiveCalls);
    std::printf("  requests, errors, time-outs  %d, %d, %d\n", form.engineState.totalCount,
                form.engineState.errorCount, form.engineState.timeoutCount);
    std::printf("  log                     %d lines, the longest %d characters\n", form.commLog.LineCount(),
                longestLine);
    std::printf("  load average            %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    for (const QString &text : messages->texts())
        std::printf("  message shown           %s\n", qPrintable(text));
    const bool ok = cpuShare < 10 && growth < 2 && stall <= 100;
    std::printf("%s\n", ok ? "within the targets (CPU < 10 %, growth < 2 MB, stall <= 100 ms)"
                           : "NOT within the targets (CPU < 10 %, growth < 2 MB, stall <= 100 ms)");
    return ok ? 0 : 1;
}
