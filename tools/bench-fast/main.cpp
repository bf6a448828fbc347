// kv-bench-fast: read all of the shipped parameter table and a clone upload and download of
// 300 parameters, through the main window, over a pseudo-terminal to the simulated drive
// paced at the line rate, at 9600 and 115200 baud in ASCII and RTU: the tick rule against
// fast polling (end of frame), the line's limit, and in RTU mbpoll reading the same
// registers one run per register on the same line. In RTU fast read all runs once more with
// the minimum frame gap (3.5 characters), beside a libmodbus master reading the same
// registers one by one on the same line (when the bench was built with libmodbus).
//
//   kv-bench-fast [--sample ROWS] [--full] [--drive-turnaround MS] [--bauds 9600,115200] [--gaps]
//   kv-bench-fast --timers      (only the wake-up's lateness against Qt's precise timer)
//
// --gaps runs only the RTU fast read all with each frame gap and the libmodbus master.
//
// Read all without fast polling takes minutes at 9600 baud; unless --full is given it is
// timed over the first ROWS rows (default 40) and scaled to the whole table ("est.").

#include "bench-support/BenchSupport.h"
#include "bench-support/BenchWindow.h"
#include "SimDriveLine.h"
#include "SimParameterTable.h"

#include "app/window/Application.h"
#include "dbf/DbfQuery.h"
#include "app/window/MainWindow.h"
#include "ui/window/UiSeam.h"
#include "clone/window/CloneModule.h"
#include "clone/window/ClonePage.h"
#include "drive/window/DrivePage.h"
#include "modbus/FastPolling.h"
#include "modbus/FrameCodec.h"
#include "modbus/LineTiming.h"
#include "modbus/PreciseWakeup.h"
#include "params/window/ParamPage.h"
#include "params/ParameterWalk.h"
#include "params/window/ReadWriteAll.h"
#include "serial/Comm.h"
#include "serial/window/ProtocolSet.h"

#include <QAction>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>

#ifdef KV_HAVE_LIBMODBUS
#include <modbus.h>
#endif

using namespace simdrive;

namespace {

// Times read all of the shipped parameter table and a 300-parameter clone upload and download
// through the main window, against a simulated drive on a pseudo-terminal, with and without fast
// polling. Runs builds every scenario on a new window or line from the parsed Options and returns
// a Timed, whose line limit and gap time fillLimit derives from the simulated line's counters. For
// comparison, mbpoll, libmodbus and the kvt command read the same registers on lines of their own.
// row, gapRows and kvtRow print Timed values in columns through the single stream that out()
// returns. main runs the scenarios for each rate and mode, collects wake-up lateness, and returns
// 1 when any checked run failed to finish or had errors or time-outs.
QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

// When no flag is given: 40 sample rows, a 1 ms drive turnaround, and both rates.
struct Options
{
    int sampleRows = 40;
    bool full = false;
    bool gapsOnly = false;
    // This value feeds two places: the simulated drive's reply delay in lineOptions and the
    // per-reply term of fillLimit's limit.
    double driveTurnaroundMs = 1.0;
    QList<int> bauds = {9600, 115200};
};

// One timed run: seconds, transactions, and what the line needed for them.
struct Timed
{
    // A value of -1 means the run did not finish. It stays -1 when a wait runs out or a window
    // fails to start, and ok() tests for it.
    double seconds = -1;
    bool estimated = false;
    // For the window runs this counts requests sent; for kvt it counts the replies the line sent.
    int transactions = 0;
    double limitSeconds = 0; // characters at the line rate plus the drive's turnaround
    double gapSeconds = 0;   // the inter-frame gaps the master must leave between them
    int errors = 0;
    int timeouts = 0;
    // False when the run was skipped, as with no mbpoll on the PATH or no libmodbus. notes() then
    // prints nothing, instead of "did not finish".
    bool attempted = false;
    double cpuSeconds = 0; // of this process (window and simulated drive) during the run
    bool ok() const { return seconds >= 0; }
};

// The same 300 codes as the clone bench, F100 to F399.
std::vector<SimParameter> cloneParameters()
{
    std::vector<SimParameter> list;
    for (int i = 0; i < 300; ++i) {
        const QString code = QStringLiteral("F%1%2").arg(1 + i / 100).arg(i % 100, 2, 10, QChar('0'));
        list.push_back(*parameterFromRow(code, "Parameter", "0", "65535", QString::number(i), 0));
    }
    return list;
}

// Runs the event loop until `done` holds or `ms` have passed.
bool runUntil(const std::function<bool()> &done, qint64 ms)
{
    QEventLoop loop;
    QTimer check;
    QElapsedTimer clock;
    clock.start();
    bool reached = false;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) {
            reached = true;
            loop.quit();
        } else if (clock.elapsed() > ms) {
            loop.quit();
        }
    });
    // The 1 ms timer tests the condition inside a nested event loop, so the window, serial
    // component and simulated line keep running between checks. The condition is tested before the
    // time limit, so a condition met on the last check still counts as reached.
    check.start(1);
    loop.exec();
    return reached;
}

