#include "kvt/Kvt.h"

#include "base/ConversionError.h"
#include "base/DataError.h"
#include "clone/CloneProtocol.h"
#include "clone/CloneTransfer.h"
#include "datafolder/DataFolder.h"
#include "datafolder/Settings.h"
#include "dbf/DbfQuery.h"
#include "drive/StatusScan.h"
#include "kvt/KvtError.h"
#include "kvt/LineSession.h"
#include "kvt/ParameterTable.h"
#include "kvt/ValueFiles.h"
#include "modbus/FastPolling.h"
#include "modbus/LineTiming.h"
#include "modbus/ReplyWindowFit.h"
#include "modbus/FrameCodec.h"
#include "params/ParamRules.h"
#include "params/ParameterCode.h"
#include "params/WalkRules.h"
#include "serial/LineChoices.h"
#include "serial/PortName.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <memory>

namespace {

constexpr int HighestSlave = 247;
constexpr unsigned NotReadable = 0xFFFF;
const QStringList SeriesNames = {QStringLiteral("QX70_Below22KW"), QStringLiteral("QX70_Above30KW")};

// Options that take a value, and the member each fills.
const QMap<QString, QString KvtArguments::*> ValueOptions = {
    {QStringLiteral("--port"), &KvtArguments::port},
    {QStringLiteral("--mode"), &KvtArguments::mode},
    {QStringLiteral("--baud"), &KvtArguments::baud},
    {QStringLiteral("--parity"), &KvtArguments::parity},
    {QStringLiteral("--stop-bits"), &KvtArguments::stopBits},
    {QStringLiteral("--timeout"), &KvtArguments::timeout},
    {QStringLiteral("--turnaround"), &KvtArguments::turnaround},
    {QStringLiteral("--series"), &KvtArguments::series},
    {QStringLiteral("--address"), &KvtArguments::address},
    {QStringLiteral("--data-folder"), &KvtArguments::dataFolder},
    {QStringLiteral("--watch"), &KvtArguments::watch},
    {QStringLiteral("--hold"), &KvtArguments::hold},
    {QStringLiteral("--out"), &KvtArguments::out},
    {QStringLiteral("--in"), &KvtArguments::in},
    {QStringLiteral("--codes"), &KvtArguments::codes},
};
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
};

// Control words of register 2000H by command name; the jogs are pressed, held and released.
struct ControlWord
{
    int press;
    int release; // 0: none
};
const QMap<QString, ControlWord> ControlCommandWords = {
    {QStringLiteral("fwd"), {1, 0}},      {QStringLiteral("rev"), {2, 0}},       {QStringLiteral("dec-stop"), {3, 0}},
    {QStringLiteral("free-stop"), {4, 0}}, {QStringLiteral("jog-fwd"), {5, 6}},  {QStringLiteral("start"), {8, 0}},
    {QStringLiteral("reset"), {9, 0}},     {QStringLiteral("jog-rev"), {10, 11}},
};

const QString GeneralUsage = QStringLiteral(
    "Usage: kvt [options] COMMAND [arguments]\n"
    "\n"
    "Drive-aware jobs on the drives of a serial line, with the window's engine and rules.\n"
    "\n"
    "Commands:\n"
    "  status ADDR...             status of each slave (--watch MS repeats)\n"
    "  get CODE...                parameter values with name and range\n"
    "  set CODE VALUE             check, write and read back one parameter\n"
    "  read-all --out FILE        read every parameter into a file (.dbf, .xls, .csv)\n"
    "  write-all --in FILE        write a file's parameters to the drive (--dry-run)\n"
    "  compare --in FILE          list parameters whose drive value differs (--defaults)\n"
    "  command ADDR NAME          fwd, rev, start, dec-stop, free-stop, reset, jog-fwd, jog-rev\n"
    "  raw ADDR read|write REGISTER COUNT|VALUE\n"
    "                             one Modbus request, as the single user command sends it\n"
    "  scan FROM-TO | A,B,...     which slaves answer, with their status\n"
    "  clone upload --out FILE    a drive's parameter set through its clone module\n"
    "  clone download --in FILE   a clone list back to the drive\n"
    "\n"
    "Connection (each defaults to what the window saved in its data folder):\n"
    "  --port NAME                COM1 ... (the data folder's ports/COMn link, else /dev/ttyS0 ...),\n"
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
    "  --series L|H               drive series: L QX70_Below22KW, H QX70_Above30KW\n"
    "  --address N                slave address for get, set, read-all, write-all, compare\n"
    "  --data-folder DIR          the window's data folder\n"
    "\n"
    "Output:\n"
    "  --json, --csv              for programs; aligned text otherwise\n"
    "  --verbose                  the communication log on stderr\n"
    "\n"
    "Exit status: 0 success, 1 the drive did not answer or answered badly (compare: values\n"
    "differ), 2 bad usage or input (nothing sent), 3 the drive refused or a value is out of\n"
    "range.\n"
    "Run kvt COMMAND --help for a command's own options.\n");

const QMap<QString, QString> CommandUsage = {
    {QStringLiteral("status"),
     QStringLiteral("Usage: kvt status ADDR... [--watch MS]\n"
                    "Reads the status registers of each slave (1-247; ranges such as 1-4 allowed): frequency,\n"
                    "DC voltage, speed, current, output voltage, status text and lit lamps.\n"
                    "  --watch MS   poll again every MS milliseconds, one line per poll with a time stamp,\n"
                    "               until Ctrl+C, which ends with a summary on stderr\n")},
    {QStringLiteral("get"),
     QStringLiteral("Usage: kvt get CODE... [--address N] [--series L|H]\n"
                    "Reads parameters (F113 or 113) and shows each value with its decimals, its name and\n"
                    "its range from the series table.\n")},
    {QStringLiteral("set"),
     QStringLiteral("Usage: kvt set CODE VALUE [--address N] [--series L|H]\n"
                    "Checks VALUE as the modify dialog does (range, limits set by other parameters,\n"
                    "decimals, largest register word), writes it, reads it back and shows both.\n"
                    "Address 0 broadcasts the write; nothing is read back then.\n")},
    {QStringLiteral("read-all"),
     QStringLiteral("Usage: kvt read-all --out FILE [--codes LIST] [--no-retry] [--force]\n"
                    "Reads every parameter of the series table, one request a tick, each sent up to four\n"
                    "times, and writes the values to FILE: .dbf (a function table), .xls (a workbook with\n"
                    "\"Function\" and \"Value\" columns) or .csv (code,name,value).\n"
                    "  --codes LIST  only these codes, e.g. F100-F150,F200\n"
                    "  --no-retry    leave a parameter behind after its first failed request\n"
                    "  --force       replace FILE when it exists\n")},
    {QStringLiteral("write-all"),
     QStringLiteral("Usage: kvt write-all --in FILE [--dry-run] [--force] [--codes LIST] [--no-retry]\n"
                    "Writes the parameters of FILE (.dbf, .xls or .csv) that a write of the whole table\n"
                    "writes: not reserved, not read-only, not marked unwritable. Every value is checked\n"
                    "before the first write goes out, against its limits too, as set checks one: a limit\n"
                    "set by another parameter is the value FILE writes for it, else the drive's, read\n"
                    "first. One value out of range refuses the whole file (exit status 3).\n"
                    "  --dry-run     list what would be written and send nothing; values whose limits\n"
                    "                are parameters on the drive are named as not checked\n"
                    "  --force       write the values without the limit checks\n")},
    {QStringLiteral("compare"),
     QStringLiteral("Usage: kvt compare --in FILE | --defaults [--codes LIST]\n"
                    "Reads the drive and lists every parameter whose value differs from FILE, or with\n"
                    "--defaults from the series table's defaults. Exit status 0 when all are equal,\n"
                    "1 when any differs or could not be read.\n")},
    {QStringLiteral("command"),
     QStringLiteral("Usage: kvt command ADDR fwd|rev|start|dec-stop|free-stop|reset|jog-fwd|jog-rev [--hold MS]\n"
                    "Sends a run command to register 2000H; address 0 broadcasts it. A jog is pressed,\n"
                    "held for --hold MS (500 when not given) and released.\n")},
    {QStringLiteral("raw"),
     QStringLiteral("Usage: kvt raw ADDR read REGISTER COUNT | kvt raw ADDR write REGISTER VALUE\n"
                    "One request as the single user command sends it: function 03 or 06, REGISTER as up\n"
                    "to four hex digits, COUNT or VALUE as a decimal number 0-65535 or 0x and up to four\n"
                    "hex digits.\n")},
    {QStringLiteral("scan"),
     QStringLiteral("Usage: kvt scan FROM-TO | kvt scan A,B,...\n"
                    "Asks each slave for its status and lists those that answer.\n")},
    {QStringLiteral("clone"),
     QStringLiteral("Usage: kvt clone upload --out FILE.xls [--force] | kvt clone download --in FILE.xls\n"
                    "Copies a drive's parameter set through its clone module into a workbook with the\n"
                    "clone list's \"Function\" and \"Value\" columns, or writes such a list back. The\n"
                    "module is enabled before the transfer and disabled after it. A download takes the\n"
                    "header's copy code, voltage and power from the list's F639, F104 and F103 rows.\n")},
};

