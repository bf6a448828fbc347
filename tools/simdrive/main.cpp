// korvan-veltaro-simdrive: simulated AC drives answering Modbus on a pseudo-terminal, or on the network
// as a Modbus TCP gateway or a serial server would, so that the program (or any Modbus
// master) can be tried without hardware.

#include "SimDriveLine.h"
#include "SimDriveServer.h"
#include "SimParameterTable.h"
#include "datafolder/DataFolder.h"
#include "datafolder/SeriesCatalogue.h"
#include "modbus/SlaveAddress.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>

#include <csignal>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <set>
#include <unistd.h>

using namespace simdrive;

namespace {

// One shared stream on stdout for every normal message; Qt::endl flushes it after each line.
QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

// Writes the message to stderr behind the application name and returns exit status 1, so main can
// end with return fail(...).
int fail(const QString &message)
{
    QTextStream(stderr) << QCoreApplication::applicationName() << ": " << message << Qt::endl;
    return 1;
}

// "1,2,3" or "1-5,9": slave addresses 1..247.
std::optional<std::vector<int>> parseAddresses(const QString &text)
{
    // A std::set merges repeated addresses and keeps them sorted. "3,1-3" yields 1,2,3.
    std::set<int> addresses;
    // SkipEmptyParts drops only truly empty parts. A part of blanks such as " " trims to "" and
    // fails toInt, which rejects the whole text.
    for (const QString &part : text.split(',', Qt::SkipEmptyParts)) {
        const QStringList ends = part.trimmed().split('-');
        bool okFirst = false;
        // okLast starts true for a single number. For three or more pieces it stays false because
        // toInt is never called, so "1-2-3" is rejected.
        bool okLast = ends.size() == 1;
        const int first = ends[0].toInt(&okFirst);
        const int last = ends.size() == 2 ? ends[1].toInt(&okLast) : first;
        // Every range must lie within 1..HighestSlaveAddress and must not run backwards: "5-2" and
        // "0-3" are rejected. A leading '-' as in "-5" leaves an empty first piece that fails
        // toInt.
        if (!okFirst || !okLast || ends.size() > 2 || first < 1 || last > HighestSlaveAddress || first > last)
            return std::nullopt;
        for (int a = first; a <= last; ++a)
            addresses.insert(a);
    }
    // An empty or all-comma text gives no addresses and counts as invalid.
    if (addresses.empty())
        return std::nullopt;
    return std::vector<int>(addresses.begin(), addresses.end());
}

// A symbolic link at `linkPath` to the tty; a link left by an earlier run is replaced,
// anything else at that path is left alone.
bool makeLink(const QString &linkPath, const QString &target, QString *error)
{
    // The parent folder is created first, so a link under a new data folder path such as ports/
    // can be made.
    const QFileInfo info(linkPath);
    if (!QDir().mkpath(info.absolutePath())) {
        *error = QStringLiteral("Cannot create the folder %1").arg(info.absolutePath());
        return false;
    }
    // Any symbolic link at the path is removed, whatever it points to, including a dangling one.
    if (info.isSymLink()) {
        if (!QFile::remove(linkPath)) {
            *error = QStringLiteral("Cannot replace the old link %1").arg(linkPath);
            return false;
        }
    } else if (info.exists()) {
        *error = QStringLiteral("%1 exists and is not a link; it is left as it is").arg(linkPath);
        return false;
    }
    // QFile::link makes a symbolic link whose target is the tty path.
    if (!QFile::link(target, linkPath)) {
        *error = QStringLiteral("Cannot create the link %1 to %2").arg(linkPath, target);
        return false;
    }
    return true;
}

// One parsed --late or --twice value. every = 1 means the fault hits every reply.
struct Fault
{
    std::chrono::microseconds delay{0};
    int every = 1;
};

// "330" or "330:3": milliseconds, and optionally every N-th reply.
std::optional<Fault> parseFault(const QString &text)
{
    // Zero colons give one part and one colon gives two; more than one colon is rejected.
    const QStringList parts = text.split(':');
    if (parts.size() > 2)
        return std::nullopt;
    bool msOk = false;
    // The milliseconds may be fractional: "0.5" becomes 500 µs after the qint64 truncation below.
    const double ms = parts[0].toDouble(&msOk);
    bool everyOk = true;
    const int every = parts.size() == 2 ? parts[1].toInt(&everyOk) : 1;
    if (!msOk || ms < 0 || ms > 10000 || !everyOk || every < 1)
        return std::nullopt;
    // "330:3" gives 330000 µs applied to every third reply.
    return Fault{std::chrono::microseconds(qint64(ms * 1000)), every};
}

} // namespace