int gapUs(int baud, LineTiming::FrameGap gap = LineTiming::FrameGap::Recommended)
{
    // Ten bits per character, the same figure fillLimit uses for the character time.
    return LineTiming::InterFrameGapUs(baud, 10, gap);
}

// The reply time-out of every master: 500 ms is the shipped one; at 115200 baud technicians
// lower it, 50 ms is used.
int replyTimeoutMs(int baud)
{
    // Any rate other than 9600 gets 50 ms. parse admits only 9600 and 115200.
    return baud == 9600 ? 500 : 50;
}

class Runs
{
public:
    explicit Runs(const Options &options) : options_(options) {}

    // A main window on a fresh simulated line, set to the mode and rate; null when it did not start.
    std::unique_ptr<Bench::WindowOnSimulatedLine> openWindow(SimDriveBus bus, bool rtu, int baud, bool fast,
                                                             LineTiming::FrameGap gap = LineTiming::FrameGap::Recommended)
    {
        auto run = std::make_unique<Bench::WindowOnSimulatedLine>(std::move(bus), lineOptions(rtu, baud));
        // A failed start is printed and yields null. Each runner then returns its Timed with
        // seconds still at -1.
        if (const QString error = run->Start(baud == 9600 ? 3 : 7, replyTimeoutMs(baud)); !error.isEmpty()) {
            out() << error << Qt::endl;
            return nullptr;
        }
        run->form().TabSheet1->MachineID->setEditText(QStringLiteral("1"));
        // Every window sets the fast-polling switch and triggers one of the two gap actions
        // explicitly.
        run->form().fastPolling->Switch->setChecked(fast);
        (gap == LineTiming::FrameGap::Minimum ? run->form().fastPolling->MinimumGap
                                              : run->form().fastPolling->RecommendedGap)
            ->trigger();
        return run;
    }

    SimDriveLine::Options lineOptions(bool rtu, int baud) const
    {
        SimDriveLine::Options o;
        o.mode = rtu ? LineMode::Rtu : LineMode::Ascii;
        o.baud = baud;
        o.realTime = false;
        // Milliseconds become microseconds: 1.0 ms gives 1000 µs.
        o.turnaround = std::chrono::microseconds(qint64(options_.driveTurnaroundMs * 1000));
        return o;
    }

    void fillLimit(Timed &t, const SimDriveLine &line, int baud, int charactersBefore = 0, int repliesBefore = 0,
                   LineTiming::FrameGap gap = LineTiming::FrameGap::Recommended) const
    {
        // Example: 2000 characters at 9600 baud take 2000 × 10 / 9600 ≈ 2.083 s. Adding 100
        // replies × 1 ms turnaround gives a limit of about 2.183 s. The "before" counts let a
        // second transfer on the same line count only its own traffic.
        const qint64 characters = line.charactersOfAnsweredRequests() - charactersBefore;
        const int replies = line.repliesSent() - repliesBefore;
        t.limitSeconds = double(characters) * 10 / baud + replies * options_.driveTurnaroundMs / 1000;
        t.gapSeconds = double(replies) * gapUs(baud, gap) / 1e6;
    }