// ---------------------------------------------------------------------------------------
// What a command works with.

struct Setup
{
    QString dataFolder;
    QString separator;
    LineSettings line;
    int seriesIndex = -1;
    QString savedAddress;
    OutputFormat format = OutputFormat::Text;
    bool verbose = false;
};

int ParseNumber(const QString &text, int low, int high, const QString &what)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok || !FrameCodec::IsAllDigits(text.trimmed()) || value < low || value > high)
        throw KvtError(ExitBadInput, QStringLiteral("%1 \"%2\" is not a number from %3 to %4.")
                                         .arg(what, text)
                                         .arg(low)
                                         .arg(high));
    return value;
}

// "1-5,9" or "3": slave addresses in the order given.
QList<int> ParseAddresses(const QStringList &words, int low)
{
    QList<int> addresses;
    for (const QString &word : words) {
        for (const QString &part : word.split(u',', Qt::SkipEmptyParts)) {
            const QStringList ends = part.split(u'-');
            if (ends.size() > 2 || ends.first().trimmed().isEmpty() || ends.last().trimmed().isEmpty())
                throw KvtError(ExitBadInput, QStringLiteral("\"%1\" is not a slave address or a range FROM-TO.").arg(part));
            const int first = ParseNumber(ends.first(), low, HighestSlave, QStringLiteral("Slave address"));
            const int last = ParseNumber(ends.last(), low, HighestSlave, QStringLiteral("Slave address"));
            if (first > last)
                throw KvtError(ExitBadInput, QStringLiteral("The range %1 runs backwards.").arg(part));
            for (int a = first; a <= last; ++a)
                addresses.append(a);
        }
    }
    if (addresses.isEmpty())
        throw KvtError(ExitBadInput, QStringLiteral("Name at least one slave address."));
    return addresses;
}

// A decimal value typed by the user, with the point or the locale's separator, in the
// program's form (the locale's separator).
QString UserValue(const QString &typed, const QString &separator)
{
    QString value = typed.trimmed();
    if (separator != QLatin1String("."))
        value.replace(u'.', separator);
    if (!IsDecimalText(value, separator))
        throw KvtError(ExitBadInput, QStringLiteral("\"%1\" is not a number (digits and at most one decimal point).").arg(typed));
    return value;
}

// Values for programs always use the point.
QString PointValue(const QString &value, const QString &separator)
{
    QString text = value;
    if (separator != QLatin1String("."))
        text.replace(separator, QStringLiteral("."));
    return text;
}

// The register word of a good read reply (address, function, byte count, word).
std::optional<unsigned> RegisterOf(const RequestCompletion &completion)
{
    if (completion.reply.size() < 5)
        return std::nullopt;
    return uint8_t(completion.reply[3]) * 256u + uint8_t(completion.reply[4]);
}

// In a technician's words: why a row's last try brought no usable answer.
QString FailureText(const WalkLeftBehind &row, int replyTimeoutMs)
{
    using Outcome = RequestCompletion::Outcome;
    switch (row.outcome) {
    case Outcome::NoResponse: return QStringLiteral("no reply from the drive");
    case Outcome::LateReply: return WalkRules::LateReplyNote(row.lateByMs, replyTimeoutMs);
    case Outcome::BadReply: return QStringLiteral("the drive's reply was not a valid answer");
    case Outcome::ExceptionReply:
        return QStringLiteral("the drive refused the request (%1)").arg(ModbusExceptionText(row.exceptionCode));
    case Outcome::GoodReply:
    case Outcome::BroadcastSent: return QString();
    case Outcome::PortLost:
    case Outcome::NotSent: break;
    }
    return row.reason;
}

class Command
{
public:
    Command(const KvtArguments &args, Setup setup) : m_args(args), m_setup(std::move(setup)) {}

    int Run();

private:
    int Status();
    int Scan();
    int Get();
    int Set();
    int ReadAll();
    int WriteAll();
    int Compare();
    int ControlCommand();
    int Raw();
    int Clone();
    // One clone request; throws when it brings no good reply.
    Transaction CloneRequest(const QString &body);
    // Warns on stderr when the reply time-out cannot hold the job's longest exchange.
    void WarnIfTimeoutShort(const QString &exchange, int requestPduBytes, int replyPduBytes) const;

    // The line, opened when the first request is about to go out.
    LineSession &Line();
    const ParameterTable &Series();
    int Address(bool broadcastAllowed);
    const ParameterRow &Row(const QString &codeText);
    QSet<QString> CodeFilter() const;
    std::optional<QString> OutValue(const ParameterRow &row);
    QString LimitValue(const ParameterRow &row, const QString &limit, int address,
                       const QHash<QString, QString> &planned = {});
    // The write of `value` to `row` as the modify dialog would prepare it, against the row's
    // limits; `input` is left holding what was checked.
    ModifyResult CheckedWrite(const ParameterRow &row, const QString &value, int address,
                              const QHash<QString, QString> &planned, ModifyInput *input);
    void RequireWords(int low, int high);

    // One parameter read with the walk's retry rule; the raw word, or the failure.
    struct ReadResult
    {
        std::optional<unsigned> raw;
        Transaction last;
    };
    ReadResult ReadParameter(const QString &codeChars, int address, int tries);
    // A walk over `rows` rows on this line, with the tries the options give.
    WalkJob WalkOf(const QString &name, int rows);
    // Rows that got no reply at all, with where their requests went, and replies that came
    // too late for the reply window, said where the user looks.
    void WriteLateNote(const WalkResult &result, int address);
    QString ValueText(const QString &codeChars, unsigned raw) const;
    int Decimals(const QString &codeChars) const;
    static ExitStatus StatusOf(const Transaction &t);

    const KvtArguments &m_args;
    Setup m_setup;
    std::unique_ptr<LineSession> m_line;
    std::optional<ParameterTable> m_series;
    QHash<QString, QString> m_driveLimits; // limits read from the drive, by code
};

void Command::WarnIfTimeoutShort(const QString &exchange, int requestPduBytes, int replyPduBytes) const
{
    const LineSettings &line = m_setup.line;
    ReplyWindowFit::LineSpeed speed;
    speed.baud = line.baud;
    speed.rtu = line.rtu;
    speed.bitsPerCharacter = LineTiming::BitsPerCharacter(line.rtu ? 8 : 7, line.parity != 'N', line.stopBits);
    speed.network = ParsePortName(line.port).IsNetwork();
    const QString shortfall =
        ReplyWindowFit::Shortfall(speed, line.replyTimeoutMs, exchange, requestPduBytes, replyPduBytes);
    if (!shortfall.isEmpty())
        WriteErr(QStringLiteral("kvt: warning: %1 Give --timeout %2 or more, or each one ends as a bad reply.\n")
                     .arg(shortfall)
                     .arg(ReplyWindowFit::NeededTimeoutMs(speed, requestPduBytes, replyPduBytes)));
}

LineSession &Command::Line()
{
    if (m_line)
        return *m_line;
    m_line = std::make_unique<LineSession>();
    if (m_setup.verbose)
        m_line->onLogLine = [](const QString &line) { WriteErr(line + u'\n'); };
    QString error;
    switch (m_line->Open(m_setup.line, &error)) {
    case LineSession::OpenOutcome::Opened: break;
    case LineSession::OpenOutcome::Refused:
        throw KvtError(ExitBadInput, QStringLiteral("The port %1 cannot be opened: %2")
                                         .arg(PortDescription(m_setup.line.port, m_setup.dataFolder), error));
    case LineSession::OpenOutcome::NotConnected:
        throw KvtError(ExitNoAnswer, QStringLiteral("%1: %2").arg(m_setup.line.port, error));
    }
    return *m_line;
}

const ParameterTable &Command::Series()
{
    if (m_series)
        return *m_series;
    if (m_setup.seriesIndex < 0)
        throw KvtError(ExitBadInput, QStringLiteral("No drive series is chosen: give --series L or --series H."));
    try {
        m_series = ParameterTable::LoadSeries(m_setup.dataFolder, m_setup.seriesIndex);
    } catch (const std::runtime_error &e) {
        throw KvtError(ExitBadInput, QStringLiteral("The parameter table %1 cannot be read: %2")
                                         .arg(ParameterTable::SeriesTableName(m_setup.seriesIndex),
                                              QString::fromUtf8(e.what())));
    }
    return *m_series;
}

int Command::Address(bool broadcastAllowed)
{
    const QString text = m_args.address.isEmpty() ? m_setup.savedAddress : m_args.address;
    if (text.trimmed().isEmpty())
        throw KvtError(ExitBadInput, QStringLiteral("No slave address is given and none is saved: give --address N."));
    const int address = ParseNumber(text, 0, HighestSlave, QStringLiteral("Slave address"));
    if (address == 0 && !broadcastAllowed)
        throw KvtError(ExitBadInput, QStringLiteral("This command needs the address of one drive: slave address 0 is "
                                                    "the broadcast, which no drive answers."));
    return address;
}

