// kv-bench-find: the drive search against the simulated drive set to RTU 19200 8E1, paced
// at that rate, on a port set up as shipped (ASCII 9600 7N1). Three runs:
//   - first find, drive at address 1, every baud rate and framing, addresses 1-247;
//   - first find, drive at address 17, every baud rate and framing, addresses 1-20;
//   - all 247 addresses at the drive's own line, drive at address 17.
// Each beside the line's limit (every probe's request and reply at its baud rate, or its
// wait when nothing answers, and the gap after it) and beside a plain search that waits the
// shipped reply time-out of 500 ms at every probe.
//
//   kv-bench-find

#include "bench-support/BenchSupport.h"
#include "SimDriveLine.h"
#include "SimParameterTable.h"

#include "drive/DriveFinder.h"
#include "serial/Comm.h"
#include "serial/PortSetup.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTextStream>

using namespace simdrive;

namespace {

constexpr int ShippedTimeoutMs = 500;
const SearchLine DriveLine{true, 19200, 2, 0};
const SearchLine ShippedLine{false, 9600, 0, 0};

struct Run
{
    QString name;
    qint64 tookMs = 0;
    qint64 limitMs = 0;
    qint64 plainMs = 0;
    int probes = 0;
    QString found;
};

Run Measure(const QString &name, int driveAddress, SearchChoices choices)
{
    SimDriveLine::Options options;
    options.mode = LineMode::Rtu;
    options.baud = DriveLine.baud;
    options.bitsPerCharacter = 11;
    options.settings.baud = DriveLine.baud;
    options.settings.parity = 'E';
    options.settings.stopBits = 1;
    SimDriveLine line(SimDriveBus({driveAddress}, loadParameterTable(QStringLiteral(KV_SEED_DATA_DIR), 0)), options);
    Run run;
    run.name = name;
    QString error;
    if (!line.startOnPseudoTerminal(&error)) {
        run.found = QStringLiteral("cannot start the simulated drive: ") + error;
        return run;
    }
    TComm comm;
    PreparePort(comm);
    ApplyPortSetup(comm, {line.ttyPath(), ShippedLine.rtu, uint32_t(ShippedLine.baud), 0, 0});
    comm.OpenPort();
    if (!comm.PortOpen()) {
        run.found = QStringLiteral("the port did not open: ") + comm.PortOpenErrorReason();
        return run;
    }
    DriveFinder finder(comm);
    QEventLoop loop;
    finder.Finished = [&loop] { loop.quit(); };
    choices.shipped = ShippedLine;
    QElapsedTimer clock;
    clock.start();
    if (!finder.Start(choices, &error)) {
        run.found = error;
        return run;
    }
    loop.exec();
    run.tookMs = clock.elapsed();
    run.probes = finder.ProbesDone();
    const QList<SearchProbe> probes = DriveSearch::ProbeOrder(choices);
    qint64 limitUs = 0;
    for (int i = 0; i < run.probes; ++i) {
        const bool answered = probes[i].address == driveAddress && probes[i].line == DriveLine;
        limitUs += DriveSearch::ProbeLimitUs(probes[i].line, answered);
    }
    run.limitMs = limitUs / 1000;
    run.plainMs = qint64(run.probes) * ShippedTimeoutMs;
    for (const SearchFind &find : finder.Finds())
        if (!find.hint)
            run.found += QStringLiteral("%1 at %2; ").arg(find.address).arg(find.line.Text());
    if (run.found.isEmpty())
        run.found = QStringLiteral("nothing");
    return run;
}

SearchChoices Everywhere(const QString &addresses)
{
    SearchChoices choices;
    choices.bauds = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    choices.framings = {false, true};
    QString error;
    choices.addresses = DriveSearch::ParseAddresses(addresses, &error);
    return choices;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QList<Run> runs;
    runs << Measure(QStringLiteral("first find, address 1, all lines, 1-247"), 1, Everywhere(QStringLiteral("1-247")));
    runs << Measure(QStringLiteral("first find, address 17, all lines, 1-20"), 17, Everywhere(QStringLiteral("1-20")));
    SearchChoices oneLine = Everywhere(QStringLiteral("1-247"));
    oneLine.lines = {DriveLine};
    oneLine.stopAtFirst = false;
    runs << Measure(QStringLiteral("search all, RTU 19200 8E1, 1-247"), 17, oneLine);

    out << "Drive at " << DriveLine.Text() << ", paced; port set up as " << ShippedLine.Text()
        << "; probe margin " << DriveSearch::SlowDriveMarginMs << " ms\n";
    out << QStringLiteral("%1 %2 %3 %4 %5 %6  %7\n")
               .arg(QStringLiteral("run"), -42)
               .arg(QStringLiteral("probes"), 7)
               .arg(QStringLiteral("took ms"), 9)
               .arg(QStringLiteral("limit ms"), 9)
               .arg(QStringLiteral("x limit"), 8)
               .arg(QStringLiteral("500 ms ea"), 10)
               .arg(QStringLiteral("found"));
    bool ok = true;
    for (const Run &run : runs) {
        const double ratio = run.limitMs > 0 ? double(run.tookMs) / double(run.limitMs) : 0;
        ok = ok && ratio > 0 && ratio <= 1.25;
        out << QStringLiteral("%1 %2 %3 %4 %5 %6  %7\n")
                   .arg(run.name, -42)
                   .arg(run.probes, 7)
                   .arg(run.tookMs, 9)
                   .arg(run.limitMs, 9)
                   .arg(ratio, 8, 'f', 3)
                   .arg(run.plainMs, 10)
                   .arg(run.found);
    }
    const bool firstFast = runs[0].tookMs < 10000 && runs[0].found.startsWith(QStringLiteral("1 at RTU 19200 8E1"));
    out << "Targets: within 1.25 x the line's limit: " << (ok ? "met" : "NOT met")
        << "; address 1 at an unknown line found in under 10 s: " << (firstFast ? "met" : "NOT met") << "\n";
    out << "CPU " << QString::number(Bench::CpuSeconds(RUSAGE_SELF), 'f', 2) << " s\n";
    return ok && firstFast ? 0 : 1;
}