    // Read all of the whole table, or of its first `rowLimit` rows scaled to the whole.
    Timed readAll(bool rtu, int baud, bool fast, int rowLimit, QList<int> *latenessUs,
                  LineTiming::FrameGap gap = LineTiming::FrameGap::Recommended)
    {
        Timed t;
        t.attempted = true;
        const auto run = openWindow(Bench::ShippedDrives(1), rtu, baud, fast, gap);
        if (!run)
            return t;
        TForm1 *form = &run->form();
        SimDriveLine &line = run->line;
        form->PageControl1->setCurrentIndex(1);
        DbfQuery &table = form->ADOQuery1;
        const int allRows = table.recordCount();
        const int rows = rowLimit > 0 ? std::min(rowLimit, allRows) : allRows;
        auto readsIn = [&table](int rowCount) {
            int reads = 0;
            for (int row = 0; row < rowCount; ++row)
                reads += table.textAt(row, QStringLiteral("NAME")) != QLatin1String("Reserved");
            return reads;
        };
        const int reads = readsIn(rows);
        const int allReads = readsIn(allRows);
        // Lateness is cleared so the collected values cover this run only.
        form->fastPolling->Wakeup().ClearLateness();

        const double cpuBefore = Bench::CpuSeconds(RUSAGE_SELF);
        QElapsedTimer clock;
        clock.start();
        // The first click starts read all; a click while reading cancels it.
        form->TabSheet2->ReadAll->click();
        EngineState &s = form->engineState;
        const bool finished = runUntil(
            [&] {
                // The cancel waits until the walk has passed the sample and no reply is
                // outstanding, so the sample's last transaction completes before the clock is
                // read.
                if (rows < allRows && form->parameterWalk->row() >= rows && !s.awaitingReply
                    && form->paramWalks->reading())
                    form->TabSheet2->ReadAll->click(); // cancel after the sample
                return !form->paramWalks->reading() && !s.awaitingReply;
            },
            qint64(reads) * 1500 + 60000);
        const double seconds = clock.nsecsElapsed() / 1e9;
        t.cpuSeconds = Bench::CpuSeconds(RUSAGE_SELF) - cpuBefore;
        // The window is new, so its counters hold this run alone.
        t.transactions = s.totalCount;
        t.errors = s.errorCount;
        t.timeouts = s.timeoutCount;
        fillLimit(t, line, baud, 0, 0, gap);
        // The line limit and gap time are scaled with the time, so the ratios compare like with
        // like. A run that did not finish keeps seconds at -1 and stays unscaled.
        if (finished && reads > 0) {
            const double scale = double(allReads) / reads;
            t.seconds = seconds * scale;
            t.estimated = rows < allRows;
            t.limitSeconds *= scale;
            t.gapSeconds *= scale;
        }
        // Lateness values are appended unsorted; main sorts the combined list at the end.
        if (latenessUs)
            for (int us : form->fastPolling->Wakeup().Lateness())
                latenessUs->append(us);
        form->close();
        return t;
    }

    // A clone upload of 300 parameters, then their download.
    std::pair<Timed, Timed> clone(bool rtu, int baud, bool fast)
    {
        Timed up;
        Timed down;
        up.attempted = down.attempted = true;
        const auto run = openWindow(SimDriveBus({1}, cloneParameters()), rtu, baud, fast);
        if (!run)
            return {up, down};
        TForm1 *form = &run->form();
        SimDriveLine &line = run->line;
        ClonePage &page = *form->TabSheet4;
        EngineState &s = form->engineState;

        QElapsedTimer clock;
        clock.start();
        form->cloneModule->Button1Click();
        // The same settle condition as the upload in kv-bench-clone: page ready, module stopped,
        // and no reply outstanding.
        const bool uploaded = runUntil(
            [&] { return page.Button2->isEnabled() && !form->cloneModule->TransferRunning() && !s.awaitingReply; },
            120000);
        if (uploaded)
            up.seconds = clock.nsecsElapsed() / 1e9;
        up.transactions = s.totalCount;
        fillLimit(up, line, baud);
        // The counters are recorded here so the download's limit excludes the upload's characters
        // and replies.
        const qint64 charactersBefore = line.charactersOfAnsweredRequests();
        const int repliesBefore = line.repliesSent();

        clock.restart();
        const int sentBefore = s.totalCount;
        form->cloneModule->Button2Click();
        const bool downloaded = runUntil(
            [&] {
                return line.withDrive(1, [](SimDrive &d) { return d.cloneDownload().complete(); })
                       && !form->cloneModule->TransferRunning() && !s.awaitingReply;
            },
            120000);
        if (downloaded)
            down.seconds = clock.nsecsElapsed() / 1e9;
        down.transactions = s.totalCount - sentBefore;
        fillLimit(down, line, baud, int(charactersBefore), repliesBefore);
        // The error and time-out counts are for both transfers together, so both rows show the
        // same totals.
        up.errors = down.errors = s.errorCount;
        up.timeouts = down.timeouts = s.timeoutCount;
        form->close();
        return {up, down};
    }