const ParameterRow &Command::Row(const QString &codeText)
{
    const auto code = NormalisedParameterCode(codeText);
    if (!code)
        throw KvtError(ExitBadInput, QStringLiteral("\"%1\" is not a parameter code (such as F113 or 113).").arg(codeText));
    const ParameterRow *row = Series().find(*code);
    if (!row)
        throw KvtError(ExitBadInput, QStringLiteral("%1 is not in the parameter table of %2.")
                                         .arg(*code, SeriesNames.value(m_setup.seriesIndex)));
    if (row->reserved())
        throw KvtError(ExitBadInput, QStringLiteral("%1 is reserved: it is neither read nor written.").arg(*code));
    return *row;
}

QSet<QString> Command::CodeFilter() const
{
    QSet<QString> codes;
    if (m_args.codes.isEmpty())
        return codes;
    for (const QString &part : m_args.codes.split(u',', Qt::SkipEmptyParts)) {
        const QStringList ends = part.split(u'-');
        const auto first = NormalisedParameterCode(ends.first());
        const auto last = NormalisedParameterCode(ends.last());
        if (ends.size() > 2 || !first || !last || *first > *last)
            throw KvtError(ExitBadInput, QStringLiteral("--codes: \"%1\" is not a code or a range such as F100-F150.").arg(part));
        for (int n = ParamCodeNumber(first->mid(1)); n <= ParamCodeNumber(last->mid(1)); ++n)
            codes.insert(QStringLiteral("F%1%2").arg(QString::number(n / 100, 16).toUpper()).arg(n % 100, 2, 10, QChar(u'0')));
    }
    return codes;
}

void Command::RequireWords(int low, int high)
{
    const int n = int(m_args.words.size());
    if (n < low || n > high)
        throw KvtError(ExitBadInput, QStringLiteral("kvt %1 takes %2 argument(s), not %3.\n%4")
                                         .arg(m_args.command)
                                         .arg(low == high ? QString::number(low) : QStringLiteral("%1 to %2").arg(low).arg(high))
                                         .arg(n)
                                         .arg(UsageText(m_args.command)));
}

int Command::Decimals(const QString &codeChars) const
{
    return ParamDecimalPlaces(ParamCodeNumber(codeChars), m_setup.seriesIndex);
}

QString Command::ValueText(const QString &codeChars, unsigned raw) const
{
    return RegisterToValue(raw, Decimals(codeChars), m_setup.separator);
}

ExitStatus Command::StatusOf(const Transaction &t)
{
    if (t.answered())
        return ExitOk;
    if (t.outcome == Transaction::Outcome::Refused)
        return ExitRefused;
    return ExitNoAnswer;
}

WalkJob Command::WalkOf(const QString &name, int rows)
{
    WalkJob job;
    job.name = name;
    job.lineDescription = QStringLiteral("%1, reply time-out %2 ms")
                              .arg(Line().LineDescription())
                              .arg(m_setup.line.replyTimeoutMs);
    job.rows = rows;
    job.tries = m_args.noRetry ? 1 : WalkRules::TriesPerRow;
    return job;
}

void Command::WriteLateNote(const WalkResult &result, int address)
{
    const auto silent = std::count_if(result.leftBehind.begin(), result.leftBehind.end(),
                                      [](const WalkLeftBehind &row) { return row.silent; });
    if (silent > 0)
        WriteErr(QStringLiteral("kvt: %1 of them got no reply from the drive %2\n").arg(silent).arg(Line().Where(address)));
    if (result.lateReplies > 0)
        WriteErr(QStringLiteral("kvt: replies came too late: %1\n")
                     .arg(WalkRules::LateReplyNote(result.latestByMs, m_setup.line.replyTimeoutMs)));
}

Command::ReadResult Command::ReadParameter(const QString &codeChars, int address, int tries)
{
    ReadResult result;
    const QString body = ParamReadRequest(QString::number(address), codeChars);
    for (int attempt = 0; attempt < tries && !LineSession::Interrupted(); ++attempt) {
        result.last = Line().Transact(LineSession::Slot::ParameterRead, body);
        if (result.last.outcome == Transaction::Outcome::Answered) {
            if (result.last.reply.size() >= 5) {
                result.raw = uint8_t(result.last.reply[3]) * 256u + uint8_t(result.last.reply[4]);
                return result;
            }
            // A reply the engine took but too short to hold the register.
            result.last.outcome = Transaction::Outcome::BadReply;
        }
        if (result.last.outcome == Transaction::Outcome::PortLost)
            break;
    }
    return result;
}

// ---------------------------------------------------------------------------------------
// status, scan

QStringList StatusCells(const StatusScan::StatusReading &r, const QString &separator)
{
    const StatusScan::StateLamps lamps = StatusScan::LampsForStatus(r.statusCode);
    QStringList lit;
    if (lamps.run == LampColour::Lime)
        lit << QStringLiteral("RUN");
    if (lamps.stop != LampColour::White)
        lit << QStringLiteral("STOP");
    if (lamps.fwd == LampColour::Lime)
        lit << QStringLiteral("FWD");
    if (lamps.rev == LampColour::Lime)
        lit << QStringLiteral("REV");
    if (lamps.jog == LampColour::Lime)
        lit << QStringLiteral("JOG");
    if (lamps.fault != LampColour::White)
        lit << QStringLiteral("FAULT");
    return {QString::number(r.slave),     PointValue(r.frequency, separator), r.dcVoltage,
            r.speed,                      PointValue(r.outputCurrent, separator), r.outputVoltage,
            r.machineStatus,              lit.join(u' ')};
}

const QList<OutputTable::Column> StatusColumns = {
    {QStringLiteral("address"), QStringLiteral("Slave")},        {QStringLiteral("frequency"), QStringLiteral("Hz")},
    {QStringLiteral("dc_voltage"), QStringLiteral("DC V")},      {QStringLiteral("speed"), QStringLiteral("r/min")},
    {QStringLiteral("current"), QStringLiteral("A")},            {QStringLiteral("voltage"), QStringLiteral("V")},
    {QStringLiteral("status"), QStringLiteral("Status")},        {QStringLiteral("lamps"), QStringLiteral("Lamps")},
};

std::optional<StatusScan::StatusReading> DecodeStatus(const Transaction &t, const QString &separator)
{
    if (t.outcome != Transaction::Outcome::Answered)
        return std::nullopt;
    std::array<uint8_t, EngineState::ReplyBufferSize> bytes{};
    std::copy_n(t.reply.constData(), std::min<qsizetype>(t.reply.size(), qsizetype(bytes.size())), bytes.begin());
    return StatusScan::DecodeStatusReply(bytes, separator);
}

int Command::Status()
{
    if (m_args.words.isEmpty())
        throw KvtError(ExitBadInput, UsageText(QStringLiteral("status")));
    const QList<int> addresses = ParseAddresses(m_args.words, StatusScan::FirstSlave);
    const int watchMs = m_args.watch.isEmpty() ? -1 : ParseNumber(m_args.watch, 0, 86400000, QStringLiteral("--watch"));
    const QString &separator = m_setup.separator;

    if (watchMs < 0) {
        OutputTable table(StatusColumns);
        ExitStatus status = ExitOk;
        for (int address : addresses) {
            const Transaction t = Line().Transact(LineSession::Slot::StatusScan, StatusScan::StatusRequestBody(address));
            const auto reading = DecodeStatus(t, separator);
            if (reading) {
                table.addRow(StatusCells(*reading, separator));
                continue;
            }
            WriteErr(QStringLiteral("kvt: slave %1: %2\n")
                         .arg(address)
                         .arg(t.answered() ? QStringLiteral("the reply does not carry the six status registers")
                                           : t.failureText()));
            status = std::max(status, t.answered() ? ExitNoAnswer : StatusOf(t));
        }
        WriteOut(table.render(m_setup.format));
        return status;
    }

    QList<OutputTable::Column> columns = StatusColumns;
    columns.prepend({QStringLiteral("time"), QStringLiteral("Time")});
    OutputTable stream(columns);
    // Widths fit the usual texts, so the streamed lines stay aligned.
    const QList<int> widths = {23, 5, 7, 5, 5, 7, 4, 24};
    WriteOut(stream.renderHeader(m_setup.format, widths));
    int polls = 0;
    int answered = 0;
    while (!LineSession::Interrupted()) {
        QElapsedTimer round;
        round.start();
        for (int address : addresses) {
            if (LineSession::Interrupted())
                break;
            const Transaction t = Line().Transact(LineSession::Slot::StatusScan, StatusScan::StatusRequestBody(address));
            if (t.outcome == Transaction::Outcome::Interrupted)
                break;
            ++polls;
            const QString time = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
            const auto reading = DecodeStatus(t, separator);
            QStringList cells;
            if (reading) {
                ++answered;
                cells = StatusCells(*reading, separator);
            } else {
                cells = QStringList{QString::number(address), QString(), QString(), QString(), QString(), QString(),
                                    t.answered() ? QStringLiteral("bad status reply")
                                    : t.outcome == Transaction::Outcome::NoReply ? QStringLiteral("no reply from the drive")
                                                                                 : t.failureText(),
                                    QString()};
            }
            cells.prepend(time);
            WriteOut(stream.renderRow(m_setup.format, cells, widths));
            if (t.outcome == Transaction::Outcome::PortLost)
                throw KvtError(ExitNoAnswer, t.problem);
        }
        const int rest = watchMs - int(round.elapsed());
        if (rest > 0)
            Line().Wait(rest);
    }
    WriteErr(QStringLiteral("kvt: %1 polls, %2 answered, %3 without a valid answer.\n")
                 .arg(polls)
                 .arg(answered)
                 .arg(polls - answered));
    return ExitOk;
}

