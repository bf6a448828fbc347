/*
 * Is kvt's entry point. It turns the command-line words into KvtArguments, looks the command up in
 * one table that also holds every command's summary and usage text, and runs the command's
 * handler. The handler gets a CommandContext built from the arguments and the resolved setup.
 * Options are matched through maps from option text to KvtArguments member pointers, so an option
 * is added by one map entry plus its member. The general usage is assembled once from the same
 * command table, so its command list follows the table's order and wording. Every KvtError and
 * every other standard exception is caught in RunKvt and turned into a message on stderr and an
 * exit status.
 */
#include "kvt/Kvt.h"

#include "kvt/CommandContext.h"
#include "kvt/Commands.h"
#include "kvt/KvtError.h"
#include "kvt/KvtSetup.h"

#include <QList>
#include <QMap>
#include <utility>

namespace {

// Options that take a value, and the member each fills.
const QMap<QString, QString KvtArguments::*> ValueOptions = {
    {QStringLiteral("--port"), &KvtArguments::port},
    {QStringLiteral("--mode"), &KvtArguments::mode},
    {QStringLiteral("--baud"), &KvtArguments::baud},
    {QStringLiteral("--parity"), &KvtArguments::parity},
    {QStringLiteral("--stop-bits"), &KvtArguments::stopBits},
    {QStringLiteral("--timeout"), &KvtArguments::timeout},
    {QStringLiteral("--turnaround"), &KvtArguments::turnaround},
    {QStringLiteral("--gap"), &KvtArguments::gap},
    {QStringLiteral("--series"), &KvtArguments::series},
    {QStringLiteral("--address"), &KvtArguments::address},
    {QStringLiteral("--data-folder"), &KvtArguments::dataFolder},
    {QStringLiteral("--watch"), &KvtArguments::watch},
    {QStringLiteral("--hold"), &KvtArguments::hold},
    {QStringLiteral("--out"), &KvtArguments::out},
    {QStringLiteral("--in"), &KvtArguments::in},
    {QStringLiteral("--codes"), &KvtArguments::codes},
    {QStringLiteral("--bauds"), &KvtArguments::bauds}, {QStringLiteral("--framings"), &KvtArguments::framings}, {QStringLiteral("--addresses"), &KvtArguments::addresses},
    {QStringLiteral("--seconds"), &KvtArguments::seconds},
    {QStringLiteral("--capture"), &KvtArguments::capture},
    {QStringLiteral("--read"), &KvtArguments::read},
    {QStringLiteral("--slave"), &KvtArguments::slave},
    {QStringLiteral("--function"), &KvtArguments::function},
};
// Flags take no value and only ever set their member to true, so repeating one changes nothing. -h
// and -v share the members of --help and --verbose.
const QMap<QString, bool KvtArguments::*> FlagOptions = {
    {QStringLiteral("--help"), &KvtArguments::help},
    {QStringLiteral("-h"), &KvtArguments::help},
    {QStringLiteral("--version"), &KvtArguments::version},
    {QStringLiteral("--verbose"), &KvtArguments::verbose},
    {QStringLiteral("-v"), &KvtArguments::verbose},
    {QStringLiteral("--dry-run"), &KvtArguments::dryRun},
    {QStringLiteral("--defaults"), &KvtArguments::defaults},
    {QStringLiteral("--no-retry"), &KvtArguments::noRetry},
    {QStringLiteral("--force"), &KvtArguments::force},
    {QStringLiteral("--fast"), &KvtArguments::fast},
    {QStringLiteral("--first"), &KvtArguments::first},
    {QStringLiteral("--failures"), &KvtArguments::failures},
};

// A kvt command: its name, its lines in kvt's usage (its form and what it does), its own
// usage text and what runs it.
struct KvtCommand
{
    // Matched exactly against the first non-option argument.
    QString name;
    // One or more pairs of form and description; clone has two, and each pair becomes its own line
    // in the general usage.
    QList<std::pair<QString, QString>> summary;
    // Printed whole for kvt COMMAND --help and for kvt help COMMAND.
    QString usage;
    // The handler; its return value becomes kvt's exit status unless it throws.
    int (*run)(CommandContext &context);
};

// Every command, in the order kvt's usage lists them.
const QList<KvtCommand> Commands = {
    {QStringLiteral("status"),
     {{QStringLiteral("status ADDR..."), QStringLiteral("status of each slave (--watch MS repeats)")}},
     QStringLiteral("Usage: kvt status ADDR... [--watch MS]\n"
                    "Reads the status registers of each slave (1-247; ranges such as 1-4 allowed): frequency,\n"
                    "DC voltage, speed, current, output voltage, status text and lit lamps.\n"
                    "  --watch MS   poll again every MS milliseconds, one line per poll with a time stamp,\n"
                    "               until Ctrl+C, which ends with a summary on stderr\n"),
     RunStatus},
    {QStringLiteral("get"),
     {{QStringLiteral("get CODE..."), QStringLiteral("parameter values with name and range")}},
     QStringLiteral("Usage: kvt get CODE... [--address N] [--series L|H]\n"
                    "Reads parameters (F113 or 113) and shows each value with its decimals, its name and\n"
                    "its range from the series table.\n"),
     RunGet},
    {QStringLiteral("set"),
     {{QStringLiteral("set CODE VALUE"), QStringLiteral("check, write and read back one parameter")}},
     QStringLiteral("Usage: kvt set CODE VALUE [--address N] [--series L|H]\n"
                    "Checks VALUE as the modify dialog does (range, limits set by other parameters,\n"
                    "decimals, largest register word), writes it, reads it back and shows both.\n"
                    "Address 0 broadcasts the write; nothing is read back then.\n"),
     RunSet},
    {QStringLiteral("read-all"),
     {{QStringLiteral("read-all --out FILE"), QStringLiteral("read every parameter into a file (.dbf, .xls, .csv)")}},
     QStringLiteral("Usage: kvt read-all --out FILE [--codes LIST] [--no-retry] [--force]\n"
                    "Reads every parameter of the series table, one request a tick, each sent up to four\n"
                    "times, and writes the values to FILE: .dbf (a function table), .xls (a workbook with\n"
                    "\"Function\" and \"Value\" columns) or .csv (code,name,value).\n"
                    "  --codes LIST  only these codes, e.g. F100-F150,F200\n"
                    "  --no-retry    leave a parameter behind after its first failed request\n"
                    "  --force       replace FILE when it exists\n"),
     RunReadAll},
    {QStringLiteral("write-all"),
     {{QStringLiteral("write-all --in FILE"), QStringLiteral("write a file's parameters to the drive (--dry-run)")}},
     QStringLiteral("Usage: kvt write-all --in FILE [--dry-run] [--force] [--codes LIST] [--no-retry]\n"
                    "Writes the parameters of FILE (.dbf, .xls or .csv) that a write of the whole table\n"
                    "writes: not reserved, not read-only, not marked unwritable. Every value is checked\n"
                    "before the first write goes out, against its limits too, as set checks one: a limit\n"
                    "set by another parameter is the value FILE writes for it, else the drive's, read\n"
                    "first. One value out of range refuses the whole file (exit status 3).\n"
                    "  --dry-run     list what would be written and send nothing; values whose limits\n"
                    "                are parameters on the drive are named as not checked\n"
                    "  --force       write the values without the limit checks\n"),
     RunWriteAll},
    {QStringLiteral("compare"),
     {{QStringLiteral("compare --in FILE"), QStringLiteral("list parameters whose drive value differs (--defaults)")}},
     QStringLiteral("Usage: kvt compare --in FILE | --defaults [--codes LIST]\n"
                    "Reads the drive and lists every parameter whose value differs from FILE, or with\n"
                    "--defaults from the series table's defaults. Values in FILE may use \".\" or \",\"\n"
                    "as the decimal point. Exit status 0 when all are equal, 1 when any differs or\n"
                    "could not be read.\n"),
     RunCompare},
    {QStringLiteral("command"),
     {{QStringLiteral("command ADDR NAME"), QStringLiteral("fwd, rev, start, dec-stop, free-stop, reset, jog-fwd, jog-rev")}},
     QStringLiteral("Usage: kvt command ADDR fwd|rev|start|dec-stop|free-stop|reset|jog-fwd|jog-rev [--hold MS]\n"
                    "Sends a run command to register 2000H; address 0 broadcasts it. A jog is pressed,\n"
                    "held for --hold MS (500 when not given) and released.\n"),
     RunControlCommand},
    {QStringLiteral("raw"),
     {{QStringLiteral("raw ADDR read|write REGISTER COUNT|VALUE"), QStringLiteral("one Modbus request, as the single user command sends it")}},
     QStringLiteral("Usage: kvt raw ADDR read REGISTER COUNT | kvt raw ADDR write REGISTER VALUE\n"
                    "One request as the single user command sends it: function 03 or 06, REGISTER as up\n"
                    "to four hex digits, COUNT or VALUE as a decimal number 0-65535 or 0x and up to four\n"
                    "hex digits.\n"),
     RunRaw},
    {QStringLiteral("scan"),
     {{QStringLiteral("scan FROM-TO | A,B,..."), QStringLiteral("which slaves answer, with their status")}},
     QStringLiteral("Usage: kvt scan FROM-TO | kvt scan A,B,...\n"
                    "Asks each slave for its status and lists those that answer.\n"),
     RunScan},
    {QStringLiteral("clone"),
     {{QStringLiteral("clone upload --out FILE"), QStringLiteral("a drive's parameter set through its clone module")},
      {QStringLiteral("clone download --in FILE"), QStringLiteral("a clone list back to the drive")}},
     QStringLiteral("Usage: kvt clone upload --out FILE.xls [--force] | kvt clone download --in FILE.xls\n"
                    "Copies a drive's parameter set through its clone module into a workbook with the\n"
                    "clone list's \"Function\" and \"Value\" columns, or writes such a list back. The\n"
                    "module is enabled before the transfer and disabled after it. A download takes the\n"
                    "header's copy code, voltage and power from the list's F639, F104 and F103 rows.\n"),
     RunClone},
    {QStringLiteral("ports"),
     {{QStringLiteral("ports"), QStringLiteral("the serial ports present, by the names --port takes")}},
     QStringLiteral("Usage: kvt ports [--json|--csv]\n"
                    "Lists USB serial adapters (with maker, model and serial number), on-board ports and\n"
                    "the data folder's COMn links. The first column is the name to give --port: an\n"
                    "adapter's /dev/serial/by-id path finds it in any USB socket.\n"),
     RunPorts},
    {QStringLiteral("find"), {{QStringLiteral("find [--first]"), QStringLiteral("drives on the port at any line settings and address")}}, FindUsage(), RunFind},
    {QStringLiteral("monitor"),
     {{QStringLiteral("monitor"), QStringLiteral("listen to a line that another master drives; sends nothing")}},
     QStringLiteral("Usage: kvt monitor [--seconds N] [--capture FILE.pcap] [--slave N] [--function FC] [--failures]\n"
                    "       kvt monitor --read FILE.pcap\n"
                    "Listens on the port with the line settings and never sends: the port is opened\n"
                    "read-only. Every frame heard is shown with its time, direction, slave, function and\n"
                    "meaning for the series; bad frames (bad CRC or LRC, cut, noise) and requests with no\n"
                    "reply are named. Runs until Ctrl+C; the figures per slave go to stderr at the end.\n"
                    "  --seconds N     stop after N seconds\n"
                    "  --capture FILE  write every frame to a pcap file (Modbus RTU in UDP, port 5020)\n"
                    "  --read FILE     decode such a capture instead of listening\n"
                    "  --slave N, --function FC, --failures\n"
                    "                  show only one slave, one function (hex), or only failures\n"
                    "  --json          one object a frame\n"),
     RunMonitor},
};

// Searches the list linearly by exact name. The returned pointer points into the static Commands
// list and stays valid for the program's life. Unknown names and the empty string give null.
const KvtCommand *FindCommand(const QString &name)
{
    for (const KvtCommand &command : Commands) {
        if (command.name == name)
            return &command;
    }
    return nullptr;
}

// kvt's usage around its list of commands.
const QString UsageHead = QStringLiteral(
    "Usage: kvt [options] COMMAND [arguments]\n"
    "\n"
    "Drive-aware jobs on the drives of a serial line, with the window's engine and rules.\n"
    "\n"
    "Commands:\n");
// Printed after the command list. Its option texts are written by hand, not generated from
// ValueOptions or FlagOptions, so a new option needs a line here as well.
const QString UsageTail = QStringLiteral(
    "\n"
    "Connection (each defaults to what the window saved in its data folder):\n"
    "  --port NAME                a name kvt ports lists; COM1 ... (the data folder's ports/COMn\n"
    "                             link, else /dev/ttyS0 ...),\n"
    "                             a device such as ttyUSB0 or /dev/ttyUSB0, a Modbus TCP gateway\n"
    "                             tcp://HOST[:PORT] or a serial server serial+tcp://HOST:PORT\n"
    "  --mode ascii|rtu           framing\n"
    "  --baud RATE                1200 2400 4800 9600 19200 38400 57600 115200\n"
    "  --parity N|O|E             parity\n"
    "  --stop-bits 1|2            stop bits\n"
    "  --timeout MS               reply time-out in milliseconds\n"
    "  --fast                     fast polling (end of frame): each reply is taken as soon as it\n"
    "                             is whole and the next request follows after the line's gap\n"
    "  --turnaround MS            with --fast, a pause before each request for slow drives\n"
    "                             (0-1000; default: the window's choice)\n"
    "  --gap minimum|recommended  with --fast, the quiet left after each reply: 3.5 characters,\n"
    "                             or 1.75 ms above 19200 baud (default: the window's choice)\n"
    "  --series L|H               drive series: L QX70_Below22KW, H QX70_Above30KW\n"
    "  --address N                slave address for get, set, read-all, write-all, compare\n"
    "  --data-folder DIR          the window's data folder\n"
    "\n"
    "Output:\n"
    "  --json, --csv              for programs; aligned text otherwise\n"
    "  --verbose                  the communication log on stderr\n"
    "  --capture FILE.pcap        the command's own traffic, every frame kvt sent and heard, as\n"
    "                             a pcap file (Modbus RTU in UDP, port 5020); for monitor, every\n"
    "                             frame heard on the line\n"
    "\n"
    "Exit status: 0 success, 1 the drive did not answer or answered badly (compare: values\n"
    "differ), 2 bad usage or input (nothing sent), 3 the drive refused or a value is out of\n"
    "range.\n"
    "Run kvt COMMAND --help for a command's own options.\n");

// The usage of kvt as a whole; the command lines come from the table, a form too long for
// its column has the text on a line of its own.
const QString &GeneralUsage()
{
    // Built once, on the first call, by the static local's initialiser.
    static const QString usage = [] {
        // Descriptions start after the two-space indent plus FormWidth, at column 29. For example,
        // "status ADDR..." has 14 characters and is padded with 13 spaces. The raw form is longer
        // than 27, so a newline and 29 spaces follow it, and its text starts on the next line at
        // the same column.
        constexpr int FormWidth = 27;
        QString text = UsageHead;
        for (const KvtCommand &command : Commands) {
            // Commands are walked in table order, and each summary pair gives one usage line.
            for (const auto &[form, what] : command.summary) {
                text += QStringLiteral("  ") + form;
                // A form exactly FormWidth long also takes the newline branch, because the test is
                // strictly less than.
                text += form.size() < FormWidth ? QString(FormWidth - form.size(), u' ')
                                                : u'\n' + QString(FormWidth + 2, u' ');
                text += what + u'\n';
            }
        }
        return text + UsageTail;
    }();
    return usage;
}

} // namespace