    // mbpoll reading each parameter register that read all reads, one run per register.
    Timed mbpoll(int baud)
    {
        Timed t;
        if (QStandardPaths::findExecutable(QStringLiteral("mbpoll")).isEmpty())
            return t;
        t.attempted = true;
        const std::vector<SimParameter> parameters = ShippedDriveParameters();
        // A bare line in RTU with no window, because mbpoll itself is the master.
        SimDriveLine line(SimDriveBus({1}, parameters), lineOptions(true, baud));
        QString error;
        if (!line.startOnPseudoTerminal(&error))
            return t;
        QElapsedTimer clock;
        clock.start();
        for (const SimParameter &p : parameters) {
            if (p.reserved)
                continue;
            QProcess run;
            // One mbpoll process per register, so the time includes each process's start. A
            // non-zero exit code counts as an error.
            run.start(QStringLiteral("mbpoll"),
                      {QStringLiteral("-m"), QStringLiteral("rtu"), QStringLiteral("-b"), QString::number(baud),
                       QStringLiteral("-P"), QStringLiteral("none"), QStringLiteral("-o"), QStringLiteral("1"),
                       QStringLiteral("-1"), QStringLiteral("-0"), QStringLiteral("-a"), QStringLiteral("1"),
                       QStringLiteral("-r"), QString::number(p.registerAddress), line.ttyPath()});
            run.waitForFinished(5000);
            ++t.transactions;
            if (run.exitCode() != 0)
                ++t.errors;
        }
        t.seconds = clock.nsecsElapsed() / 1e9;
        fillLimit(t, line, baud);
        return t;
    }

    // `kvt --fast read-all` run as a user runs it, on its own line, timed from start to exit:
    // the program's start and the file's writing are in it.
    Timed kvtReadAll(int baud, LineTiming::FrameGap gap)
    {
        Timed t;
        t.attempted = true;
        SimDriveLine line(Bench::ShippedDrives(1), lineOptions(true, baud));
        QString error;
        if (!line.startOnPseudoTerminal(&error))
            return t;
        // The temporary folder holds kvt's data folder and its output CSV.
        TempProgramFolder folder;
        QProcess kvt;
        kvt.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QStringList arguments = {
            QStringLiteral("--data-folder"), folder.dataFolder(), QStringLiteral("--port"), line.ttyPath(),
            QStringLiteral("--mode"), QStringLiteral("rtu"), QStringLiteral("--baud"), QString::number(baud),
            QStringLiteral("--parity"), QStringLiteral("N"), QStringLiteral("--stop-bits"), QStringLiteral("1"),
            QStringLiteral("--timeout"), QString::number(replyTimeoutMs(baud)), QStringLiteral("--fast"),
            QStringLiteral("--turnaround"), QStringLiteral("0"), QStringLiteral("--gap"),
            gap == LineTiming::FrameGap::Minimum ? QStringLiteral("minimum") : QStringLiteral("recommended"),
            QStringLiteral("--series"), QStringLiteral("L"), QStringLiteral("--address"), QStringLiteral("1"),
            QStringLiteral("read-all"), QStringLiteral("--out"),
            folder.path() + QStringLiteral("/read.csv")};
        QElapsedTimer clock;
        clock.start();
        // kvt is expected in the same directory as this benchmark.
        kvt.start(QCoreApplication::applicationDirPath() + QStringLiteral("/kvt"), arguments);
        kvt.waitForFinished(120000);
        t.seconds = clock.nsecsElapsed() / 1e9;
        // Transactions are taken from the replies the simulated line sent, not from anything kvt
        // reports.
        t.transactions = line.repliesSent();
        // A crash or a non-zero exit sets errors to 1, which kvtRow prints as "kvt failed".
        if (kvt.exitStatus() != QProcess::NormalExit || kvt.exitCode() != 0)
            t.errors = 1;
        fillLimit(t, line, baud, 0, 0, gap);
        return t;
    }