int Command::Scan()
{
    RequireWords(1, 100);
    const QList<int> addresses = ParseAddresses(m_args.words, StatusScan::FirstSlave);
    OutputTable table(StatusColumns);
    Progress progress(QStringLiteral("Scanning"), int(addresses.size()));
    int done = 0;
    for (int address : addresses) {
        if (LineSession::Interrupted())
            break;
        const Transaction t = Line().Transact(LineSession::Slot::StatusScan, StatusScan::StatusRequestBody(address));
        progress.step(++done);
        if (t.outcome == Transaction::Outcome::PortLost)
            throw KvtError(ExitNoAnswer, t.problem);
        if (const auto reading = DecodeStatus(t, m_setup.separator))
            table.addRow(StatusCells(*reading, m_setup.separator));
        else if (t.outcome != Transaction::Outcome::NoReply)
            WriteErr(QStringLiteral("kvt: slave %1: %2\n").arg(address).arg(t.answered() ? QStringLiteral("bad status reply") : t.failureText()));
    }
    progress.finish();
    WriteOut(table.render(m_setup.format));
    if (table.isEmpty()) {
        WriteErr(QStringLiteral("kvt: no slave answered on %1, reply time-out %2 ms.\n")
                     .arg(Line().LineDescription())
                     .arg(m_setup.line.replyTimeoutMs));
        return ExitNoAnswer;
    }
    return ExitOk;
}

// ---------------------------------------------------------------------------------------
// get, set

const QList<OutputTable::Column> ValueColumns = {
    {QStringLiteral("code"), QStringLiteral("Code")},   {QStringLiteral("name"), QStringLiteral("Name")},
    {QStringLiteral("value"), QStringLiteral("Value")}, {QStringLiteral("min"), QStringLiteral("Min")},
    {QStringLiteral("max"), QStringLiteral("Max")},     {QStringLiteral("default"), QStringLiteral("Default")},
};

QString Failure(const QString &code, const Transaction &t)
{
    return QStringLiteral("%1: %2").arg(code, t.failureText());
}

int Command::Get()
{
    if (m_args.words.isEmpty())
        throw KvtError(ExitBadInput, UsageText(QStringLiteral("get")));
    QList<const ParameterRow *> rows;
    for (const QString &word : m_args.words)
        rows.append(&Row(word));
    const int address = Address(false);

    OutputTable table(ValueColumns);
    ExitStatus status = ExitOk;
    for (const ParameterRow *row : rows) {
        const ReadResult read = ReadParameter(row->codeChars(), address, 1);
        if (!read.raw) {
            WriteErr(QStringLiteral("kvt: ") + Failure(row->code, read.last) + u'\n');
            status = std::max(status, StatusOf(read.last));
            continue;
        }
        if (*read.raw == NotReadable) {
            WriteErr(QStringLiteral("kvt: %1: the drive does not allow this parameter to be read.\n").arg(row->code));
            status = std::max(status, ExitRefused);
            continue;
        }
        const QString &sep = m_setup.separator;
        const QString value = ValueText(row->codeChars(), *read.raw);
        const bool forPeople = m_setup.format == OutputFormat::Text;
        table.addRow({row->code, row->name, forPeople ? value : PointValue(value, sep), row->min, row->max,
                      row->defaultValue});
    }
    WriteOut(table.render(m_setup.format));
    return status;
}

int Command::Set()
{
    RequireWords(2, 2);
    const ParameterRow &row = Row(m_args.words[0]);
    const QString &sep = m_setup.separator;
    const QString value = UserValue(m_args.words[1], sep);
    const int p = Decimals(row.codeChars());
    if (HasMoreDecimals(value, p, sep))
        throw KvtError(ExitBadInput, MoreDecimalsText(row.code, p, m_args.words[1]));
    const auto noLimit = [](const QString &limit) { return limit.isEmpty() || limit == QLatin1String("--"); };
    if (noLimit(row.min) || noLimit(row.max))
        throw KvtError(ExitRefused, QStringLiteral("%1 (%2) may not be modified.").arg(row.code, row.name));
    const int address = Address(true);
    const QString largest = LargestRegisterValue(p, sep);
    if (DecimalValue(value, sep) > DecimalValue(largest, sep))
        throw KvtError(ExitRefused, QStringLiteral("%1 is too large to send: this parameter carries at most %2.")
                                        .arg(m_args.words[1], PointValue(largest, sep)));

    ModifyInput input;
    const ModifyResult result = CheckedWrite(row, value, address, {}, &input);
    const QString &min = input.min;
    const QString &max = input.max;
    using Outcome = ModifyResult::Outcome;
    switch (result.outcome) {
    case Outcome::Queued: break;
    case Outcome::OutOfRange:
        throw KvtError(ExitRefused, QStringLiteral("%1 (%2): %3 is out of range %4 .. %5.")
                                        .arg(row.code, row.name, m_args.words[1], PointValue(min, sep), PointValue(max, sep)));
    case Outcome::TooLarge:
        throw KvtError(ExitRefused, QStringLiteral("%1 is too large to send: this parameter carries at most %2.")
                                        .arg(m_args.words[1], PointValue(largest, sep)));
    case Outcome::NotModifiable:
        throw KvtError(ExitRefused, QStringLiteral("%1 (%2) may not be modified.").arg(row.code, row.name));
    case Outcome::MoreDecimals:
        throw KvtError(ExitBadInput, MoreDecimalsText(row.code, p, m_args.words[1]));
    case Outcome::EmptyInput:
    case Outcome::NothingToWrite:
        throw KvtError(ExitBadInput, QStringLiteral("\"%1\" is not a number (digits and at most one decimal point).").arg(m_args.words[1]));
    }

    const Transaction write = Line().Transact(LineSession::Slot::ParameterWrite, result.request);
    if (!write.answered())
        throw KvtError(StatusOf(write), Failure(row.code, write));
    const bool forPeople = m_setup.format == OutputFormat::Text;
    const auto shown = [&](const QString &v) { return forPeople ? v : PointValue(v, sep); };
    OutputTable table({{QStringLiteral("code"), QStringLiteral("Code")},
                       {QStringLiteral("name"), QStringLiteral("Name")},
                       {QStringLiteral("written"), QStringLiteral("Written")},
                       {QStringLiteral("read_back"), QStringLiteral("Read back")}});
    if (address == 0) {
        table.addRow({row.code, row.name, shown(result.normalisedText), QString()});
        WriteOut(table.render(m_setup.format));
        return ExitOk;
    }
    const ReadResult back = ReadParameter(row.codeChars(), address, 1);
    const QString readBack = back.raw ? ValueText(row.codeChars(), *back.raw) : QString();
    table.addRow({row.code, row.name, shown(result.normalisedText), shown(readBack)});
    WriteOut(table.render(m_setup.format));
    if (!back.raw)
        throw KvtError(StatusOf(back.last), QStringLiteral("%1 was written, but reading it back failed: %2")
                                                .arg(row.code, back.last.failureText()));
    if (readBack != result.normalisedText)
        throw KvtError(ExitNoAnswer, QStringLiteral("%1 was written as %2, but the drive holds %3.")
                                         .arg(row.code, shown(result.normalisedText), shown(readBack)));
    return ExitOk;
}

// ---------------------------------------------------------------------------------------
// read-all, write-all, compare

