/*
 * Implements kvt find. The --bauds, --framings and --addresses texts become a search plan, the
 * setup's serial port is opened, and a DriveFinder probes the combinations while a local event
 * loop runs until the finder calls Finished. A 20 ms timer turns Ctrl+C into a cancel, and a
 * progress bar appears on the first progress report. Afterwards every find, drive or hint, goes
 * into one output table. The finder's problem text, if any, is raised as an error only after the
 * table is written. Otherwise the exit status depends only on whether a real drive answered.
 */
#include "kvt/Commands.h"

#include "datafolder/DataFolder.h"
#include "drive/DriveFinder.h"
#include "kvt/CommandContext.h"
#include "serial/Comm.h"
#include "serial/LineChoices.h"
#include "serial/PortName.h"
#include "serial/PortSetup.h"

#include <QEventLoop>
#include <QTimer>

QString FindUsage()
{
    return QStringLiteral(
        "Usage: kvt find [--first] [--bauds LIST] [--framings LIST] [--addresses LIST]\n"
        "Looks for drives on the port: sends a status read to each address at each line setting,\n"
        "the saved settings first, and lists every drive that answers with its line settings\n"
        "and status. A garbled answer is listed as a hint: a drive at that baud rate with other\n"
        "settings. Exit status 0 when a drive answered, 1 when none did.\n"
        "  --first            stop at the first drive that answers\n"
        "  --bauds LIST       baud rates to try, e.g. 9600,19200 (default all eight)\n"
        "  --framings LIST    ascii (7 data bits), rtu (8 data bits) or both (default)\n"
        "  --addresses LIST   addresses to try, e.g. 1-10,17 (default 1-247)\n");
}

namespace {

// An empty option text means the option was not given, so the fallback list is used. A given text
// that parses to no items is bad input and is reported with the parser's error text. This check
// runs before the port is opened, so a bad list sends nothing.
template <typename T>
QList<T> ParsedOr(const QString &text, QList<T> (*parse)(const QString &, QString *), QList<T> fallback)
{
    if (text.isEmpty())
        return fallback;
    QString error;
    const QList<T> items = parse(text, &error);
    if (items.isEmpty())
        throw KvtError(ExitBadInput, error);
    return items;
}

// Gives addresses 1 up to HighestSlaveAddress in ascending order; it is the default when
// --addresses is absent.
QList<int> AllAddresses()
{
    QList<int> addresses;
    for (int a = 1; a <= HighestSlaveAddress; ++a)
        addresses.append(a);
    return addresses;
}

} // namespace