    // A libmodbus master reading each parameter register that read all reads, one request
    // each, in one run on the same line. Not attempted without libmodbus.
    Timed libmodbus(int baud)
    {
        Timed t;
#ifdef KV_HAVE_LIBMODBUS
        t.attempted = true;
        const std::vector<SimParameter> parameters = ShippedDriveParameters();
        SimDriveLine line(SimDriveBus({1}, parameters), lineOptions(true, baud));
        QString error;
        if (!line.startOnPseudoTerminal(&error))
            return t;
        modbus_t *master = modbus_new_rtu(line.ttyPath().toLocal8Bit().constData(), baud, 'N', 8, 1);
        if (!master)
            return t;
        modbus_set_slave(master, 1);
        // The seconds part is 0 and the time-out goes in microseconds: 50 ms becomes 50000 µs.
        modbus_set_response_timeout(master, 0, uint32_t(replyTimeoutMs(baud)) * 1000);
        if (modbus_connect(master) != 0) {
            modbus_free(master);
            return t;
        }
        QElapsedTimer clock;
        clock.start();
        for (const SimParameter &p : parameters) {
            if (p.reserved)
                continue;
            uint16_t value = 0;
            ++t.transactions;
            // The call returns the number of registers read, so anything other than 1 is a
            // failure. errno ETIMEDOUT separates time-outs from other errors.
            if (modbus_read_registers(master, p.registerAddress, 1, &value) != 1) {
                if (errno == ETIMEDOUT)
                    ++t.timeouts;
                else
                    ++t.errors;
            }
        }
        t.seconds = clock.nsecsElapsed() / 1e9;
        modbus_close(master);
        modbus_free(master);
        fillLimit(t, line, baud);
#else
        // Without libmodbus, t keeps attempted false, and gapRows prints its "not built in" line
        // instead.
        Q_UNUSED(baud)
#endif
        return t;
    }

private:
    Options options_;
};

QString seconds(const Timed &t)
{
    if (!t.ok())
        return QStringLiteral("-");
    // Two decimals below 10 s, one decimal from 10 s up; " est." marks a time scaled from a
    // sample.
    return QString::number(t.seconds, 'f', t.seconds < 10 ? 2 : 1) + (t.estimated ? QStringLiteral(" est.") : QString());
}

QString ratio(const Timed &t, double limit)
{
    if (!t.ok() || limit <= 0)
        return QStringLiteral("-");
    // For example, 12.6 s against a 4.2 s limit prints "3.00x".
    return QString::number(t.seconds / limit, 'f', 2) + QLatin1Char('x');
}

QString notes(const Timed &t)
{
    if (!t.attempted)
        return QString();
    if (!t.ok())
        return QStringLiteral("did not finish");
    if (t.errors == 0 && t.timeouts == 0)
        return QString();
    return QStringLiteral("%1 bad, %2 time-outs").arg(t.errors).arg(t.timeouts);
}