int Command::ReadAll()
{
    RequireWords(0, 0);
    if (m_args.out.isEmpty())
        throw KvtError(ExitBadInput, UsageText(QStringLiteral("read-all")));
    ValueFiles::KindOf(m_args.out);
    if (QFileInfo::exists(m_args.out) && !m_args.force)
        throw KvtError(ExitBadInput, QStringLiteral("%1 exists: give --force to replace it.").arg(m_args.out));
    ValueFiles::CheckWritable(m_args.out);
    const QSet<QString> only = CodeFilter();
    const ParameterTable &series = Series();
    const int address = Address(false);
    WarnIfTimeoutShort(QStringLiteral("a parameter read"), ReplyWindowFit::ParameterReadRequestBytes,
                       ReplyWindowFit::ParameterReadReplyBytes);

    QList<const ParameterRow *> rows;
    for (const ParameterRow &row : series.rows) {
        if (!row.reserved() && (only.isEmpty() || only.contains(row.code)))
            rows.append(&row);
    }
    QList<ValueFiles::Entry> entries;
    QStringList failed;
    QString faultCode;
    Progress progress(QStringLiteral("Reading"), int(rows.size()));
    WalkJob job = WalkOf(QStringLiteral("read all"), int(rows.size()));
    job.prepare = [&](int i) {
        return WalkStep::Send(rows[i]->code, ParamReadRequest(QString::number(address), rows[i]->codeChars()));
    };
    job.answered = [&](int i, const RequestCompletion &completion) {
        progress.step(i + 1);
        const std::optional<unsigned> raw = RegisterOf(completion);
        if (!raw) {
            failed << rows[i]->code;
            return true;
        }
        if (*raw == NotReadable) {
            faultCode = rows[i]->code;
            return false;
        }
        entries.append({rows[i]->code, ValueText(rows[i]->codeChars(), *raw)});
        return true;
    };
    job.leftBehind = [&](const WalkLeftBehind &row) {
        progress.step(row.row + 1);
        failed << row.code;
    };
    const WalkResult result = Line().Walk(job, address);
    progress.finish();
    switch (result.end) {
    case WalkResult::End::Finished: break;
    case WalkResult::End::Cancelled:
        throw KvtError(ExitNoAnswer, QStringLiteral("Read all was interrupted; %1 was not written.").arg(m_args.out));
    case WalkResult::End::Stopped:
        throw KvtError(ExitNoAnswer, QStringLiteral("Warning! Inverter is in fault status! (%1 read as FFFF); "
                                                    "read all was stopped and %2 was not written.")
                                         .arg(faultCode, m_args.out));
    case WalkResult::End::PortLost:
        throw KvtError(ExitNoAnswer, result.message + QStringLiteral(": read all was stopped."));
    case WalkResult::End::NoDrive:
    case WalkResult::End::Failed:
        throw KvtError(ExitNoAnswer, result.message + QStringLiteral(" %1 was not written.").arg(m_args.out));
    }
    ValueFiles::Write(m_args.out, series.path, entries, series, m_setup.separator);

    OutputTable table({{QStringLiteral("file"), QStringLiteral("File")},
                       {QStringLiteral("read"), QStringLiteral("Read")},
                       {QStringLiteral("not_read"), QStringLiteral("Not read")}});
    table.addRow({m_args.out, QString::number(entries.size()), failed.join(u' ')});
    WriteOut(table.render(m_setup.format));
    if (!failed.isEmpty()) {
        WriteErr(QStringLiteral("kvt: finished reading, but these codes got no valid reply and were not read: %1\n")
                     .arg(WalkRules::NamedCodes(failed)));
        WriteLateNote(result, address);
        return ExitNoAnswer;
    }
    return ExitOk;
}

// A limit that names another parameter is that parameter's value: the one `planned` writes
// when it holds the code, otherwise the drive's, read once.
QString Command::LimitValue(const ParameterRow &row, const QString &limit, int address,
                            const QHash<QString, QString> &planned)
{
    const QString &sep = m_setup.separator;
    const std::optional<QString> chars = LimitParameterCode(limit);
    if (!chars)
        return QString(limit).replace(u'.', sep);
    const QString code = QStringLiteral("F") + *chars;
    if (const auto value = planned.constFind(code); value != planned.constEnd())
        return *value;
    if (const auto value = m_driveLimits.constFind(code); value != m_driveLimits.constEnd())
        return *value;
    if (address == 0)
        throw KvtError(ExitBadInput, QStringLiteral("%1's limit is set by %2, which a broadcast cannot read: give "
                                                    "the address of one drive.")
                                         .arg(row.code, code));
    const ReadResult read = ReadParameter(*chars, address, 1);
    if (!read.raw)
        throw KvtError(StatusOf(read.last), QStringLiteral("The limit %1 of %2 cannot be read: %3")
                                                 .arg(code, row.code, read.last.failureText()));
    const std::optional<QString> value = ::LimitValue(*chars, *read.raw, m_setup.seriesIndex, sep);
    if (!value)
        throw KvtError(ExitRefused, QStringLiteral("The limit %1 of %2 cannot be read: the drive does not allow %1 "
                                                   "to be read.")
                                        .arg(code, row.code));
    return *m_driveLimits.insert(code, *value);
}

ModifyResult Command::CheckedWrite(const ParameterRow &row, const QString &value, int address,
                                  const QHash<QString, QString> &planned, ModifyInput *input)
{
    input->text = value;
    input->min = LimitValue(row, row.min, address, planned);
    input->max = LimitValue(row, row.max, address, planned);
    input->codeChars = row.codeChars();
    input->machineIdText = QString::number(address);
    input->separator = m_setup.separator;
    input->seriesIndex = m_setup.seriesIndex;
    try {
        return PrepareParamWrite(*input);
    } catch (const ConversionError &e) {
        throw KvtError(ExitBadInput, QStringLiteral("%1 cannot be checked: %2").arg(row.code, QString::fromUtf8(e.what())));
    }
}

// The value a file holds for a row, checked; empty when the row holds none.
std::optional<QString> Command::OutValue(const ParameterRow &row)
{
    if (row.nowDataBlank || row.nowData.isEmpty())
        return std::nullopt;
    return row.nowData;
}

int Command::WriteAll()
{
    RequireWords(0, 0);
    if (m_args.in.isEmpty())
        throw KvtError(ExitBadInput, UsageText(QStringLiteral("write-all")));
    const QString &sep = m_setup.separator;
    const ParameterTable file = ValueFiles::Read(m_args.in, sep);
    const bool functionTable = ValueFiles::KindOf(m_args.in) == ValueFiles::Kind::Dbf;
    const QSet<QString> only = CodeFilter();
    const ParameterTable &series = Series();

    struct Write
    {
        const ParameterRow *row;
        QString value;
        QString request;
    };
    QList<Write> writes;
    QStringList empty, notNumbers, tooManyDecimals, tooLarge, unknown, skipped;
    const int address = Address(true);
    // A value is named as the file holds it, cut short when it runs long.
    const auto named = [](const QString &code, const QString &value) {
        return QStringLiteral("%1 (%2)").arg(code, value.size() > 24 ? value.left(21) + QStringLiteral("...") : value);
    };
    for (const ParameterRow &fileRow : file.rows) {
        if (!only.isEmpty() && !only.contains(fileRow.code))
            continue;
        const ParameterRow *seriesRow = series.find(fileRow.code);
        // A function table carries its own marks; a list takes those of the series table.
        const ParameterRow *marks = functionTable ? &fileRow : seriesRow;
        if (!marks) {
            unknown << fileRow.code;
            continue;
        }
        if (!marks->writtenByWriteAll()) {
            skipped << fileRow.code;
            continue;
        }
        const auto value = OutValue(fileRow);
        if (!value) {
            empty << fileRow.code;
            continue;
        }
        if (!IsDecimalText(*value, sep)) {
            notNumbers << named(fileRow.code, *value);
            continue;
        }
        if (HasMoreDecimals(*value, Decimals(fileRow.codeChars()), sep)) {
            tooManyDecimals << named(fileRow.code, *value);
            continue;
        }
        if (DecimalValue(*value, sep) > DecimalValue(LargestRegisterValue(Decimals(fileRow.codeChars()), sep), sep)) {
            tooLarge << named(fileRow.code, *value);
            continue;
        }
        ModifyInput input;
        input.text = *value;
        input.codeChars = fileRow.codeChars();
        input.machineIdText = QString::number(address);
        input.separator = sep;
        input.seriesIndex = m_setup.seriesIndex;
        input.skipChecks = true; // the limits are checked below, once every value is known
        const ModifyResult result = PrepareParamWrite(input);
        if (result.outcome == ModifyResult::Outcome::TooLarge) {
            tooLarge << named(fileRow.code, *value);
            continue;
        }
        if (result.outcome != ModifyResult::Outcome::Queued) {
            notNumbers << named(fileRow.code, *value);
            continue;
        }
        writes.append({seriesRow ? seriesRow : &fileRow, result.normalisedText, result.request});
    }

    QStringList problems;
    if (!unknown.isEmpty())
        problems << QStringLiteral("not in the parameter table of %1: %2").arg(SeriesNames.value(m_setup.seriesIndex), WalkRules::NamedCodes(unknown));
    if (!empty.isEmpty())
        problems << QStringLiteral("to be written but without a value: %1").arg(WalkRules::NamedCodes(empty));
    if (!notNumbers.isEmpty())
        problems << QStringLiteral("values that are not numbers with the decimal separator \"%1\": %2").arg(sep, WalkRules::NamedCodes(notNumbers));
    if (!tooManyDecimals.isEmpty())
        problems << QStringLiteral("values with more decimals than the parameter carries: %1").arg(WalkRules::NamedCodes(tooManyDecimals));
    if (!problems.isEmpty())
        throw KvtError(ExitBadInput, QStringLiteral("%1 cannot be written; nothing was sent.\n  %2")
                                         .arg(m_args.in, problems.join(QStringLiteral("\n  "))));
    if (!tooLarge.isEmpty())
        throw KvtError(ExitRefused, QStringLiteral("%1 cannot be written; nothing was sent. Values larger than a register "
                                                   "carries: %2")
                                        .arg(m_args.in, WalkRules::NamedCodes(tooLarge)));

    // Every value against its limits, as set checks one, before the first write goes out. A
    // limit set by another parameter is the value this file writes for it, otherwise the
    // drive's (read first; a dry run reads nothing and leaves such a value unchecked). A row
    // without limits that the file marks to be written goes out as the window writes it.
    QStringList outOfRange, unchecked;
    if (!m_args.force) {
        QHash<QString, QString> planned;
        for (const Write &w : writes)
            planned.insert(w.row->code, w.value);
        const auto onDrive = [&](const QString &limit) {
            const auto code = NormalisedParameterCode(limit);
            return limit.startsWith(u'F') && code && !planned.contains(*code);
        };
        for (const Write &w : writes) {
            const ParameterRow &row = *w.row;
            if (m_args.dryRun && (onDrive(row.min) || onDrive(row.max))) {
                unchecked << row.code;
                continue;
            }
            ModifyInput input;
            const ModifyResult checked = CheckedWrite(row, w.value, address, planned, &input);
            if (checked.outcome == ModifyResult::Outcome::OutOfRange)
                outOfRange << QStringLiteral("%1 (%2 is not within %3 .. %4)")
                                  .arg(row.code, PointValue(w.value, sep), PointValue(input.min, sep), PointValue(input.max, sep));
        }
    }

    if (!outOfRange.isEmpty())
        throw KvtError(ExitRefused, QStringLiteral("%1 is refused; nothing was written.\n  values out of range: %2\n"
                                                   "Give --force to write the file's values without the limit checks.")
                                        .arg(m_args.in, WalkRules::NamedCodes(outOfRange)));
    if (!unchecked.isEmpty())
        WriteErr(QStringLiteral("kvt: not checked, as their limits are set by parameters of the drive, which a dry run "
                                "does not read: %1\n")
                     .arg(WalkRules::NamedCodes(unchecked)));
    if (!skipped.isEmpty() && m_setup.verbose)
        WriteErr(QStringLiteral("kvt: not written (reserved, read-only or marked not to be written): %1\n").arg(WalkRules::NamedCodes(skipped)));

    const bool forPeople = m_setup.format == OutputFormat::Text;
    if (m_args.dryRun) {
        OutputTable table({{QStringLiteral("code"), QStringLiteral("Code")},
                           {QStringLiteral("name"), QStringLiteral("Name")},
                           {QStringLiteral("value"), QStringLiteral("Value")},
                           {QStringLiteral("request"), QStringLiteral("Request")}});
        for (const Write &w : writes)
            table.addRow({w.row->code, w.row->name, forPeople ? w.value : PointValue(w.value, sep), w.request});
        WriteOut(table.render(m_setup.format));
        return ExitOk;
    }

    QStringList failed;
    ExitStatus status = ExitOk;
    if (address != 0)
        WarnIfTimeoutShort(QStringLiteral("a parameter write"), ReplyWindowFit::ParameterWriteBytes,
                           ReplyWindowFit::ParameterWriteBytes);
    Progress progress(QStringLiteral("Writing"), int(writes.size()));
    WalkJob job = WalkOf(QStringLiteral("write all"), int(writes.size()));
    job.prepare = [&](int i) { return WalkStep::Send(writes[i].row->code, writes[i].request); };
    job.answered = [&](int i, const RequestCompletion &) {
        progress.step(i + 1);
        return true;
    };
    job.leftBehind = [&](const WalkLeftBehind &row) {
        progress.step(row.row + 1);
        failed << QStringLiteral("%1 (%2)").arg(row.code, FailureText(row, m_setup.line.replyTimeoutMs));
        status = std::max(status, row.outcome == RequestCompletion::Outcome::ExceptionReply ? ExitRefused : ExitNoAnswer);
    };
    const WalkResult result = Line().Walk(job, address);
    progress.finish();
    switch (result.end) {
    case WalkResult::End::Finished: break;
    case WalkResult::End::Cancelled:
        throw KvtError(ExitNoAnswer, QStringLiteral("Write all was interrupted after %1 of %2 parameters.")
                                         .arg(result.endRow)
                                         .arg(writes.size()));
    case WalkResult::End::PortLost:
        throw KvtError(ExitNoAnswer, result.message + QStringLiteral(": write all was stopped after %1 of %2 parameters.")
                                                          .arg(result.endRow)
                                                          .arg(writes.size()));
    case WalkResult::End::Stopped:
    case WalkResult::End::NoDrive:
    case WalkResult::End::Failed:
        throw KvtError(ExitNoAnswer, result.message);
    }
    OutputTable table({{QStringLiteral("file"), QStringLiteral("File")},
                       {QStringLiteral("written"), QStringLiteral("Written")},
                       {QStringLiteral("not_written"), QStringLiteral("Not written")}});
    table.addRow({m_args.in, QString::number(writes.size() - failed.size()), QString::number(failed.size())});
    WriteOut(table.render(m_setup.format));
    if (!failed.isEmpty()) {
        WriteErr(QStringLiteral("kvt: finished writing, but these codes got no valid reply and were not written: %1\n")
                     .arg(WalkRules::NamedCodes(failed)));
        WriteLateNote(result, address);
    }
    return status;
}