int main(int argc, char **argv)
{
    // The signals that end the program are taken by sigwait() below; blocking them
    // before the line's thread starts keeps them away from that thread.
    sigset_t endSignals;
    sigemptyset(&endSignals);
    sigaddset(&endSignals, SIGINT);
    sigaddset(&endSignals, SIGTERM);
    sigaddset(&endSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);

    // The application object is created only after the signals are blocked, so any thread Qt
    // starts inherits the mask.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("korvan-veltaro-simdrive"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Simulated AC drives answering Modbus ASCII or RTU on a pseudo-terminal.\n"
        "Each drive has status registers 1000H-1005H that follow the commands written to 2000H,\n"
        "the parameters of the chosen series table, and the clone module."));
    parser.addHelpOption();
    const QCommandLineOption modeOption(QStringLiteral("mode"), QStringLiteral("Framing: ascii or rtu (default ascii)."),
                                        QStringLiteral("ascii|rtu"), QStringLiteral("ascii"));
    const QCommandLineOption addressesOption(QStringLiteral("addresses"),
                                             QStringLiteral("Slave addresses on the line, e.g. 1,2,3 or 1-10 (default 1-5, the addresses the shipped scan settings poll)."),
                                             QStringLiteral("list"), QStringLiteral("1-5"));
    const DriveSeriesInfo &below = KnownDriveSeries()[0];
    const DriveSeriesInfo &above = KnownDriveSeries()[1];
    const QCommandLineOption seriesOption(QStringLiteral("series"),
                                          QStringLiteral("Drive series: %1 (%2) or %3 (%4); default %1.")
                                              .arg(below.letter, below.name, above.letter, above.name),
                                          QStringLiteral("%1|%2").arg(below.letter, above.letter), below.letter);
    const QCommandLineOption tablesOption(QStringLiteral("tables"),
                                          QStringLiteral("Folder with %1 and %2 (default: database1 beside this program, "
                                                         "else the installed seed folder).")
                                              .arg(below.tableFile, above.tableFile),
                                          QStringLiteral("folder"));
    const QCommandLineOption linkOption(QStringLiteral("link"),
                                        QStringLiteral("Create a symbolic link at this path to the pseudo-terminal, e.g. <data folder>/ports/COM1; removed at exit."),
                                        QStringLiteral("path"));
    const QCommandLineOption deviceOption(QStringLiteral("device"),
                                          QStringLiteral("Serve this tty device instead of a new pseudo-terminal."),
                                          QStringLiteral("path"));
    const QCommandLineOption baudOption(QStringLiteral("baud"),
                                        QStringLiteral("The drive's baud rate: on a pseudo-terminal a master at another rate is not heard. The line runs at its pace: a request is whole once its characters would have come in, and the reply's characters go out one by one at this rate; default none (any rate, at once)."),
                                        QStringLiteral("rate"), QStringLiteral("0"));
    const QCommandLineOption bitsOption(QStringLiteral("bits"),
                                        QStringLiteral("Bits of one character on the paced line: 10 (default), or 11 for 8 data bits with parity or two stop bits."),
                                        QStringLiteral("10|11"), QStringLiteral("10"));
    const QCommandLineOption parityOption(QStringLiteral("parity"),
                                          QStringLiteral("The drive's parity, N, O or E: on a pseudo-terminal a master at the drive's baud rate with other settings gets garbled replies; default any."),
                                          QStringLiteral("N|O|E"));
    const QCommandLineOption stopBitsOption(QStringLiteral("stop-bits"),
                                            QStringLiteral("The drive's stop bits, 1 or 2, checked as --parity is; default any."),
                                            QStringLiteral("1|2"));
    const QCommandLineOption turnaroundOption(QStringLiteral("turnaround"),
                                              QStringLiteral("Milliseconds a drive takes before it starts to answer a whole request (default 0)."),
                                              QStringLiteral("ms"), QStringLiteral("0"));
    const QCommandLineOption lateOption(QStringLiteral("late"),
                                        QStringLiteral("Fault mode: answer MS milliseconds late (after the turnaround); with :N only every N-th reply, e.g. 330 or 330:3."),
                                        QStringLiteral("ms[:n]"));
    const QCommandLineOption twiceOption(QStringLiteral("twice"),
                                         QStringLiteral("Fault mode: send each reply a second time MS milliseconds after the first; with :N only every N-th reply, e.g. 10 or 10:2."),
                                         QStringLiteral("ms[:n]"));
    const QCommandLineOption dropOption(QStringLiteral("drop"),
                                        QStringLiteral("Fault mode: never send every N-th reply, e.g. 3 drops replies 3, 6, 9 and so on."),
                                        QStringLiteral("n"));
    const QCommandLineOption verboseOption(QStringLiteral("verbose"), QStringLiteral("Print every frame received and sent."));
    const QCommandLineOption tcpOption(QStringLiteral("tcp"),
                                       QStringLiteral("Serve Modbus TCP on this TCP port instead of a serial line (a Modbus TCP gateway)."),
                                       QStringLiteral("port"));
    const QCommandLineOption serialTcpOption(QStringLiteral("serial-tcp"),
                                             QStringLiteral("Serve the line's raw bytes (framed as --mode) on this TCP port instead of a serial line (a serial server)."),
                                             QStringLiteral("port"));
    const QCommandLineOption bindOption(QStringLiteral("bind"),
                                        QStringLiteral("Address that --tcp and --serial-tcp listen on (default 127.0.0.1, this computer only)."),
                                        QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    // Options appear in --help in the order they are added, so --parity and --stop-bits are listed
    // before the rest.
    parser.addOptions({parityOption, stopBitsOption});
    parser.addOptions({modeOption, addressesOption, seriesOption, tablesOption, linkOption, deviceOption, baudOption,
                       bitsOption, turnaroundOption, lateOption, twiceOption, dropOption, verboseOption, tcpOption, serialTcpOption, bindOption});
    // process() prints help, or an error for an unknown option or a missing value, and exits the
    // program itself.
    parser.process(app);

    SimDriveLine::Options options;
    // The comparison is made on the lower-cased text, so "RTU" and "Ascii" are accepted.
    const QString mode = parser.value(modeOption).toLower();
    if (mode != QLatin1String("ascii") && mode != QLatin1String("rtu"))
        return fail(QStringLiteral("--mode must be ascii or rtu, not \"%1\"").arg(parser.value(modeOption)));
    options.mode = mode == QLatin1String("rtu") ? LineMode::Rtu : LineMode::Ascii;

    const auto addresses = parseAddresses(parser.value(addressesOption));
    if (!addresses)
        return fail(QStringLiteral("--addresses must list slave addresses from 1 to 247, e.g. 1,2,3 or 1-5, not \"%1\"")
                        .arg(parser.value(addressesOption)));

    const std::optional<int> chosenSeries = DriveSeriesOfLetter(parser.value(seriesOption));
    if (!chosenSeries)
        return fail(QStringLiteral("--series must be %1 or %2, not \"%3\"")
                        .arg(below.letter, above.letter, parser.value(seriesOption)));
    const int series = *chosenSeries;

    bool baudOk = false;
    // A text that is not a whole number makes toInt return 0 with baudOk false, and the check
    // below rejects it.
    options.baud = parser.value(baudOption).toInt(&baudOk);
    if (!baudOk || options.baud < 0)
        return fail(QStringLiteral("--baud must be a whole number of bits a second, not \"%1\"").arg(parser.value(baudOption)));
    // Only a positive rate is copied into the line settings. The default 0 leaves settings.baud as
    // it is, which the help describes as any rate, delivered at once.
    if (options.baud > 0)
        options.settings.baud = options.baud;
    if (parser.isSet(parityOption)) {
        // The letter is upper-cased before the check and stored as a single char, so "e" becomes
        // 'E'.
        const QString parity = parser.value(parityOption).toUpper();
        if (parity != QLatin1String("N") && parity != QLatin1String("O") && parity != QLatin1String("E"))
            return fail(QStringLiteral("--parity must be N, O or E, not \"%1\"").arg(parser.value(parityOption)));
        options.settings.parity = parity.at(0).toLatin1();
    }
    if (parser.isSet(stopBitsOption)) {
        const QString stopBits = parser.value(stopBitsOption);
        if (stopBits != QLatin1String("1") && stopBits != QLatin1String("2"))
            return fail(QStringLiteral("--stop-bits must be 1 or 2, not \"%1\"").arg(stopBits));
        options.settings.stopBits = stopBits.toInt();
    }
    // A non-numeric --bits gives 0 from toInt, which the 10-or-11 check rejects.
    options.bitsPerCharacter = parser.value(bitsOption).toInt();
    if (options.bitsPerCharacter != 10 && options.bitsPerCharacter != 11)
        return fail(QStringLiteral("--bits must be 10 or 11, not \"%1\"").arg(parser.value(bitsOption)));
    bool turnaroundOk = false;
    const double turnaroundMs = parser.value(turnaroundOption).toDouble(&turnaroundOk);
    if (!turnaroundOk || turnaroundMs < 0 || turnaroundMs > 10000)
        return fail(QStringLiteral("--turnaround must be a number of milliseconds from 0 to 10000, not \"%1\"")
                        .arg(parser.value(turnaroundOption)));
    // "2.5" ms becomes 2500 µs. Fractions below a microsecond are truncated.
    options.turnaround = std::chrono::microseconds(qint64(turnaroundMs * 1000));
    // --late and --twice: a delay, on every reply or on every N-th.
    struct FaultOption
    {
        const QCommandLineOption &option;
        const char *example;
        std::chrono::microseconds &delay;
        int &every;
    };
    // --late and --twice are each optional and independent; an option that is not given keeps the
    // defaults in options.
    for (const FaultOption &f : {FaultOption{lateOption, "330 or 330:3", options.late, options.lateEvery},
                                 FaultOption{twiceOption, "10 or 10:2", options.twice, options.twiceEvery}}) {
        if (!parser.isSet(f.option))
            continue;
        const auto fault = parseFault(parser.value(f.option));
        if (!fault)
            return fail(QStringLiteral("--%1 must be milliseconds from 0 to 10000, optionally with :N for every N-th "
                                       "reply, e.g. %2, not \"%3\"")
                            .arg(f.option.names().constFirst(), QLatin1String(f.example), parser.value(f.option)));
        f.delay = fault->delay;
        f.every = fault->every;
    }
    if (parser.isSet(dropOption)) {
        bool dropOk = false;
        // 1 is accepted; by the help text it means no reply is ever sent.
        options.dropEvery = parser.value(dropOption).toInt(&dropOk);
        if (!dropOk || options.dropEvery < 1)
            return fail(QStringLiteral("--drop must be a whole number from 1 up, not \"%1\"").arg(parser.value(dropOption)));
    }

    // The tables are only read, so an installed copy uses the installed seed folder.
    const QString besideProgram = QCoreApplication::applicationDirPath() + QStringLiteral("/database1");
    // --tables wins. Without it, a database1 folder beside the executable is used if it is a
    // directory; otherwise the installed seed folder is used.
    const QString tables = parser.isSet(tablesOption) ? parser.value(tablesOption)
        : QFileInfo(besideProgram).isDir()            ? besideProgram
                                                      : DataFolder::seedFolder(QCoreApplication::applicationDirPath());
    std::vector<SimParameter> parameters;
    // A folder or table that cannot be read throws. The error names both the table file and the
    // folder. An empty table is not an error and gives zero parameters.
    try {
        parameters = loadParameterTable(tables, series);
    } catch (const std::exception &e) {
        return fail(QStringLiteral("Cannot read the parameter table %1 in %2: %3")
                        .arg(parameterTableFile(series), tables, QString::fromLocal8Bit(e.what())));
    }

    // The mutex keeps trace lines, which may come from the line's thread, from interleaving with
    // the banner printed here. The line and server are declared after it, so they are destroyed
    // first and the lambda's reference stays valid while they run.
    std::mutex printMutex;
    if (parser.isSet(verboseOption)) {
        // Without --verbose, trace stays empty.
        options.trace = [&printMutex](const QString &line) {
            std::lock_guard lock(printMutex);
            out() << line << Qt::endl;
        };
    }

    // The network branch replaces the serial line entirely, and --device and --link are not used
    // in it.
    if (parser.isSet(tcpOption) || parser.isSet(serialTcpOption)) {
        if (parser.isSet(tcpOption) && parser.isSet(serialTcpOption))
            return fail(QStringLiteral("give either --tcp or --serial-tcp, not both"));
        // The fault modes are wired only into SimDriveLine's options, so they are refused here
        // rather than silently ignored.
        if (parser.isSet(lateOption) || parser.isSet(twiceOption) || parser.isSet(dropOption))
            return fail(QStringLiteral("--late, --twice and --drop act on a serial line, not with --tcp or --serial-tcp"));
        const bool modbusTcp = parser.isSet(tcpOption);
        const QString portText = parser.value(modbusTcp ? tcpOption : serialTcpOption);
        bool portOk = false;
        const int port = portText.toInt(&portOk);
        // A non-numeric text fails toInt, and 0 or anything above 65535 is outside the uint16_t
        // port range.
        if (!portOk || port < 1 || port > 65535)
            return fail(QStringLiteral("the TCP port must be a whole number from 1 to 65535, not \"%1\"").arg(portText));
        SimDriveServer::Options serverOptions;
        // With --serial-tcp the bytes are framed as --mode, ASCII or RTU; with --tcp they are
        // framed as MBAP.
        serverOptions.protocol = modbusTcp ? SimDriveServer::Protocol::ModbusTcp : SimDriveServer::Protocol::SerialBytes;
        serverOptions.mode = options.mode;
        serverOptions.bindAddress = parser.value(bindOption);
        serverOptions.port = uint16_t(port);
        // The server gets a copy of the same trace function, so verbose output also goes through
        // printMutex.
        serverOptions.trace = options.trace;
        SimDriveServer server(SimDriveBus(*addresses, parameters), serverOptions);
        QString error;
        // start() fills error, for example when the port cannot be bound, and the program ends
        // with that text.
        if (!server.start(&error))
            return fail(error);
        QStringList addressTexts;
        for (int a : *addresses)
            addressTexts << QString::number(a);
        {
            std::lock_guard lock(printMutex);
            out() << "Simulated drives " << addressTexts.join(',') << " ("
                  << KnownDriveSeries()[series].name << ", " << parameters.size()
                  << " parameters) answer "
                  << (modbusTcp ? QStringLiteral("Modbus TCP")
                                : QStringLiteral("Modbus %1 as raw bytes").arg(options.mode == LineMode::Rtu ? "RTU" : "ASCII"))
                  << " on " << serverOptions.bindAddress << " port " << server.port() << Qt::endl;
            // An address containing ':' is taken as an IPv6 literal and bracketed, so "::1" prints
            // as [::1]:port.
            const QString host = serverOptions.bindAddress.contains(':') ? '[' + serverOptions.bindAddress + ']'
                                                                          : serverOptions.bindAddress;
            out() << "Connect to " << (modbusTcp ? "tcp://" : "serial+tcp://") << host << ':' << server.port()
                  << Qt::endl;
            out() << "Stop with Ctrl+C." << Qt::endl;
        }
        // sigwait() blocks the main thread until SIGINT, SIGTERM or SIGHUP arrives. Which one
        // arrived does not change the shutdown.
        int signal = 0;
        sigwait(&endSignals, &signal);
        server.stop();
        return 0;
    }

    // Without --device a fresh pseudo-terminal is opened, and ttyPath() then names it for the
    // banner and the link.
    SimDriveLine line(SimDriveBus(*addresses, parameters), options);
    QString error;
    const bool started = parser.isSet(deviceOption) ? line.startOnDevice(parser.value(deviceOption), &error)
                                                    : line.startOnPseudoTerminal(&error);
    if (!started)
        return fail(error);
    // A notice is printed as a warning only; the line keeps running.
    if (!line.notice().isEmpty())
        QTextStream(stderr) << QCoreApplication::applicationName() << ": " << line.notice() << Qt::endl;

    QString linkPath;
    if (parser.isSet(linkOption)) {
        // The absolute path is stored so the printed path and the removal at exit name the same
        // file.
        linkPath = QFileInfo(parser.value(linkOption)).absoluteFilePath();
        if (!makeLink(linkPath, line.ttyPath(), &error))
            return fail(error);
    }

    QStringList addressTexts;
    for (int a : *addresses)
        addressTexts << QString::number(a);
    {
        std::lock_guard lock(printMutex);
        out() << "Simulated drives " << addressTexts.join(',') << " ("
              << KnownDriveSeries()[series].name << ", " << parameters.size()
              << " parameters) answer Modbus " << (options.mode == LineMode::Rtu ? "RTU" : "ASCII") << " on "
              << line.ttyPath() << Qt::endl;
        if (!linkPath.isEmpty())
            out() << "Linked as " << linkPath << Qt::endl;
        out() << "Stop with Ctrl+C." << Qt::endl;
    }

    int signal = 0;
    sigwait(&endSignals, &signal);
    line.stop();
    // The link is removed only if it still points at this run's tty, so a link that another run
    // has since replaced is left in place.
    if (!linkPath.isEmpty() && QFileInfo(linkPath).symLinkTarget() == line.ttyPath())
        QFile::remove(linkPath);
    return 0;
}
