/*
 * Turns the parsed command line into the Setup a command runs with: each connection option that is
 * given wins, else the value the window saved in com_pro.dbf or dspara.dbf of the data folder.
 * ResolveSetup first fixes the data folder, then reads both tables once and keeps each table's
 * failure text instead of throwing, so a table that cannot be read matters only when some option
 * has to fall back to it. Every rejection throws KvtError with ExitBadInput before any port is
 * opened, and ParseNumber is the check shared by the numeric options.
 */
#include "kvt/KvtSetup.h"

#include "datafolder/DataFolder.h"
#include "datafolder/SeriesCatalogue.h"
#include "datafolder/Settings.h"
#include "dbf/DbfQuery.h"
#include "kvt/KvtError.h"
#include "modbus/FastPolling.h"
#include "modbus/FrameCodec.h"
#include "serial/LineChoices.h"
#include "serial/PortName.h"

#include <QDir>
#include <QFileInfo>

int ParseNumber(const QString &text, int low, int high, const QString &what)
{
    // The conversion, the digit check on the trimmed text and the range must all pass; "70000" for
    // --timeout (0 to 60000) converts but fails the range. The message quotes the text as it was
    // typed.
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok || !FrameCodec::IsAllDigits(text.trimmed()) || value < low || value > high)
        throw KvtError(ExitBadInput, QStringLiteral("%1 \"%2\" is not a number from %3 to %4.")
                                         .arg(what, text)
                                         .arg(low)
                                         .arg(high));
    return value;
}