int Command::Compare()
{
    RequireWords(0, 0);
    if (m_args.in.isEmpty() == !m_args.defaults)
        throw KvtError(ExitBadInput, UsageText(QStringLiteral("compare")));
    const QString &sep = m_setup.separator;
    const QSet<QString> only = CodeFilter();
    const ParameterTable &series = Series();
    QList<ValueFiles::Entry> expected;
    QStringList notNumbers, tooLarge;
    if (m_args.defaults) {
        for (const ParameterRow &row : series.rows) {
            const QString value = QString(row.defaultValue).replace(u'.', sep);
            if (!row.reserved() && IsDecimalText(value, sep))
                expected.append({row.code, value});
        }
    } else {
        const ParameterTable file = ValueFiles::Read(m_args.in, sep);
        for (const ParameterRow &row : file.rows) {
            if (row.reserved() || !OutValue(row))
                continue;
            if (!series.find(row.code))
                throw KvtError(ExitBadInput, QStringLiteral("%1: %2 is not in the parameter table of %3.")
                                                 .arg(m_args.in, row.code, SeriesNames.value(m_setup.seriesIndex)));
            if (!IsDecimalText(row.nowData, sep))
                notNumbers << QStringLiteral("%1 (%2)").arg(row.code, row.nowData);
            else if (DecimalValue(row.nowData, sep) > DecimalValue(LargestRegisterValue(Decimals(row.codeChars()), sep), sep))
                tooLarge << row.code;
            else
                expected.append({row.code, row.nowData});
        }
    }
    if (!notNumbers.isEmpty())
        throw KvtError(ExitBadInput, QStringLiteral("%1 holds values that are not numbers with the decimal separator "
                                                    "\"%2\": %3")
                                         .arg(m_args.in, sep, WalkRules::NamedCodes(notNumbers)));
    if (!tooLarge.isEmpty())
        throw KvtError(ExitBadInput, QStringLiteral("%1 holds values larger than a register carries: %2")
                                         .arg(m_args.in, WalkRules::NamedCodes(tooLarge)));
    if (!only.isEmpty())
        expected.erase(std::remove_if(expected.begin(), expected.end(),
                                      [&](const ValueFiles::Entry &e) { return !only.contains(e.code); }),
                       expected.end());
    const int address = Address(false);

    const bool forPeople = m_setup.format == OutputFormat::Text;
    OutputTable table({{QStringLiteral("code"), QStringLiteral("Code")},
                       {QStringLiteral("name"), QStringLiteral("Name")},
                       {QStringLiteral("drive"), QStringLiteral("Drive")},
                       {QStringLiteral("expected"), m_args.defaults ? QStringLiteral("Default") : QStringLiteral("File")}});
    QStringList failed;
    WarnIfTimeoutShort(QStringLiteral("a parameter read"), ReplyWindowFit::ParameterReadRequestBytes,
                       ReplyWindowFit::ParameterReadReplyBytes);
    Progress progress(QStringLiteral("Comparing"), int(expected.size()));
    WalkJob job = WalkOf(QStringLiteral("compare"), int(expected.size()));
    job.prepare = [&](int i) {
        return WalkStep::Send(expected[i].code, ParamReadRequest(QString::number(address), expected[i].code.mid(1)));
    };
    job.answered = [&](int i, const RequestCompletion &completion) {
        progress.step(i + 1);
        const ValueFiles::Entry &e = expected[i];
        const std::optional<unsigned> raw = RegisterOf(completion);
        if (!raw) {
            failed << e.code;
            return true;
        }
        const QString chars = e.code.mid(1);
        const int p = Decimals(chars);
        const std::optional<QString> word = ValueToRegister(NormaliseDecimals(e.value, p, sep), p, sep);
        const QString driveValue = *raw == NotReadable ? QStringLiteral("(not readable)") : ValueText(chars, *raw);
        if (!word || word->toUInt(nullptr, 16) != *raw || *raw == NotReadable) {
            const ParameterRow *row = series.find(e.code);
            table.addRow({e.code, row ? row->name : QString(), forPeople ? driveValue : PointValue(driveValue, sep),
                          forPeople ? e.value : PointValue(e.value, sep)});
        }
        return true;
    };
    job.leftBehind = [&](const WalkLeftBehind &row) {
        progress.step(row.row + 1);
        failed << row.code;
    };
    const WalkResult result = Line().Walk(job, address);
    progress.finish();
    switch (result.end) {
    case WalkResult::End::Finished: break;
    case WalkResult::End::Cancelled: throw KvtError(ExitNoAnswer, QStringLiteral("Compare was interrupted."));
    case WalkResult::End::PortLost:
        throw KvtError(ExitNoAnswer, result.message + QStringLiteral(": compare was stopped."));
    case WalkResult::End::Stopped:
    case WalkResult::End::NoDrive:
    case WalkResult::End::Failed: throw KvtError(ExitNoAnswer, result.message);
    }
    WriteOut(table.render(m_setup.format));
    if (!failed.isEmpty()) {
        WriteErr(QStringLiteral("kvt: these codes got no valid reply and were not compared: %1\n").arg(WalkRules::NamedCodes(failed)));
        WriteLateNote(result, address);
        return ExitNoAnswer;
    }
    return table.isEmpty() ? ExitOk : ExitNoAnswer;
}

