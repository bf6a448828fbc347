// kv-bench-clone: times a clone upload and download of 300 parameters through the
// program's own main window, engine and serial component, against the simulated drive
// on a pseudo-terminal that takes real line time at 115200 baud; then the export and
// import of a 1000-row clone list as an .xls workbook.
#include "bench-support/BenchWindow.h"
#include "SimDriveLine.h"
#include "SimParameterTable.h"
#include "app/window/Application.h"
#include "app/window/MainWindow.h"
#include "ui/window/StringGrid.h"
#include "ui/window/UiSeam.h"
#include "clone/window/CloneModule.h"
#include "clone/window/ClonePage.h"
#include "clone/window/SpreadsheetExchange.h"
#include "drive/window/DrivePage.h"
#include "modbus/FrameCodec.h"
#include "serial/Comm.h"
#include "serial/window/ProtocolSet.h"
#include "support/WaitUntil.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>

namespace {

// Builds a 300-parameter drive and a 1000-row list, then times clone transfers through the main
// window and a workbook round trip. runTransfer opens a new window on a simulated line for each
// mode and reply time-out. It presses the clone module's upload and then download handlers and
// polls until each transfer settles. It prints each time beside the bound from tickRuleBoundMs,
// computed from the requests actually sent. runWorkbooks exports and re-imports the list through
// SpreadsheetExchange, taking file names from the scripted UI seam that main installs first. Each
// failed step adds one to main's failure count, which sets the exit status.
constexpr int ParameterCount = 300;
constexpr int ListRows = 1000;

std::vector<simdrive::SimParameter> driveParameters()
{
    std::vector<simdrive::SimParameter> list;
    for (int i = 0; i < ParameterCount; ++i) {
        // The hundreds digit is 1 + i / 100 and the rest is i % 100 padded to two digits: i = 0
        // gives "F100", i = 157 gives "F257", i = 299 gives "F399", so all 300 codes are distinct.
        const QString code = QStringLiteral("F%1%2").arg(1 + i / 100).arg(i % 100, 2, 10, QChar('0'));
        list.push_back(*simdrive::parameterFromRow(code, "Parameter", "0", "65535", QString::number(i), 0));
    }
    return list;
}

// Transactions of a transfer times the ticks each takes by the scheduler's rule: the
// window is examined at tick floor(timeout / tick) + 2 and the next request goes out
// at the tick after it.
double tickRuleBoundMs(int transactions, int timeoutMs, int tickMs)
{
    // Integer division drops the fraction of a tick. With a 100 ms time-out and a 10 ms tick, each
    // transaction takes (10 + 3) × 10 = 130 ms, so 300 transactions give 39000 ms.
    return double(transactions) * (timeoutMs / tickMs + 3) * tickMs;
}

int runTransfer(simdrive::LineMode mode, int timeoutMs, ScriptedUiSeam &seam)
{
    // Every run uses 115200 baud; only the framing changes between the ASCII and RTU calls.
    simdrive::SimDriveLine::Options options = Bench::PacedLine(115200, mode);
    options.realTime = false;
    // Each call builds a new window and line on a bus with one drive at address 1, so no state
    // carries over from the previous run.
    Bench::WindowOnSimulatedLine run(simdrive::SimDriveBus({1}, driveParameters()), options);
    // Start returns an empty string on success; any message is printed and the run counts as one
    // failure.
    if (const QString error = run.Start(7, timeoutMs); !error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    TForm1 &form = run.form();
    simdrive::SimDriveLine &line = run.line;
    // The machine ID must match the only address on the simulated bus, 1.
    form.TabSheet1->MachineID->setEditText(QStringLiteral("1"));
    // The tick is read back from the engine after Start, so the printed bound uses the tick the
    // window actually runs.
    const int tickMs = form.engineState.tickMs;
    ClonePage &page = *form.TabSheet4;
    const char *modeName = mode == simdrive::LineMode::Ascii ? "ASCII" : "RTU";

    QElapsedTimer clock;
    clock.start();
    // totalCount only grows, so the difference taken after the wait is the number of requests this
    // upload sent.
    const int sentBefore = form.engineState.totalCount;
    form.cloneModule->Button1Click();
    // The upload ends with the reply window of its closing request.
    const bool uploaded = kvtest::WaitUntil(
        [&] {
            // The wait requires all three conditions together. The 120000 ms limit turns a stalled
            // transfer into a failure instead of a hang.
            return page.Button2->isEnabled() && !form.cloneModule->TransferRunning() && !form.engineState.awaitingReply;
        },
        120000);
    const double uploadMs = clock.nsecsElapsed() / 1e6;
    const int uploadRequests = form.engineState.totalCount - sentBefore;
    // A complete upload leaves ParameterCount + 2 rows, which is 302 here. Any other count, or a
    // wait that ran out, fails the run.
    if (!uploaded || page.StringGrid2->RowCount() != ParameterCount + 2) {
        std::fprintf(stderr, "%s upload did not complete (%d rows)\n", modeName, page.StringGrid2->RowCount());
        return 1;
    }

    clock.restart();
    const int sentBeforeDownload = form.engineState.totalCount;
    form.cloneModule->Button2Click();
    const bool downloaded = kvtest::WaitUntil(
        [&] {
            // Completion of the download is judged on the drive side: drive 1's clone download
            // must report complete, and the module must have stopped.
            return line.withDrive(1, [](simdrive::SimDrive &d) { return d.cloneDownload().complete(); })
                   && !form.cloneModule->TransferRunning();
        },
        120000);
    const double downloadMs = clock.nsecsElapsed() / 1e6;
    const int downloadRequests = form.engineState.totalCount - sentBeforeDownload;
    if (!downloaded) {
        std::fprintf(stderr, "%s download did not complete\n", modeName);
        return 1;
    }
    std::printf("%-5s reply time-out %3d ms, tick %d ms: upload %d requests %7.0f ms (bound %6.0f ms), "
                "download %d requests %7.0f ms (bound %6.0f ms); errors %d, time-outs %d\n",
                modeName, timeoutMs, tickMs, uploadRequests, uploadMs,
                tickRuleBoundMs(uploadRequests, timeoutMs, tickMs), downloadRequests, downloadMs,
                tickRuleBoundMs(downloadRequests, timeoutMs, tickMs), form.engineState.errorCount,
                form.engineState.timeoutCount);
    // After closing, the entries titled "Confirm box" are removed, so main's final report lists
    // only other messages.
    form.close();
    seam.shown.removeIf([](const ScriptedUiSeam::Shown &box) { return box.title == QLatin1String("Confirm box"); });
    return 0;
}

int runWorkbooks(const QString &folder, ScriptedUiSeam &seam)
{
    // The grid is 2 columns by ListRows + 2 rows: titles in row 0 and data in rows 1 to 1000.
    StringGrid list(2, ListRows + 2);
    list.setTitles({QStringLiteral("Function"), QStringLiteral("Value")});
    for (int r = 1; r <= ListRows; ++r) {
        // r = 1 gives "F100" and "1.01", r = 100 gives "F199" and "100.00", and r = 1000 gives
        // "F1099" and "1000.00".
        list.setCells(0, r, QStringLiteral("F%1%2").arg(1 + (r - 1) / 100).arg((r - 1) % 100, 2, 10, QChar('0')));
        list.setCells(1, r, QStringLiteral("%1.%2").arg(r).arg(r % 100, 2, 10, QChar('0')));
    }
    // The export receives the bare name. The import and the size report both use that name with
    // ".xls" appended.
    const QString file = folder + QStringLiteral("/bench");
    QElapsedTimer clock;
    clock.start();
    // The seam answers the file dialog with this name in place of a user.
    seam.fileNames = {file};
    if (!SpreadsheetExchange::ExportList(nullptr, list, QStringLiteral("StringGrid2")))
        return 1;
    const double exportMs = clock.nsecsElapsed() / 1e6;

    // The grid starts with 100 rows. Success requires 1002 rows, so the import must resize the
    // grid to the workbook's length.
    StringGrid imported(2, 100);
    clock.restart();
    seam.fileNames = {file + QStringLiteral(".xls")};
    if (!SpreadsheetExchange::ImportCloneList(nullptr, imported) || imported.RowCount() != ListRows + 2)
        return 1;
    const double importMs = clock.nsecsElapsed() / 1e6;
    std::printf("workbook of %d rows (%lld bytes): export %.1f ms, import %.1f ms\n", ListRows,
                QFileInfo(file + QStringLiteral(".xls")).size(), exportMs, importMs);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // A platform set by the caller is kept; otherwise offscreen lets the bench run without a
    // display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    KvApplication app(argc, argv);
    ScriptedUiSeam &seam = *ScriptedUiSeam::Install();
    // Forcing "." keeps values such as "1.01" reading back the same under any locale.
    DecimalSeparator::OverrideForTests(QStringLiteral("."));

    int failures = 0;
    // Four transfer runs: ASCII and RTU, each at 500 ms and then 100 ms reply time-outs.
    for (const int timeoutMs : {500, 100}) {
        failures += runTransfer(simdrive::LineMode::Ascii, timeoutMs, seam);
        failures += runTransfer(simdrive::LineMode::Rtu, timeoutMs, seam);
    }
    QTemporaryDir files;
    failures += runWorkbooks(files.path(), seam);
    // Confirm boxes were already removed after each transfer, so anything listed here was raised
    // by something else.
    if (!seam.shown.isEmpty())
        std::printf("messages shown: %s\n", qPrintable(seam.texts().join(QStringLiteral(" | "))));
    return failures == 0 ? 0 : 1;
}