Setup ResolveSetup(const KvtArguments &args, const QString &programFolder)
{
    Setup setup;
    setup.format = args.format;
    setup.verbose = args.verbose;
    setup.separator = DecimalSeparator::ReadDecimalSeparator();
    if (!args.dataFolder.isEmpty()) {
        if (!QFileInfo(args.dataFolder).isDir())
            throw KvtError(ExitBadInput, QStringLiteral("The data folder %1 does not exist.").arg(args.dataFolder));
        // A folder that is named must exist; it is made absolute so the later paths do not depend
        // on the working directory.
        setup.dataFolder = QDir(args.dataFolder).absolutePath();
    } else {
        QString error;
        // An empty result means no data folder was found, and `error` then holds the reason that
        // is thrown.
        setup.dataFolder = DataFolder::locate(programFolder, &error);
        if (setup.dataFolder.isEmpty())
            throw KvtError(ExitBadInput, error);
    }

    DbfQuery query;
    query.setFolder(setup.dataFolder + QLatin1Char('/'));
    ComProSettings saved;
    // An empty failure text means the table loaded; otherwise the text is kept for needSaved.
    const QString comProFailure = LoadSettingsTable(query, QStringLiteral("com_pro.dbf"), [&] { LoadComPro(query, saved); });
    DsparaSettings dspara;
    // Starts at -1, so a value that the table never sets fails the range check on the series below
    // and leaves the series unset.
    dspara.seriesIndex = -1;
    const QString dsparaFailure = LoadSettingsTable(query, QStringLiteral("dspara.dbf"), [&] { LoadDspara(query, dspara); });
    // Throws only when an option falls back to a table that failed; an option that is given never
    // reads a saved value.
    const auto needSaved = [&](const QString &failure, const QString &option) {
        if (!failure.isEmpty())
            throw KvtError(ExitBadInput, QStringLiteral("%1 is not given and the saved settings cannot be read: %2")
                                             .arg(option, failure));
    };

    LineSettings &line = setup.line;
    line.dataFolder = setup.dataFolder;
    if (!args.port.isEmpty()) {
        line.port = args.port;
    } else {
        needSaved(comProFailure, QStringLiteral("--port"));
        // A saved index 0 names "COM1", index 6 names "COM7"; a negative index means the user
        // typed a path in the window.
        line.port = saved.comPortIndex >= 0 ? QStringLiteral("COM%1").arg(saved.comPortIndex + 1) : saved.typedPortPath;
        if (line.port.isEmpty())
            throw KvtError(ExitBadInput, QStringLiteral("No port is given and none is saved: name one with --port "
                                                        "(COM1 or /dev/ttyUSB0)."));
    }

    // Typed text is trimmed and upper-cased before it is looked up in `items`. When nothing is
    // typed, the saved index is used if it lies inside `items`, else `fallback`, so a stale index
    // never indexes past the list.
    const auto choice = [&](const QString &given, const QString &option, const QStringList &items, int savedIndex,
                            int fallback) {
        if (given.isEmpty()) {
            needSaved(comProFailure, option);
            return savedIndex >= 0 && savedIndex < items.size() ? savedIndex : fallback;
        }
        const int index = int(items.indexOf(given.trimmed().toUpper()));
        if (index < 0)
            throw KvtError(ExitBadInput, QStringLiteral("%1 \"%2\" is not one of: %3.")
                                             .arg(option, given, items.join(QStringLiteral(", "))));
        return index;
    };
    // Index 1 of the modes is RTU; every other index gives ASCII.
    line.rtu = choice(args.mode, QStringLiteral("--mode"), LineChoices::Modes, saved.modbusModeIndex, 0) == 1;
    const int baudIndex = choice(args.baud, QStringLiteral("--baud"), LineChoices::BaudRates, saved.baudIndex, 3);
    line.baud = LineChoices::BaudRates[baudIndex].toInt();
    // A gateway takes a request in much less time than the slowest line needs for it: the
    // timer ticks as at the highest baud rate, as in the window.
    const bool network = ParsePortName(line.port).IsNetwork();
    // For a gateway the tick is the one for the last, highest baud rate, whatever baud rate is
    // chosen.
    line.tickMs = TickMsForBaudIndex(network ? int(LineChoices::BaudRates.size()) - 1 : baudIndex);
    // The parity stored is the first letter of the chosen entry.
    line.parity = LineChoices::Parities[choice(args.parity, QStringLiteral("--parity"), LineChoices::Parities,
                                               saved.parityIndex, 0)]
                      .at(0)
                      .toLatin1();
    // The stop-bit index counts from zero: index 0 gives 1 stop bit, index 1 gives 2.
    line.stopBits = choice(args.stopBits, QStringLiteral("--stop-bits"), LineChoices::StopBits, saved.stopBitIndex, 0) + 1;
    if (args.timeout.isEmpty()) {
        needSaved(comProFailure, QStringLiteral("--timeout"));
        line.replyTimeoutMs = saved.replyTimeoutMs;
    } else {
        line.replyTimeoutMs = ParseNumber(args.timeout, 0, 60000, QStringLiteral("--timeout"));
    }

    line.fast = args.fast;
    // A typed turnaround is always checked; the saved one is read only with --fast and is replaced
    // by the default when it lies outside 0 to MaxTurnaroundMs. Without either, turnaroundMs keeps
    // the LineSettings default.
    if (!args.turnaround.isEmpty()) {
        line.turnaroundMs = ParseNumber(args.turnaround, 0, FastPolling::MaxTurnaroundMs, QStringLiteral("--turnaround"));
    } else if (args.fast) {
        needSaved(comProFailure, QStringLiteral("--turnaround"));
        line.turnaroundMs = saved.turnaroundMs >= 0 && saved.turnaroundMs <= FastPolling::MaxTurnaroundMs
                                ? saved.turnaroundMs
                                : FastPolling::DefaultTurnaroundMs;
    }
    // As with the turnaround, the saved gap is consulted only with --fast; otherwise frameGap
    // keeps the LineSettings default.
    if (!args.gap.isEmpty()) {
        const QString gap = args.gap.trimmed().toLower();
        if (gap != QLatin1String("minimum") && gap != QLatin1String("recommended"))
            throw KvtError(ExitBadInput, QStringLiteral("--gap \"%1\" is neither minimum (3.5 characters) nor "
                                                        "recommended (1.75 ms above 19200 baud).")
                                             .arg(args.gap));
        line.frameGap = gap == QLatin1String("minimum") ? LineTiming::FrameGap::Minimum
                                                         : LineTiming::FrameGap::Recommended;
    } else if (args.fast) {
        needSaved(comProFailure, QStringLiteral("--gap"));
        line.frameGap = saved.minimumFrameGap ? LineTiming::FrameGap::Minimum : LineTiming::FrameGap::Recommended;
    }

    // A failed dspara.dbf never throws: the series then stays -1 and the saved address stays
    // empty.
    if (!args.series.isEmpty()) {
        const std::optional<int> series = DriveSeriesOfLetter(args.series.trimmed());
        if (!series)
            throw KvtError(ExitBadInput, QStringLiteral("--series \"%1\" is neither L (QX70_Below22KW) nor H "
                                                        "(QX70_Above30KW).")
                                             .arg(args.series));
        setup.seriesIndex = *series;
    } else if (dsparaFailure.isEmpty() && dspara.seriesIndex >= 0 && dspara.seriesIndex < KnownDriveSeries().size()) {
        setup.seriesIndex = dspara.seriesIndex;
    }
    if (dsparaFailure.isEmpty())
        setup.savedAddress = dspara.machineId;
    return setup;
}