// ---------------------------------------------------------------------------------------
// command, raw

bool IsHexDigits(const QString &text)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]+$"));
    return hex.match(text).hasMatch();
}

QString ReplyHex(const QByteArray &reply)
{
    return QString::fromLatin1(reply.toHex(' ').toUpper());
}

int Command::ControlCommand()
{
    RequireWords(2, 2);
    const int address = ParseNumber(m_args.words[0], 0, HighestSlave, QStringLiteral("Slave address"));
    const QString name = m_args.words[1].toLower();
    const auto word = ControlCommandWords.constFind(name);
    if (word == ControlCommandWords.constEnd())
        throw KvtError(ExitBadInput, QStringLiteral("\"%1\" is not a run command: fwd, rev, start, dec-stop, free-stop, "
                                                    "reset, jog-fwd or jog-rev.")
                                         .arg(m_args.words[1]));
    const int holdMs = m_args.hold.isEmpty() ? 500 : ParseNumber(m_args.hold, 0, 600000, QStringLiteral("--hold"));
    const auto send = [&](int kind) {
        const QString body = FrameCodec::ByteToHex(uint8_t(address)) + QStringLiteral("062000") + FrameCodec::HexField(kind, 4);
        const Transaction t = Line().Transact(LineSession::Slot::Control, body);
        if (!t.answered())
            throw KvtError(StatusOf(t), QStringLiteral("%1 to slave %2: %3").arg(name).arg(address).arg(t.failureText()));
        return t;
    };
    const Transaction pressed = send(word->press);
    if (word->release) {
        Line().Wait(holdMs);
        send(word->release);
    }
    OutputTable table({{QStringLiteral("address"), QStringLiteral("Slave")},
                       {QStringLiteral("command"), QStringLiteral("Command")},
                       {QStringLiteral("reply"), QStringLiteral("Reply")}});
    table.addRow({QString::number(address), name,
                  address == 0 ? QStringLiteral("(broadcast: no reply)") : ReplyHex(pressed.reply)});
    WriteOut(table.render(m_setup.format));
    return ExitOk;
}

int Command::Raw()
{
    RequireWords(4, 4);
    const int address = ParseNumber(m_args.words[0], 0, HighestSlave, QStringLiteral("Slave address"));
    const QString kind = m_args.words[1].toLower();
    if (kind != QLatin1String("read") && kind != QLatin1String("write"))
        throw KvtError(ExitBadInput, QStringLiteral("\"%1\" is neither read nor write.").arg(m_args.words[1]));
    const QString reg = m_args.words[2].trimmed();
    if (reg.isEmpty() || reg.size() > 4 || !IsHexDigits(reg))
        throw KvtError(ExitBadInput, QStringLiteral("Register \"%1\": please give hex data 0000-FFFF.").arg(m_args.words[2]));
    QString number = m_args.words[3].trimmed();
    quint64 value = 0;
    if (number.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        number.remove(0, 2);
        if (number.isEmpty() || number.size() > 4 || !IsHexDigits(number))
            throw KvtError(ExitBadInput, QStringLiteral("\"%1\": valid range 0x0000-0xFFFF.").arg(m_args.words[3]));
        value = number.toULongLong(nullptr, 16);
    } else {
        bool ok = FrameCodec::IsAllDigits(number) && !number.isEmpty();
        value = ok ? number.toULongLong(&ok) : 0;
        if (!ok || value > 65535)
            throw KvtError(ExitBadInput, QStringLiteral("\"%1\": valid range 0-65535.").arg(m_args.words[3]));
    }
    const QString body = FrameCodec::ByteToHex(uint8_t(address)) + (kind == QLatin1String("read") ? QStringLiteral("03") : QStringLiteral("06"))
                         + FrameCodec::RightChars(QStringLiteral("0000") + reg.toUpper(), 4) + FrameCodec::HexField(qint64(value), 4);
    const Transaction t = Line().Transact(LineSession::Slot::UserCommand, body);
    if (!t.answered())
        throw KvtError(StatusOf(t), QStringLiteral("%1: %2").arg(body, t.failureText()));

    OutputTable table({{QStringLiteral("request"), QStringLiteral("Request")},
                       {QStringLiteral("reply"), QStringLiteral("Reply")},
                       {QStringLiteral("registers"), QStringLiteral("Registers")}});
    QStringList registers;
    if (kind == QLatin1String("read") && t.reply.size() >= 3) {
        const int count = std::min<int>(uint8_t(t.reply[2]) / 2, int(t.reply.size() - 3) / 2);
        for (int i = 0; i < count; ++i)
            registers << QString::number(uint8_t(t.reply[3 + 2 * i]) * 256 + uint8_t(t.reply[4 + 2 * i]));
    }
    table.addRow({body, address == 0 ? QStringLiteral("(broadcast: no reply)") : ReplyHex(t.reply), registers.join(u' ')});
    WriteOut(table.render(m_setup.format));
    return ExitOk;
}

// ---------------------------------------------------------------------------------------
// clone

Transaction Command::CloneRequest(const QString &body)
{
    const Transaction t = Line().Transact(LineSession::Slot::Clone, body);
    if (!t.answered())
        throw KvtError(StatusOf(t), QStringLiteral("The clone module: %1").arg(t.failureText()));
    return t;
}

int Command::Clone()
{
    RequireWords(1, 1);
    const QString direction = m_args.words[0];
    const bool upload = direction == QLatin1String("upload");
    if (!upload && direction != QLatin1String("download"))
        throw KvtError(ExitBadInput, UsageText(QStringLiteral("clone")));
    const QString file = upload ? m_args.out : m_args.in;
    if (file.isEmpty())
        throw KvtError(ExitBadInput, UsageText(QStringLiteral("clone")));
    if (m_setup.seriesIndex < 0)
        throw KvtError(ExitBadInput, QStringLiteral("No drive series is chosen: give --series L or --series H."));
    const QString &sep = m_setup.separator;
    CloneTransfer transfer;
    const auto bytesOf = [](const Transaction &t) {
        CloneTransfer::ReplyBytes bytes{};
        std::copy_n(t.reply.constData(), std::min<qsizetype>(t.reply.size(), qsizetype(bytes.size())), bytes.begin());
        return bytes;
    };

    if (upload) {
        ValueFiles::KindOf(file);
        if (QFileInfo::exists(file) && !m_args.force)
            throw KvtError(ExitBadInput, QStringLiteral("%1 exists: give --force to replace it.").arg(file));
        ValueFiles::CheckWritable(file);
        WarnIfTimeoutShort(QStringLiteral("a clone packet"), CloneProtocol::PacketShortPduBytes,
                           CloneProtocol::PacketPduBytes(CloneProtocol::EntriesPerPacket));
        CloneRequest(CloneProtocol::EnableRequest);
        Transaction t = CloneRequest(transfer.StartUpload());
        CloneTransfer::Step step = transfer.UploadHeaderReply(bytesOf(t), int(t.reply.size()));
        QList<ValueFiles::Entry> entries;
        std::optional<Progress> progress;
        while (step.message.isEmpty() && !step.request.isEmpty()) {
            if (!progress && !transfer.uploadedHeader.packageNumber.isEmpty())
                progress.emplace(QStringLiteral("Uploading"), transfer.uploadedHeader.packageNumber.toInt());
            if (LineSession::Interrupted())
                throw KvtError(ExitNoAnswer, QStringLiteral("The upload was interrupted; %1 was not written.").arg(file));
            const bool ended = step.complete;
            t = CloneRequest(step.request);
            if (ended)
                break; // the upload's end request was answered
            step = transfer.UploadPacketReply(bytesOf(t), int(t.reply.size()), m_setup.seriesIndex, sep);
            for (const CloneTransfer::Entry &e : step.entries)
                entries.append({e.code, e.value});
            if (progress)
                progress->step(transfer.packetsRead);
        }
        if (progress)
            progress->finish();
        CloneRequest(CloneProtocol::DisableRequest);
        if (!step.message.isEmpty())
            throw KvtError(ExitNoAnswer, step.message);
        ValueFiles::Write(file, Series().path, entries, Series(), sep);
        OutputTable table({{QStringLiteral("file"), QStringLiteral("File")},
                           {QStringLiteral("parameters"), QStringLiteral("Parameters")},
                           {QStringLiteral("copy_code"), QStringLiteral("Copy code")},
                           {QStringLiteral("voltage"), QStringLiteral("Voltage")},
                           {QStringLiteral("power"), QStringLiteral("Power")}});
        const CloneTransfer::Header &h = transfer.uploadedHeader;
        table.addRow({file, QString::number(entries.size()), h.copyCode, h.voltage, h.power});
        WriteOut(table.render(m_setup.format));
        return ExitOk;
    }

    const ParameterTable list = ValueFiles::Read(file, sep);
    QList<CloneTransfer::Entry> rows;
    for (const ParameterRow &row : list.rows)
        rows.append({row.code, row.nowData});
    CloneTransfer::Header header;
    const QString refusal = transfer.PrepareDownload(rows, header, m_setup.seriesIndex, sep);
    if (!refusal.isEmpty())
        throw KvtError(ExitBadInput, QStringLiteral("%1: %2").arg(file, refusal));
    const int packets = header.packageNumber.toInt();
    WarnIfTimeoutShort(QStringLiteral("a clone packet"),
                       CloneProtocol::PacketPduBytes(std::min(int(rows.size()), CloneProtocol::EntriesPerPacket)),
                       CloneProtocol::PacketShortPduBytes);
    CloneRequest(CloneProtocol::EnableRequest);
    CloneTransfer::Step step;
    step.request = transfer.StartDownload();
    Progress progress(QStringLiteral("Downloading"), packets);
    bool headerSent = false;
    while (!step.complete) {
        if (LineSession::Interrupted())
            throw KvtError(ExitNoAnswer, QStringLiteral("The download was interrupted after %1 of %2 packets.")
                                             .arg(transfer.packetsSent)
                                             .arg(packets));
        CloneRequest(step.request);
        step = headerSent ? transfer.DownloadPacketReply() : transfer.DownloadHeaderReply();
        headerSent = true;
        progress.step(transfer.packetsSent);
    }
    progress.finish();
    CloneRequest(CloneProtocol::DisableRequest);
    OutputTable table({{QStringLiteral("file"), QStringLiteral("File")},
                       {QStringLiteral("parameters"), QStringLiteral("Parameters")},
                       {QStringLiteral("packets"), QStringLiteral("Packets")}});
    table.addRow({file, QString::number(rows.size()), QString::number(packets)});
    WriteOut(table.render(m_setup.format));
    return ExitOk;
}