// Arguments are read left to right, and a later option overwrites an earlier one. The first word
// that is not an option becomes the command, and the remaining words are its words, wherever the
// options sit among them.
KvtArguments ParseArguments(const QStringList &arguments)
{
    KvtArguments args;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        // --json and --csv are handled on their own because both set the one format field.
        // Whichever comes last wins.
        if (a == QLatin1String("--json")) {
            args.format = OutputFormat::Json;
        } else if (a == QLatin1String("--csv")) {
            args.format = OutputFormat::Csv;
        } else if (FlagOptions.contains(a)) {
            args.*FlagOptions.value(a) = true;
        } else if (a.startsWith(QLatin1String("--")) && a.contains(u'=') && ValueOptions.contains(a.section(u'=', 0, 0))) {
            args.*ValueOptions.value(a.section(u'=', 0, 0)) = a.section(u'=', 1);
        } else if (ValueOptions.contains(a)) {
            // A value option given as the last argument is bad input. Otherwise the next argument
            // is taken verbatim and skipped, even when it starts with a dash: "--turnaround -5"
            // stores "-5".
            if (i + 1 >= arguments.size())
                throw KvtError(ExitBadInput, QStringLiteral("The option %1 needs a value.").arg(a));
            args.*ValueOptions.value(a) = arguments[++i];
        } else if (a.startsWith(u'-') && a.size() > 1 && !a.at(1).isDigit()) {
            throw KvtError(ExitBadInput, QStringLiteral("Unknown option %1. Run kvt --help for the options.").arg(a));
        } else if (args.command.isEmpty()) {
            args.command = a;
        } else {
            args.words << a;
        }
    }
    return args;
}