void row(const QString &what, const Timed &plain, const Timed &fast, const Timed &mbpoll)
{
    // The fast run's limit is preferred because it covers the whole table, while the plain run may
    // be a scaled sample. The ratios use only the fast time.
    const double limit = fast.limitSeconds > 0 ? fast.limitSeconds : plain.limitSeconds;
    const double gaps = fast.gapSeconds > 0 ? fast.gapSeconds : plain.gapSeconds;
    // A negative width left-aligns the label in 22 characters; the positive widths right-align the
    // columns.
    out() << QStringLiteral("  %1 %2 %3 %4 %5 %6 %7 %8 %9")
                 .arg(what, -22)
                 .arg(seconds(plain), 11)
                 .arg(seconds(fast), 8)
                 .arg(QString::number(limit, 'f', 2), 7)
                 .arg(QString::number(limit + gaps, 'f', 2), 8)
                 .arg(ratio(fast, limit), 7)
                 .arg(ratio(fast, limit + gaps), 7)
                 .arg(seconds(mbpoll), 8)
                 .arg((notes(plain) + QLatin1Char(' ') + notes(fast) + QLatin1Char(' ') + notes(mbpoll)).trimmed())
          << Qt::endl;
}

// Fast read all with each frame gap beside libmodbus, which leaves no gap at all.
void gapRows(const Timed &recommended, const Timed &minimum, const Timed &library)
{
    out() << QStringLiteral("  %1 %2 %3 %4 %5 %6")
                 .arg(QStringLiteral("fast read all, gap"), -22)
                 .arg(QStringLiteral("seconds"), 8)
                 .arg(QStringLiteral("+gaps"), 8)
                 .arg(QStringLiteral("f/+gaps"), 8)
                 .arg(QStringLiteral("/libmodbus"), 10)
                 .arg(QStringLiteral("notes"))
          << Qt::endl;
    // The gap time is added only when gaps is true. The last column divides this run's seconds by
    // libmodbus's seconds.
    const auto line = [&library](const QString &what, const Timed &t, bool gaps) {
        const double limit = t.limitSeconds + (gaps ? t.gapSeconds : 0);
        out() << QStringLiteral("  %1 %2 %3 %4 %5 %6")
                     .arg(what, -22)
                     .arg(seconds(t), 8)
                     .arg(t.ok() ? QString::number(limit, 'f', 2) : QStringLiteral("-"), 8)
                     .arg(ratio(t, limit), 8)
                     .arg(library.ok() ? ratio(t, library.seconds) : QStringLiteral("-"), 10)
                     .arg(notes(t))
              << Qt::endl;
    };
    line(QStringLiteral("  recommended"), recommended, true);
    line(QStringLiteral("  minimum (3.5 chars)"), minimum, true);
    if (library.attempted)
        line(QStringLiteral("libmodbus (no gap)"), library, false);
    else
        out() << "  libmodbus: not built in (no libmodbus-dev)" << Qt::endl;
}

void kvtRow(const Timed &kvt, const Timed &library)
{
    out() << QStringLiteral("  %1 %2 %3 %4 %5 %6")
                 .arg(QStringLiteral("kvt --fast, minimum gap"), -22)
                 .arg(seconds(kvt), 8)
                 .arg(kvt.ok() ? QString::number(kvt.limitSeconds + kvt.gapSeconds, 'f', 2) : QStringLiteral("-"), 8)
                 .arg(ratio(kvt, kvt.limitSeconds + kvt.gapSeconds), 8)
                 .arg(library.ok() ? ratio(kvt, library.seconds) : QStringLiteral("-"), 10)
                 .arg(kvt.errors ? QStringLiteral("kvt failed") : QStringLiteral("%1 replies, with kvt's start").arg(kvt.transactions))
          << Qt::endl;
}

bool parse(const QStringList &args, Options &o)
{
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        // A flag that needs a value but comes last falls through to the final else, which makes
        // parse fail.
        const bool hasValue = i + 1 < args.size();
        if (a == QLatin1String("--sample") && hasValue)
            o.sampleRows = args[++i].toInt();
        else if (a == QLatin1String("--full"))
            o.full = true;
        else if (a == QLatin1String("--gaps"))
            o.gapsOnly = true;
        else if (a == QLatin1String("--drive-turnaround") && hasValue)
            o.driveTurnaroundMs = args[++i].toDouble();
        else if (a == QLatin1String("--bauds") && hasValue) {
            o.bauds.clear();
            // Rates other than 9600 and 115200 are dropped. If none remain, the check at the end
            // fails.
            for (const QString &b : args[++i].split(QLatin1Char(',')))
                if (b == QLatin1String("9600") || b == QLatin1String("115200"))
                    o.bauds << b.toInt();
        } else
            return false;
    }
    return !o.bauds.isEmpty() && o.sampleRows > 0 && o.driveTurnaroundMs >= 0;
}