int Command::Run()
{
    const QString &c = m_args.command;
    if (c == QLatin1String("status"))
        return Status();
    if (c == QLatin1String("scan"))
        return Scan();
    if (c == QLatin1String("get"))
        return Get();
    if (c == QLatin1String("set"))
        return Set();
    if (c == QLatin1String("read-all"))
        return ReadAll();
    if (c == QLatin1String("write-all"))
        return WriteAll();
    if (c == QLatin1String("compare"))
        return Compare();
    if (c == QLatin1String("command"))
        return ControlCommand();
    if (c == QLatin1String("raw"))
        return Raw();
    if (c == QLatin1String("clone"))
        return Clone();
    throw KvtError(ExitBadInput, QStringLiteral("\"%1\" is not a kvt command.\n%2").arg(c, GeneralUsage));
}

// ---------------------------------------------------------------------------------------
// Settings: the options, else what the window saved.

Setup ResolveSetup(const KvtArguments &args, const QString &programFolder)
{
    Setup setup;
    setup.format = args.format;
    setup.verbose = args.verbose;
    setup.separator = DecimalSeparator::ReadDecimalSeparator();
    if (!args.dataFolder.isEmpty()) {
        if (!QFileInfo(args.dataFolder).isDir())
            throw KvtError(ExitBadInput, QStringLiteral("The data folder %1 does not exist.").arg(args.dataFolder));
        setup.dataFolder = QDir(args.dataFolder).absolutePath();
    } else {
        QString error;
        setup.dataFolder = DataFolder::locate(programFolder, &error);
        if (setup.dataFolder.isEmpty())
            throw KvtError(ExitBadInput, error);
    }

    DbfQuery query;
    query.setFolder(setup.dataFolder + QLatin1Char('/'));
    ComProSettings saved;
    const QString comProFailure = LoadSettingsTable(query, QStringLiteral("com_pro.dbf"), [&] { LoadComPro(query, saved); });
    DsparaSettings dspara;
    dspara.seriesIndex = -1;
    const QString dsparaFailure = LoadSettingsTable(query, QStringLiteral("dspara.dbf"), [&] { LoadDspara(query, dspara); });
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
        line.port = saved.comPortIndex >= 0 ? QStringLiteral("COM%1").arg(saved.comPortIndex + 1) : saved.typedPortPath;
        if (line.port.isEmpty())
            throw KvtError(ExitBadInput, QStringLiteral("No port is given and none is saved: name one with --port "
                                                        "(COM1 or /dev/ttyUSB0)."));
    }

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
    line.rtu = choice(args.mode, QStringLiteral("--mode"), LineChoices::Modes, saved.modbusModeIndex, 0) == 1;
    const int baudIndex = choice(args.baud, QStringLiteral("--baud"), LineChoices::BaudRates, saved.baudIndex, 3);
    line.baud = LineChoices::BaudRates[baudIndex].toInt();
    // A gateway takes a request in much less time than the slowest line needs for it: the
    // timer ticks as at the highest baud rate, as in the window.
    const bool network = ParsePortName(line.port).IsNetwork();
    line.tickMs = TickMsForBaudIndex(network ? int(LineChoices::BaudRates.size()) - 1 : baudIndex);
    line.parity = LineChoices::Parities[choice(args.parity, QStringLiteral("--parity"), LineChoices::Parities,
                                               saved.parityIndex, 0)]
                      .at(0)
                      .toLatin1();
    line.stopBits = choice(args.stopBits, QStringLiteral("--stop-bits"), LineChoices::StopBits, saved.stopBitIndex, 0) + 1;
    if (args.timeout.isEmpty()) {
        needSaved(comProFailure, QStringLiteral("--timeout"));
        line.replyTimeoutMs = saved.replyTimeoutMs;
    } else {
        line.replyTimeoutMs = ParseNumber(args.timeout, 0, 60000, QStringLiteral("--timeout"));
    }

    line.fast = args.fast;
    if (!args.turnaround.isEmpty()) {
        line.turnaroundMs = ParseNumber(args.turnaround, 0, FastPolling::MaxTurnaroundMs, QStringLiteral("--turnaround"));
    } else if (args.fast) {
        needSaved(comProFailure, QStringLiteral("--turnaround"));
        line.turnaroundMs = saved.turnaroundMs >= 0 && saved.turnaroundMs <= FastPolling::MaxTurnaroundMs
                                ? saved.turnaroundMs
                                : FastPolling::DefaultTurnaroundMs;
    }

    if (!args.series.isEmpty()) {
        const QString s = args.series.trimmed().toUpper();
        if (s == QLatin1String("L"))
            setup.seriesIndex = 0;
        else if (s == QLatin1String("H"))
            setup.seriesIndex = 1;
        else
            throw KvtError(ExitBadInput, QStringLiteral("--series \"%1\" is neither L (QX70_Below22KW) nor H "
                                                        "(QX70_Above30KW).")
                                             .arg(args.series));
    } else if (dsparaFailure.isEmpty() && (dspara.seriesIndex == 0 || dspara.seriesIndex == 1)) {
        setup.seriesIndex = dspara.seriesIndex;
    }
    if (dsparaFailure.isEmpty())
        setup.savedAddress = dspara.machineId;
    return setup;
}

} // namespace

KvtArguments ParseArguments(const QStringList &arguments)
{
    KvtArguments args;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        if (a == QLatin1String("--json")) {
            args.format = OutputFormat::Json;
        } else if (a == QLatin1String("--csv")) {
            args.format = OutputFormat::Csv;
        } else if (FlagOptions.contains(a)) {
            args.*FlagOptions.value(a) = true;
        } else if (a.startsWith(QLatin1String("--")) && a.contains(u'=') && ValueOptions.contains(a.section(u'=', 0, 0))) {
            args.*ValueOptions.value(a.section(u'=', 0, 0)) = a.section(u'=', 1);
        } else if (ValueOptions.contains(a)) {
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

QString UsageText(const QString &command)
{
    return CommandUsage.value(command, GeneralUsage);
}

int RunKvt(const QStringList &arguments, const QString &programFolder)
{
    try {
        const KvtArguments args = ParseArguments(arguments);
        if (args.version) {
            WriteOut(QStringLiteral("kvt %1\n").arg(QStringLiteral(KV_VERSION)));
            return ExitOk;
        }
        if (args.help || args.command.isEmpty()) {
            WriteOut(UsageText(args.command));
            return args.help ? ExitOk : ExitBadInput;
        }
        if (args.command != QLatin1String("help") && !CommandUsage.contains(args.command))
            throw KvtError(ExitBadInput, QStringLiteral("\"%1\" is not a kvt command.\n%2").arg(args.command, GeneralUsage));
        if (args.command == QLatin1String("help")) {
            WriteOut(UsageText(args.words.value(0)));
            return ExitOk;
        }
        Command command(args, ResolveSetup(args, programFolder));
        return command.Run();
    } catch (const KvtError &e) {
        WriteErr(QStringLiteral("kvt: ") + e.text() + (e.text().endsWith(u'\n') ? QString() : QStringLiteral("\n")));
        return e.status();
    } catch (const std::exception &e) {
        // A table or conversion failure that no command expected: said as it is.
        WriteErr(QStringLiteral("kvt: ") + QString::fromUtf8(e.what()) + u'\n');
        return ExitBadInput;
    }
}