// An unknown or empty name gets the general usage rather than an error.
QString UsageText(const QString &command)
{
    const KvtCommand *found = FindCommand(command);
    return found ? found->usage : GeneralUsage();
}

int RunKvt(const QStringList &arguments, const QString &programFolder)
{
    try {
        const KvtArguments args = ParseArguments(arguments);
        // --version is answered first, then --help. Both work with any command or none, and
        // neither needs a known command.
        if (args.version) {
            WriteOut(QStringLiteral("kvt %1\n").arg(QStringLiteral(KV_VERSION)));
            return ExitOk;
        }
        // With no command and no --help, the usage is still printed, but the status is bad input.
        if (args.help || args.command.isEmpty()) {
            WriteOut(UsageText(args.command));
            return args.help ? ExitOk : ExitBadInput;
        }
        // "help" is not in the table. kvt help COMMAND prints that command's usage; with no word,
        // or an unknown one, words.value(0) yields an empty or unmatched name and the general
        // usage is printed.
        if (args.command == QLatin1String("help")) {
            WriteOut(UsageText(args.words.value(0)));
            return ExitOk;
        }
        const KvtCommand *command = FindCommand(args.command);
        if (!command)
            throw KvtError(ExitBadInput, QStringLiteral("\"%1\" is not a kvt command.\n%2").arg(args.command, GeneralUsage()));
        // The setup is resolved only once the command is known. CommandContext keeps a reference
        // to args, which lives in this try block for as long as the handler runs.
        CommandContext context(args, ResolveSetup(args, programFolder));
        return command->run(context);
    } catch (const KvtError &e) {
        // The message gets the "kvt: " prefix, and a newline is added only when it lacks one. The
        // unknown-command text already ends in a newline because it ends with the usage.
        WriteErr(QStringLiteral("kvt: ") + e.text() + (e.text().endsWith(u'\n') ? QString() : QStringLiteral("\n")));
        return e.status();
    } catch (const std::exception &e) {
        // A table or conversion failure that no command expected: said as it is.
        WriteErr(QStringLiteral("kvt: ") + QString::fromUtf8(e.what()) + u'\n');
        // Any other standard exception gives the bad-input status, the same as a usage error.
        return ExitBadInput;
    }
}
