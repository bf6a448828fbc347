// kv-bench-trend: the CPU time of the user-interface thread and the resident memory while
// the trend window shows a full history of a period scan of simulated drives.
//
//   kv-bench-trend [--seconds 30] [--slaves 10] [--minutes 10] [--all-values]
//                  [--baud-index 7] [--period 100] [--timeout 20]
//
// First the main window scans the drives over a pseudo-terminal without a trend, to
// measure the load of the scan alone. Then a history is filled with the given minutes of
// replies of every slave at the pace of that scan, on a simulated clock that runs ahead,
// so that a full history needs no waiting; its clock then follows the real one and the
// trend window shows it while the same scan goes on feeding it live. Exit status 1 when
// the user-interface thread used 5 % of a core or more with the trend, or the chart was
// drawn more than ten times a second.
#include "bench-support/BenchSupport.h"
#include "bench-support/BenchWindow.h"
#include "modbus/SlaveAddress.h"
#include "serial/LineChoices.h"
#include "app/window/Application.h"
#include "app/window/MainWindow.h"
#include "drive/window/DrivePage.h"
#include "drive/TrendHistory.h"
#include "drive/window/TrendWindow.h"
#include "modbus/ModbusEngine.h"
#include "serial/window/ProtocolSet.h"
#include "ui/window/UiSeam.h"

#include "SimDriveLine.h"
#include "SimParameterTable.h"

#include <QCheckBox>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <sys/resource.h>

#include <cmath>
#include <cstdio>