// The wake-up alone on an idle event loop, asked 1000 times for a moment 2 ms ahead, and
// Qt's precise timer likewise: how late each comes, in microseconds.
QList<int> timerLateness(bool useWakeup)
{
    QList<int> lateness;
    QEventLoop loop;
    // The wake-up is constructed with fired, and fired calls arm, which needs the wake-up. The
    // pointer, set after construction, breaks that cycle.
    PreciseWakeup *wakeupPointer = nullptr;
    QTimer qtTimer;
    qtTimer.setSingleShot(true);
    qtTimer.setTimerType(Qt::PreciseTimer);
    QElapsedTimer clock;
    qint64 askedNs = 0;
    const auto arm = [&] {
        // The target is 2 ms from now, and fired measures lateness against it.
        askedNs = clock.nsecsElapsed() + 2000000;
        if (useWakeup)
            wakeupPointer->WakeAt(wakeupPointer->Now() + std::chrono::microseconds(2000));
        else
            qtTimer.start(2);
    };
    const auto fired = [&] {
        lateness.append(int((clock.nsecsElapsed() - askedNs) / 1000));
        if (lateness.size() >= 1000)
            loop.quit();
        else
            arm();
    };
    PreciseWakeup wakeup(fired);
    wakeupPointer = &wakeup;
    // Both sources call fired, but arm starts only one of them, as useWakeup chooses.
    QObject::connect(&qtTimer, &QTimer::timeout, &loop, fired);
    clock.start();
    arm();
    loop.exec();
    std::sort(lateness.begin(), lateness.end());
    return lateness;
}