int RunFind(CommandContext &context)
{
    const KvtArguments &args = context.args();
    const Setup &setup = context.setup();
    context.RequireWords(0, 0);
    SearchChoices choices;
    QList<int> allBauds;
    // The default baud list is the line choices' baud-rate texts converted to numbers, so it
    // follows whatever rates that list offers.
    for (const QString &baud : LineChoices::BaudRates)
        allBauds.append(baud.toInt());
    choices.bauds = ParsedOr(args.bauds, DriveSearch::ParseBauds, allBauds);
    choices.framings = ParsedOr(args.framings, DriveSearch::ParseFramings, QList<bool>{false, true});
    choices.addresses = ParsedOr(args.addresses, DriveSearch::ParseAddresses, AllAddresses());
    choices.stopAtFirst = args.first;
    const LineSettings &line = setup.line;
    // The parity letter and stop-bit count become indexes. O is 1, E is 2, and N or any other
    // letter is 0; two stop bits is 1 and anything else is 0. For example, parity 'E' with 2 stop
    // bits gives indexes 2 and 1.
    const int parityIndex = line.parity == 'O' ? 1 : line.parity == 'E' ? 2 : 0;
    const int stopBitIndex = line.stopBits == 2 ? 1 : 0;
    // The setup's own line settings are passed as the shipped settings, which the usage text says
    // are tried first.
    choices.shipped = {line.rtu, line.baud, parityIndex, stopBitIndex};
    // A network port is refused before anything is opened, because the search varies serial
    // settings that belong to the gateway.
    if (ParsePortName(line.port).IsNetwork())
        throw KvtError(ExitBadInput, QStringLiteral("%1 is a network connection: its serial line's settings are the gateway's, "
                                                    "so kvt find searches serial ports only.").arg(line.port));

    TComm comm;
    PreparePort(comm);
    const QString dataFolder = setup.dataFolder;
    // Names such as COMn resolve through the data folder. The lambda captures a copy of the folder
    // text, so it does not depend on `setup` staying alive.
    comm.PortNameResolver = [dataFolder](const QString &name) { return DataFolder::resolvePortName(dataFolder, name); };
    ApplyPortSetup(comm, {line.port, line.rtu, uint32_t(line.baud), parityIndex, stopBitIndex});
    comm.OpenPort();
    // The error names the port and the comm's two error texts. It is trimmed so that an empty
    // reason leaves no trailing space.
    if (!comm.PortOpen())
        throw KvtError(ExitNoAnswer, QStringLiteral("%1: %2 %3").arg(PortDescription(line.port, dataFolder),
                                                                       comm.PortOpenError(), comm.PortOpenErrorReason()).trimmed());

    DriveFinder finder(comm);
    // With --capture, the finder's probes are recorded; without it OwnCapture gives null.
    finder.UseTrafficObserver(context.OwnCapture());
    QEventLoop loop;
    std::optional<Progress> bar;
    // The finder reports through callbacks. Finished quits the local loop, so loop.exec() below
    // blocks until Finished is called.
    finder.Finished = [&loop] { loop.quit(); };
    // The bar is created on the first progress report, when ProbesTotal is known. If no report
    // ever comes, no bar is shown or finished.
    finder.Progress = [&] {
        if (!bar)
            bar.emplace(QStringLiteral("Searching"), finder.ProbesTotal());
        bar->step(finder.ProbesDone());
    };
    if (setup.verbose)
        finder.onLogLine = [](const QString &text) { WriteErr(text + QLatin1Char('\n')); };
    // Ctrl+C is noticed by polling LineSession's interrupt flag every 20 ms from inside the event
    // loop, and it becomes a cancel of the finder.
    QTimer interrupt;
    QObject::connect(&interrupt, &QTimer::timeout, [&finder] {
        if (LineSession::Interrupted())
            finder.Cancel();
    });
    interrupt.start(20);
    QString error;
    // A failed start ends the command here, so the loop is entered only after a successful start.
    if (!finder.Start(choices, &error))
        throw KvtError(ExitNoAnswer, error);
    loop.exec();
    if (bar)
        bar->finish();

    OutputTable table({{QStringLiteral("address"), QStringLiteral("Address")},
                       {QStringLiteral("framing"), QStringLiteral("Framing")},
                       {QStringLiteral("baud"), QStringLiteral("Baud")},
                       {QStringLiteral("data_bits"), QStringLiteral("Data")},
                       {QStringLiteral("parity"), QStringLiteral("Parity")},
                       {QStringLiteral("stop_bits"), QStringLiteral("Stop")},
                       {QStringLiteral("status"), QStringLiteral("Status")},
                       {QStringLiteral("found"), QStringLiteral("Found")}});
    // Only finds that are not hints count as drives. A hint, a garbled answer at some baud rate,
    // is listed but leaves the status at no answer.
    bool anyDrive = false;
    for (const SearchFind &find : finder.Finds()) {
        anyDrive = anyDrive || !find.hint;
        table.addRow({QString::number(find.address), find.line.ModeText(), QString::number(find.line.baud),
                      find.line.rtu ? QStringLiteral("8") : QStringLiteral("7"), find.line.ParityText(),
                      find.line.StopBitText(), find.statusText,
                      find.hint ? QStringLiteral("hint") : QStringLiteral("drive")});
    }
    // The table is written before any problem is raised, so finds made before a failure still
    // reach the user.
    WriteOut(table.render(setup.format));
    if (!finder.Problem().isEmpty())
        throw KvtError(ExitNoAnswer, finder.Problem());
    // An interrupt or an empty search is explained on stderr. An interrupted search that did find
    // a drive still returns ExitOk.
    if (finder.Cancelled())
        WriteErr(QStringLiteral("kvt: interrupted after %1 of %2 probes.\n").arg(finder.ProbesDone()).arg(finder.ProbesTotal()));
    else if (!anyDrive)
        WriteErr(QStringLiteral("kvt: no drive answered in %1 probes.\n").arg(finder.ProbesDone()));
    return anyDrive ? ExitOk : ExitNoAnswer;
}