namespace {

int Fail(const QString &message)
{
    QTextStream(stderr) << "kv-bench-trend: " << message << Qt::endl;
    return 2;
}

void RunFor(int seconds)
{
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Load
{
    double wall = 0;
    double uiCpu = 0;
    int polls = 0;
};

template <typename F>
Load Measure(TForm1 &form, int seconds, F &&during)
{
    const int sentBefore = form.engineState.totalCount;
    const double uiCpuBefore = Bench::CpuSeconds(RUSAGE_THREAD);
    QElapsedTimer clock;
    clock.start();
    during();
    RunFor(seconds);
    Load load;
    load.wall = clock.nsecsElapsed() / 1e9;
    load.uiCpu = Bench::CpuSeconds(RUSAGE_THREAD) - uiCpuBefore;
    load.polls = form.engineState.totalCount - sentBefore;
    return load;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    KvApplication app(argc, argv);

    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption secondsOption("seconds", "Length of each measured run (default 30).", "s", "30");
    const QCommandLineOption slavesOption("slaves", "Scan slaves 1 to this (default 10).", "n", "10");
    const QCommandLineOption minutesOption("minutes", "Minutes of history shown (default 10).", "min", "10");
    const QCommandLineOption allValuesOption("all-values", "Show all five values of every slave, not only the frequency.");
    const QCommandLineOption baudOption("baud-index", "Baud rate item: 0 = 1200 ... 7 = 115200 (default 7).", "index",
                                        "7");
    const QCommandLineOption periodOption("period", "Scan period in ms (default 100, the fastest).", "ms", "100");
    const QCommandLineOption timeoutOption("timeout", "Reply time-out in ms (default 20).", "ms", "20");
    parser.addOptions({secondsOption, slavesOption, minutesOption, allValuesOption, baudOption, periodOption,
                       timeoutOption});
    parser.process(app);
    const int seconds = parser.value(secondsOption).toInt();
    const int slaves = parser.value(slavesOption).toInt();
    const int minutes = parser.value(minutesOption).toInt();
    const bool allValues = parser.isSet(allValuesOption);
    const int baudIndex = parser.value(baudOption).toInt();
    const int periodMs = parser.value(periodOption).toInt();
    const int timeoutMs = parser.value(timeoutOption).toInt();
    if (seconds <= 0 || slaves < 1 || slaves > HighestSlaveAddress || minutes < TrendHistory::MinSpanMinutes
        || minutes > TrendHistory::MaxSpanMinutes || baudIndex < 0 || baudIndex >= LineChoices::BaudRates.size()
        || periodMs < 100
        || timeoutMs <= 0)
        return Fail("an option is out of its range; see --help");
    ScriptedUiSeam *messages = ScriptedUiSeam::Install();

    Bench::WindowOnSimulatedLine run(Bench::ShippedDrives(slaves), Bench::PacedLine(LineChoices::BaudRates[baudIndex].toInt()));
    if (const QString error = run.Start(baudIndex, timeoutMs); !error.isEmpty())
        return Fail(error);
    TForm1 &form = run.form();
    run.SetScan(slaves, periodMs);
    DrivePage *page = form.TabSheet1;

    // The history the benchmark's trend shows: a simulated clock while it is filled, then
    // the real clock from where the filling ended.
    qint64 simulatedMs = 0;
    bool live = false;
    QElapsedTimer realClock;
    TrendHistory history([&] { return live ? simulatedMs + realClock.elapsed() : simulatedMs; });
    history.setSpanMinutes(minutes);
    page->UPeriodScan->click();
    if (!form.engineState.periodScanRunning)
        return Fail("the scan did not start: " + messages->texts().join(" | "));
    const Load scanOnly = Measure(form, seconds, [] {});
    const double residentScanOnly = Bench::ResidentMb();

    // Fill the span at the pace the scan just ran: slave after slave, one reply each poll.
    const double pollsPerSecond = scanOnly.polls / scanOnly.wall;
    const qint64 pollMs = std::max<qint64>(1, qint64(std::lround(1000.0 / pollsPerSecond)));
    StatusScan::StatusReading reading;
    for (qint64 t = 0, n = 0; t < qint64(minutes) * 60 * 1000; t += pollMs, ++n) {
        simulatedMs = t;
        reading.slave = int(n % slaves) + 1;
        reading.frequencyHz = 25 + 25 * std::sin(t / 20000.0 + reading.slave);
        reading.outputVoltageV = 7.6 * reading.frequencyHz;
        reading.outputCurrentA = 1 + reading.frequencyHz / 10;
        reading.speedRpm = int(reading.frequencyHz * 30);
        reading.dcVoltageV = 540;
        history.Add(reading);
    }
    realClock.start();
    live = true;
    const auto scanReply = form.engine->hooks.routeHandlers[ReplyRoute::StatusRead];
    form.engine->hooks.routeHandlers[ReplyRoute::StatusRead] = [&] {
        scanReply();
        if (const auto reading = StatusScan::DecodeStatusReply(form.engineState.replyBytes, QStringLiteral(".")))
            history.Add(*reading);
    };
    const size_t filled = history.samples().size();

    TrendWindow trend(history, &form);
    if (allValues)
        for (QCheckBox *box : trend.valueBoxes)
            box->setChecked(true);
    trend.show();
    const int redrawsBefore = trend.redrawCount();
    const Load withTrend = Measure(form, seconds, [] {});
    const int redraws = trend.redrawCount() - redrawsBefore;
    const double residentWithTrend = Bench::ResidentMb();
    page->UPeriodScan->click();

    const double scanShare = 100 * scanOnly.uiCpu / scanOnly.wall;
    const double trendShare = 100 * withTrend.uiCpu / withTrend.wall;
    const double redrawRate = redraws / withTrend.wall;
    int pointsShown = 0;
    for (int slave = 1; slave <= slaves; ++slave)
        for (int v = 0; v < TrendValueCount; ++v)
            pointsShown += trend.LinePoints(slave, TrendValue(v)).size();

    std::printf("Trend of slaves 1-%d, %d baud, scan period %d ms, reply time-out %d ms, %d min of history\n", slaves,
                LineChoices::BaudRates[baudIndex].toInt(), periodMs, timeoutMs, minutes);
    std::printf("  scan alone           %.1f s, %.2f polls a second, UI thread %.2f %% of one core\n", scanOnly.wall,
                pollsPerSecond, scanShare);
    std::printf("  history filled       %zu replies (%d min at one poll each %lld ms, simulated clock)\n", filled,
                minutes, (long long)pollMs);
    std::printf("  with the trend       %.1f s, %.2f polls a second, %d lines, %d points shown\n", withTrend.wall,
                withTrend.polls / withTrend.wall, trend.lineCount(), pointsShown);
    std::printf("  chart drawn          %d times (%.1f a second)\n", redraws, redrawRate);
    std::printf("  UI thread CPU        %.2f s (%.2f %% of one core; %.2f %% above the scan alone)\n",
                withTrend.uiCpu, trendShare, trendShare - scanShare);
    std::printf("  history kept         %zu replies, %.2f MB of samples\n", history.samples().size(),
                history.samples().size() * sizeof(TrendSample) / 1e6);
    std::printf("  resident memory      %.1f MB scanning, %.1f MB with the trend and its history\n",
                residentScanOnly, residentWithTrend);
    for (const QString &text : messages->texts())
        std::printf("  message shown        %s\n", qPrintable(text));
    const bool ok = trendShare < 5.0 && redrawRate <= 10.5;
    std::printf("%s\n", ok ? "under 5 % of a core, at most ten drawings a second"
                           : "NOT under 5 % of a core, or drawn more than ten times a second");
    return ok ? 0 : 1;
}
