// Engine throughput benchmark: the Modbus engine on a real serial component over a
// pseudo-terminal, against the simulated drive answering with the line time of the
// chosen baud rate. One status read goes out whenever the line is free, as a period
// scan with the shortest period does; the figure is compared with the bound of the
// tick rule: a request sent at tick 0 is examined at tick floor(T / tick) + 2 and the
// next one leaves at the tick after, so one transaction takes floor(T / tick) + 3 ticks.
//
//   kv-bench-engine [seconds per run, default 10]
#include "bench-support/BenchSupport.h"
#include "bench-support/BenchWindow.h"
#include "SimDriveLine.h"
#include "modbus/ModbusEngine.h"
#include "serial/Comm.h"
#include "serial/window/ProtocolSet.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <sys/resource.h>

using namespace simdrive;

namespace {
struct SilentLog : EngineLog
{
    void AppendSendLine(const QString &) override {}
    void AppendToLastLine(const QString &, bool red) override { failures += red; }
    void Clear() override {}
    int failures = 0;
};

struct NoLamps : LampIndicators
{
    void SetLampColour(Lamp, LampColour) override {}
    LampColour LampColourOf(Lamp) const override { return LampColour::White; }
};

struct NoView : EngineView
{
    void SetStatusPanelText(int, const QString &) override {}
    void SetInputboxHint(const QString &) override {}
};

struct ScanContext : EngineContext
{
    QString MachineIdText() const override { return QStringLiteral("1"); }
    int CurrentPageIndex() const override { return 0; }
    bool AddChecksumChecked() const override { return true; }
    bool ErrorCheckChecked() const override { return false; }
    bool TimeoutCheckChecked() const override { return false; }
    bool DriveSeriesSelected() const override { return true; }
    bool SeriesTypeChecked() const override { return true; }
    bool ArbitraryTypeChecked() const override { return false; }
    int ParameterRecordCount() const override { return 0; }
};


void run(QCoreApplication &app, LineMode mode, int baudIndex, int replyTimeoutMs, int seconds)
{
    static const int bauds[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    SimDriveLine::Options options;
    options.mode = mode;
    options.baud = bauds[baudIndex];
    SimDriveLine line(Bench::ShippedDrives(1), options);
    QString error;
    if (!line.startOnPseudoTerminal(&error)) {
        std::fprintf(stderr, "simulated drive: %s\n", qPrintable(error));
        return;
    }

    TComm comm;
    comm.setCommName(line.ttyPath());
    comm.setByteSize(mode == LineMode::Ascii ? TByteSize::_7 : TByteSize::_8);
    comm.setBaudRate(uint32_t(bauds[baudIndex]));
    comm.OpenPort();

    EngineState state;
    state.tickMs = TickMsForBaudIndex(baudIndex);
    state.replyTimeoutMs = replyTimeoutMs;
    CommPortAdapter<TComm> port(comm);
    SilentLog log;
    NoLamps lamps;
    NoView view;
    ScanContext context;
    ModbusEngine engine(state, port, log, lamps, view, context);
    comm.OnReceiveData = [&engine](TComm *, const uint8_t *bytes, uint16_t length) {
        engine.Comm1ReceiveData(bytes, length);
    };
    state.periodScanRunning = true;
    state.scanPeriodMs = 0;
    engine.hooks.SeriesScanStep = [&engine] { engine.SendRequest(QStringLiteral("010310000006")); };

    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(state.tickMs);
    QObject::connect(&tick, &QTimer::timeout, [&engine] { engine.UpcSendTimer(); });
    const double cpuBefore = Bench::CpuSeconds(RUSAGE_SELF);
    QElapsedTimer wall;
    wall.start();
    tick.start();
    QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    app.exec();
    tick.stop();
    const double elapsed = double(wall.elapsed()) / 1000.0;
    const double cpu = Bench::CpuSeconds(RUSAGE_SELF) - cpuBefore;
    comm.ClosePort();

    const int completed = state.totalCount - (state.awaitingReply ? 1 : 0);
    const double rate = completed / elapsed;
    const int ticksPerTransaction = replyTimeoutMs / state.tickMs + 3;
    const double bound = 1000.0 / (ticksPerTransaction * state.tickMs);
    std::printf("%-5s %6d baud, tick %3d ms, time-out %4d ms: %6.3f transactions/s, bound %6.3f (%5.1f%%), "
                "%d good, %d failed, CPU %.2f%% of one core\n",
                mode == LineMode::Ascii ? "ASCII" : "RTU", bauds[baudIndex], state.tickMs, replyTimeoutMs, rate,
                bound, 100.0 * rate / bound, completed - state.errorCount - state.timeoutCount,
                state.errorCount + state.timeoutCount, 100.0 * cpu / elapsed);
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? atoi(argv[1]) : 10;
    for (LineMode mode : {LineMode::Ascii, LineMode::Rtu}) {
        run(app, mode, 3, 100, seconds);  // 9600 baud
        run(app, mode, 7, 100, seconds);  // 115200 baud
    }
    return 0;
}
