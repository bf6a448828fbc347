// Start-up benchmark: time from process start to a ready main window (tables loaded,
// port open), resident memory, and CPU use over an idle period with the port open.
//
//   kv-bench-startup [idle seconds, default 10]
//
// Runs offscreen unless a display is set. The port is a pseudo-terminal linked as COM1.
#include "bench-support/BenchSupport.h"
#include "support/PtyPair.h"
#include "support/TempDataFolder.h"
#include "app/window/Application.h"
#include "app/window/MainWindow.h"
#include "ui/window/UiSeam.h"
#include "serial/Comm.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <unistd.h>

namespace {
double processSeconds()
{
    // Time since the process started, from /proc/self/stat's start time.
    QFile stat(QStringLiteral("/proc/self/stat"));
    QFile uptime(QStringLiteral("/proc/uptime"));
    if (!stat.open(QIODevice::ReadOnly) || !uptime.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = stat.readAll().split(')').last().trimmed().split(' ');
    const double startTicks = fields.value(19).toDouble();
    const double up = uptime.readAll().split(' ').first().toDouble();
    return up - startTicks / double(sysconf(_SC_CLK_TCK));
}

long residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const int idleSeconds = argc > 1 ? atoi(argv[1]) : 10;

    const TempProgramFolder programFolder;
    const PtyPair pty;
    programFolder.linkComPort(1, pty.slavePath);

    KvApplication app(argc, argv);
    // Questions are answered at once and every message is listed at the end.
    ScriptedUiSeam *shown = ScriptedUiSeam::Install();
    TForm1 form(programFolder.path());
    form.show();
    form.FormActivate();
    const double ready = processSeconds();
    std::printf("start-up to ready window: %.3f s (port open: %s)\n", ready,
                form.Comm1->PortOpen() ? "yes" : "no");
    std::printf("resident memory after start-up: %.1f MB\n", double(residentKb()) / 1024.0);

    // Runs the event loop for a while; a local loop, so the window stays open.
    // Let the first paint and the window system's start-up events pass before measuring.
    Bench::RunFor(1000);
    const double cpuBefore = Bench::CpuSeconds(RUSAGE_SELF);
    QElapsedTimer wall;
    wall.start();
    Bench::RunFor(idleSeconds * 1000);
    const double cpu = Bench::CpuSeconds(RUSAGE_SELF) - cpuBefore;
    std::printf("idle %d s with the port %s and the send timer running: CPU %.3f s = %.2f%% of one core\n",
                idleSeconds, form.Comm1->PortOpen() ? "open" : "closed", cpu, 100.0 * cpu / (double(wall.elapsed()) / 1000.0));
    std::printf("resident memory after idling: %.1f MB\n", double(residentKb()) / 1024.0);
    for (const QString &text : shown->texts())
        std::printf("message shown: %s\n", qPrintable(text));
    return 0;
}
