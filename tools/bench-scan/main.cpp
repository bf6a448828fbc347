// kv-bench-scan: the main window scans simulated drives over a pseudo-terminal and
// reports how many status polls a second went out against the most the send timer's
// tick rule allows, and the CPU time the user-interface thread used.
//
//   kv-bench-scan [--seconds 60] [--baud-index 3] [--period 100] [--timeout 100] [--slaves 10]
//
// The simulated line delays each reply by the time request and reply take at the baud
// rate. Exit status 1 when the rate falls short of the bound by more than 3 % or a poll
// went unanswered.
#include "bench-support/BenchSupport.h"
#include "bench-support/BenchWindow.h"
#include "modbus/SlaveAddress.h"
#include "serial/LineChoices.h"
#include "app/window/Application.h"
#include "dbf/DbfQuery.h"
#include "app/window/MainWindow.h"
#include "ui/window/UiSeam.h"
#include "drive/window/DrivePage.h"
#include "serial/window/ProtocolSet.h"

#include "SimDriveLine.h"
#include "SimParameterTable.h"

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
    QTextStream(stderr) << "kv-bench-scan: " << message << Qt::endl;
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    KvApplication app(argc, argv);

    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption secondsOption("seconds", "Length of the scan (default 60).", "s", "60");
    const QCommandLineOption baudOption("baud-index", "Baud rate item: 0 = 1200 ... 3 = 9600 ... 7 = 115200 (default 3).",
                                        "index", "3");
    const QCommandLineOption periodOption("period", "Scan period in ms (default 100).", "ms", "100");
    const QCommandLineOption timeoutOption("timeout", "Reply time-out in ms (default 100).", "ms", "100");
    const QCommandLineOption slavesOption("slaves", "Scan slaves 1 to this (default 10).", "n", "10");
    parser.addOptions({secondsOption, baudOption, periodOption, timeoutOption, slavesOption});
    parser.process(app);
    const int seconds = parser.value(secondsOption).toInt();
    const int baudIndex = parser.value(baudOption).toInt();
    const int periodMs = parser.value(periodOption).toInt();
    const int timeoutMs = parser.value(timeoutOption).toInt();
    const int slaves = parser.value(slavesOption).toInt();
    const int tickMs = TickMsForBaudIndex(baudIndex);
    if (baudIndex < 0 || baudIndex >= LineChoices::BaudRates.size() || seconds <= 0 || periodMs < 100
        || timeoutMs <= 0 || slaves < 1
        || slaves > HighestSlaveAddress)
        return Fail("an option is out of its range; see --help");
    const int baud = LineChoices::BaudRates[baudIndex].toInt();
    // Message boxes are answered and recorded instead of waiting for a user.
    ScriptedUiSeam *messages = ScriptedUiSeam::Install();

    Bench::WindowOnSimulatedLine run(Bench::ShippedDrives(slaves), Bench::PacedLine(baud));
    if (const QString error = run.Start(baudIndex, timeoutMs); !error.isEmpty())
        return Fail(error);
    TForm1 &form = run.form();
    run.SetScan(slaves, periodMs);
    simdrive::SimDriveLine &line = run.line;
    DrivePage *page = form.TabSheet1;

    // The tick of a poll, the tick its window is examined, then the next free tick; or
    // the scan period when it is longer.
    const int examinedAt = timeoutMs / tickMs + 2;
    const int ticksPerPoll = std::max(examinedAt + 1, (periodMs + tickMs - 1) / tickMs);
    const double bound = 1000.0 / (ticksPerPoll * tickMs);

    const int sentBefore = form.engineState.totalCount;
    const double uiCpuBefore = Bench::CpuSeconds(RUSAGE_THREAD);
    const double processCpuBefore = Bench::CpuSeconds(RUSAGE_SELF);
    QElapsedTimer clock;
    clock.start();
    page->UPeriodScan->click();
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    page->UPeriodScan->click();
    const double wall = clock.nsecsElapsed() / 1e9;
    const double uiCpu = Bench::CpuSeconds(RUSAGE_THREAD) - uiCpuBefore;
    const double processCpu = Bench::CpuSeconds(RUSAGE_SELF) - processCpuBefore;
    const int polls = form.engineState.totalCount - sentBefore;
    const int timeouts = form.engineState.timeoutCount;
    const int errors = form.engineState.errorCount;

    const double rate = polls / wall;
    const double share = rate / bound;
    std::printf("Scan of slaves 1-%d, %d baud (tick %d ms), period %d ms, reply time-out %d ms, %.1f s\n", slaves,
                baud, tickMs, periodMs, timeoutMs, wall);
    std::printf("  polls                %d (%.3f a second)\n", polls, rate);
    std::printf("  bound of the ticks   %.3f a second (%d ticks a poll)\n", bound, ticksPerPoll);
    std::printf("  rate / bound         %.1f %%\n", share * 100);
    std::printf("  time-outs, errors    %d, %d\n", timeouts, errors);
    std::printf("  drives answered      %d requests\n", line.requestsHandled());
    std::printf("  UI thread CPU        %.2f s (%.2f %% of one core)\n", uiCpu, 100 * uiCpu / wall);
    std::printf("  process CPU          %.2f s (%.2f %% of one core, with the simulated line)\n", processCpu,
                100 * processCpu / wall);
    for (const QString &text : messages->texts())
        std::printf("  message shown        %s\n", qPrintable(text));
    const bool ok = std::abs(1 - share) <= 0.03 && timeouts == 0 && errors == 0;
    std::printf("%s\n", ok ? "within 3 % of the bound" : "NOT within 3 % of the bound, or polls went unanswered");
    return ok ? 0 : 1;
}
