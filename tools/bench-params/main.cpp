// kv-bench-params: read all of a whole shipped parameter table, through the main window,
// over a pseudo-terminal to the simulated drive at 115200 baud with a 50 ms reply
// time-out, in ASCII and in RTU.
//
//   kv-bench-params [ascii|rtu ...] [--rows N]
//
// Reports the walk's total time against the bound of the send timer's tick rule (a read
// takes the tick that sends it and the ticks of its reply window; a reserved row one
// tick), and the time the read replies spend storing into the table and re-opening it.

#include "bench-support/BenchWindow.h"
#include "support/WaitUntil.h"
#include "SimDriveLine.h"
#include "SimParameterTable.h"

#include "app/window/Application.h"
#include "dbf/DbfQuery.h"
#include "app/window/MainWindow.h"
#include "ui/window/UiSeam.h"
#include "modbus/FrameCodec.h"
#include "modbus/ModbusEngine.h"
#include "params/window/ParamPage.h"
#include "params/ParameterWalk.h"
#include "params/window/ReadWriteAll.h"
#include "serial/Comm.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QTabWidget>
#include <QTextStream>

#include <algorithm>
#include <numeric>
#include <cstdio>

using namespace simdrive;

namespace {
QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

// Answers every box at once and notes when the walk's finishing box came.
class TimingSeam : public UiSeam
{
public:
    QStringList texts;
    QMessageBox::StandardButton messageBox(QWidget *, const QString &text, const QString &,
                                           QMessageBox::StandardButtons, QMessageBox::Icon) override
    {
        texts.append(text);
        return QMessageBox::Ok;
    }
};

struct Durations
{
    QList<double> ms;
    double total() const { return std::accumulate(ms.begin(), ms.end(), 0.0); }
    double mean() const { return ms.isEmpty() ? 0 : total() / ms.size(); }
    double max() const { return ms.isEmpty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

bool RunMode(const QString &mode, int rowLimit)
{
    const bool rtu = mode == QLatin1String("rtu");
    auto seam = std::make_unique<TimingSeam>();
    TimingSeam *boxes = seam.get();
    UiSeam::setInstance(std::move(seam));
    Bench::WindowOnSimulatedLine run(Bench::ShippedDrives(1),
                                     Bench::PacedLine(115200, rtu ? LineMode::Rtu : LineMode::Ascii));
    if (const QString error = run.Start(7, 50); !error.isEmpty()) { // 115200 baud, 50 ms reply time-out
        out() << error << ": " << boxes->texts.join(QStringLiteral(" | ")) << Qt::endl;
        return false;
    }
    TForm1 &form = run.form();
    form.PageControl1->setCurrentIndex(1);

    DbfQuery &table = form.ADOQuery1;
    int rows = table.recordCount();
    int reserved = 0;
    for (int row = 0; row < rows; ++row)
        reserved += table.textAt(row, QStringLiteral("NAME")) == QLatin1String("Reserved");
    if (rowLimit > 0 && rowLimit < rows) {
        // Only the first rows: the walk is stopped by its cancel after them.
        rows = rowLimit;
        reserved = 0;
        for (int row = 0; row < rows; ++row)
            reserved += table.textAt(row, QStringLiteral("NAME")) == QLatin1String("Reserved");
    }
    const int reads = rows - reserved;

    Durations replies;
    form.paramWalks->ReadStoredIn = [&replies](double ms) { replies.ms.append(ms); };

    QElapsedTimer walk;
    walk.start();
    form.TabSheet2->ReadAll->click();
    kvtest::WaitUntil(
        [&] {
            if (!form.paramWalks->reading() && !form.engineState.awaitingReply)
                return true;
            if (rowLimit > 0 && form.parameterWalk->row() >= rows && !form.engineState.awaitingReply) {
                form.TabSheet2->ReadAll->click(); // cancel
                return true;
            }
            return false;
        },
        reads * 400 + 60000);
    const double totalMs = walk.nsecsElapsed() / 1e6;

    const int tick = form.engineState.tickMs;
    const int timeout = form.engineState.replyTimeoutMs;
    // The reply window closes at the first tick k with (k - 1) x tick > time-out.
    const int windowTicks = timeout / tick + 2;
    const double boundMs = double(reads * (1 + windowTicks) + reserved) * tick;

    Durations reopen;
    for (int i = 0; i < 50; ++i) {
        QElapsedTimer timer;
        timer.start();
        form.TabSheet2->reopenTable();
        reopen.ms.append(timer.nsecsElapsed() / 1e6);
    }

    const bool complete = replies.ms.size() == reads && form.engineState.timeoutCount == 0
                          && form.engineState.errorCount == 0;
    out() << "read all, " << (rtu ? "RTU" : "ASCII") << ", 115200 baud, " << tick << " ms ticks, " << timeout
          << " ms reply time-out" << Qt::endl;
    out() << QStringLiteral("  %1 rows (%2 reads, %3 reserved): %4 s; tick-rule bound %5 s (%6 ticks a read, 1 a "
                            "reserved row): %7%8%")
                 .arg(rows)
                 .arg(reads)
                 .arg(reserved)
                 .arg(totalMs / 1000, 0, 'f', 2)
                 .arg(boundMs / 1000, 0, 'f', 2)
                 .arg(1 + windowTicks)
                 .arg(totalMs >= boundMs ? "+" : "")
                 .arg(100.0 * (totalMs - boundMs) / boundMs, 0, 'f', 2)
          << Qt::endl;
    out() << QStringLiteral("  replies stored: %1 of %2, time-outs %3, bad replies %4")
                 .arg(replies.ms.size())
                 .arg(reads)
                 .arg(form.engineState.timeoutCount)
                 .arg(form.engineState.errorCount)
          << Qt::endl;
    out() << QStringLiteral("  read reply (store, post, re-open, back to the row): mean %1 ms, max %2 ms, %3 s in all "
                            "(%4% of the walk; a tick is %5 ms)")
                 .arg(replies.mean(), 0, 'f', 2)
                 .arg(replies.max(), 0, 'f', 2)
                 .arg(replies.total() / 1000, 0, 'f', 2)
                 .arg(100.0 * replies.total() / totalMs, 0, 'f', 1)
                 .arg(tick)
          << Qt::endl;
    out() << QStringLiteral("  re-opening the table alone: mean %1 ms, max %2 ms").arg(reopen.mean(), 0, 'f', 2).arg(reopen.max(), 0, 'f', 2)
          << Qt::endl;
    if (!complete)
        out() << "  the walk did not read every row without errors" << Qt::endl;
    form.close();
    UiSeam::setInstance(nullptr);
    return complete;
}
} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    KvApplication app(argc, argv);
    DecimalSeparator::OverrideForTests(QStringLiteral("."));
    QStringList modes;
    int rowLimit = 0;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--rows") && i + 1 < args.size())
            rowLimit = args[++i].toInt();
        else if (args[i] == QLatin1String("ascii") || args[i] == QLatin1String("rtu"))
            modes << args[i];
        else {
            std::fprintf(stderr, "usage: kv-bench-params [ascii|rtu ...] [--rows N]\n");
            return 2;
        }
    }
    if (modes.isEmpty())
        modes = {QStringLiteral("ascii"), QStringLiteral("rtu")};
    bool ok = true;
    for (const QString &mode : modes)
        ok = RunMode(mode, rowLimit) && ok;
    return ok ? 0 : 1;
}