QString latenessText(const QList<int> &sorted)
{
    if (sorted.isEmpty())
        return QStringLiteral("none");
    // The index q × (n − 1) is truncated: with 1000 samples the median is at index 499 and the 99%
    // value at index 989.
    const auto at = [&sorted](double q) { return sorted[qsizetype(q * (sorted.size() - 1))]; };
    return QStringLiteral("%1 wake-ups, late by median %2 us, 99% %3 us, most %4 us")
        .arg(sorted.size())
        .arg(at(0.5))
        .arg(at(0.99))
        .arg(sorted.last());
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    KvApplication app(argc, argv);
    Options options;
    // --timers is looked for among all the arguments before parsing, so any other flags given with
    // it are ignored.
    if (app.arguments().contains(QStringLiteral("--timers"))) {
        out() << "timerfd wake-up, 2 ms ahead: " << latenessText(timerLateness(true)) << Qt::endl
              << "Qt precise timer, 2 ms ahead: " << latenessText(timerLateness(false)) << Qt::endl;
        return 0;
    }
    // The program name is dropped before parsing. Bad arguments print the usage and exit with 2.
    if (!parse(app.arguments().mid(1), options)) {
        std::fprintf(stderr, "usage: kv-bench-fast [--sample ROWS] [--full] [--drive-turnaround MS] "
                             "[--bauds 9600,115200] [--gaps] | --timers\n");
        return 2;
    }
    ScriptedUiSeam::Install();
    DecimalSeparator::OverrideForTests(QStringLiteral("."));
    Runs bench(options);

    out() << "Simulated drive paced at the line rate, 10 bits a character, drive turnaround "
          << options.driveTurnaroundMs << " ms; fast polling turnaround 0 ms." << Qt::endl
          << "limit: the frames' characters at the line rate plus the drive's turnaround; +gaps: with the "
             "inter-frame gap a master must leave after each reply."
          << Qt::endl;
    QList<int> lateness;
    bool allGood = true;
    for (int baud : options.bauds) {
        for (bool rtu : {false, true}) {
            // --gaps skips ASCII entirely.
            if (options.gapsOnly && !rtu)
                continue;
            out() << Qt::endl
                  << (rtu ? "RTU" : "ASCII") << ", " << baud << " baud (reply time-out "
                  << replyTimeoutMs(baud) << " ms)" << Qt::endl;
            if (options.gapsOnly) {
                const Timed recommended = bench.readAll(true, baud, true, 0, &lateness);
                const Timed minimum = bench.readAll(true, baud, true, 0, &lateness, LineTiming::FrameGap::Minimum);
                const Timed library = bench.libmodbus(baud);
                gapRows(recommended, minimum, library);
                const Timed kvt = bench.kvtReadAll(baud, LineTiming::FrameGap::Minimum);
                kvtRow(kvt, library);
                // kvt counts toward the exit status; libmodbus does not.
                allGood = allGood && kvt.ok() && kvt.errors == 0;
                for (const Timed *t : {&recommended, &minimum})
                    allGood = allGood && t->ok() && t->errors == 0 && t->timeouts == 0;
                continue;
            }
            out() << QStringLiteral("  %1 %2 %3 %4 %5 %6 %7 %8")
                         .arg(QStringLiteral("seconds"), -22)
                         .arg(QStringLiteral("tick rule"), 11)
                         .arg(QStringLiteral("fast"), 8)
                         .arg(QStringLiteral("limit"), 7)
                         .arg(QStringLiteral("+gaps"), 8)
                         .arg(QStringLiteral("f/lim"), 7)
                         .arg(QStringLiteral("f/+gaps"), 7)
                         .arg(QStringLiteral("mbpoll"), 8)
                  << Qt::endl;
            // Passing 0 rows tells readAll to read the whole table.
            const int plainRows = options.full ? 0 : options.sampleRows;
            const Timed plain = bench.readAll(rtu, baud, false, plainRows, nullptr);
            const Timed fast = bench.readAll(rtu, baud, true, 0, &lateness);
            // mbpoll runs only in RTU; ASCII rows get a skipped Timed, which prints "-".
            const Timed polled = rtu ? bench.mbpoll(baud) : Timed{};
            row(QStringLiteral("read all (%1 reads)").arg(fast.transactions), plain, fast, polled);
            out() << QStringLiteral("  (fast read all: %1 s of CPU in %2 s)").arg(fast.cpuSeconds, 0, 'f', 2).arg(seconds(fast))
                  << Qt::endl;
            const auto [plainUp, plainDown] = bench.clone(rtu, baud, false);
            const auto [fastUp, fastDown] = bench.clone(rtu, baud, true);
            row(QStringLiteral("clone upload (%1)").arg(fastUp.transactions), plainUp, fastUp, Timed{});
            row(QStringLiteral("clone download (%1)").arg(fastDown.transactions), plainDown, fastDown, Timed{});
            // The mbpoll result is not part of the exit status.
            for (const Timed *t : {&plain, &fast, &plainUp, &fastUp, &plainDown, &fastDown})
                allGood = allGood && t->ok() && t->errors == 0 && t->timeouts == 0;
            if (rtu) {
                // The minimum-gap run is set beside the recommended-gap fast read all from above.
                const Timed minimum = bench.readAll(rtu, baud, true, 0, nullptr, LineTiming::FrameGap::Minimum);
                const Timed library = bench.libmodbus(baud);
                gapRows(fast, minimum, library);
                allGood = allGood && minimum.ok() && minimum.errors == 0 && minimum.timeouts == 0;
            }
        }
    }

    // Lateness from all fast read all runs is pooled and sorted once for the percentiles.
    std::sort(lateness.begin(), lateness.end());
    out() << Qt::endl
          << "during fast read all (a wake-up is late also while the reply is still being handled): "
          << latenessText(lateness) << Qt::endl
          << "timerfd wake-up on an idle loop, 2 ms ahead: " << latenessText(timerLateness(true)) << Qt::endl
          << "Qt precise timer on an idle loop, 2 ms ahead: " << latenessText(timerLateness(false)) << Qt::endl;
    return allGood ? 0 : 1;
}
