/*
 * Holds the state one kvt command shares: parsed arguments and setup, a line session, a traffic
 * capture and the series parameter table. Each of these is created on first use and reused by
 * later calls. Helpers turn user input into addresses, parameter rows and code sets, and throw
 * KvtError with an exit status when the input is bad. Parameter reads retry per request. A limit
 * that names another parameter is resolved from planned values, then a cache, then one drive read.
 * CheckedWrite fills a ModifyInput and passes it to PrepareParamWrite.
 */
#include "kvt/CommandContext.h"

#include "base/ConversionError.h"
#include "modbus/LineTiming.h"
#include "modbus/ReplyWindowFit.h"
#include "params/ParameterCode.h"
#include "serial/PortName.h"

#include <algorithm>

// Turns the user's decimal separator into a point. For example, "1,5" with separator "," gives
// "1.5"; with "." the text is returned as it is.
QString PointValue(const QString &value, const QString &separator)
{
    QString text = value;
    if (separator != QLatin1String("."))
        text.replace(separator, QStringLiteral("."));
    return text;
}

void CommandContext::WarnIfTimeoutShort(const QString &exchange, int requestPduBytes, int replyPduBytes) const
{
    const LineSettings &line = m_setup.line;
    ReplyWindowFit::LineSpeed speed;
    speed.baud = line.baud;
    speed.rtu = line.rtu;
    // A character has 8 data bits in RTU mode and 7 otherwise, plus a parity bit unless parity is
    // 'N', plus the stop bits.
    speed.bitsPerCharacter = LineTiming::BitsPerCharacter(line.rtu ? 8 : 7, line.parity != 'N', line.stopBits);
    speed.network = ParsePortName(line.port).IsNetwork();
    const QString shortfall =
        ReplyWindowFit::Shortfall(speed, line.replyTimeoutMs, exchange, requestPduBytes, replyPduBytes);
    // Only warns; the command still runs with the time-out it was given.
    if (!shortfall.isEmpty())
        WriteErr(QStringLiteral("kvt: warning: %1 Give --timeout %2 or more, or each one ends as a bad reply.\n")
                     .arg(shortfall)
                     .arg(ReplyWindowFit::NeededTimeoutMs(speed, requestPduBytes, replyPduBytes)));
}

LineSession &CommandContext::Line()
{
    // The session is created on the first call and returned as it is on later calls.
    if (m_line)
        return *m_line;
    m_line = std::make_unique<LineSession>();
    m_line->CaptureTraffic(OwnCapture());
    if (m_setup.verbose)
        m_line->onLogLine = [](const QString &line) { WriteErr(line + u'\n'); };
    QString error;
    // Refused is reported as bad input, with the port's description. NotConnected is reported as
    // no answer.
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

EngineTraffic *CommandContext::OwnCapture()
{
    // Returns null when no --capture was given. The capture file is opened at most once.
    if (m_capture || m_args.capture.isEmpty())
        return m_capture.get();
    auto capture = std::make_unique<TrafficCapture>();
    QString error;
    if (!capture->Open(m_args.capture, &error))
        throw KvtError(ExitBadInput, QStringLiteral("Cannot write the capture: %1").arg(error));
    m_capture = std::move(capture);
    return m_capture.get();
}

const ParameterTable &CommandContext::Series()
{
    if (m_series)
        return *m_series;
    // Checked before loading, since the table depends on the series.
    if (m_setup.seriesIndex < 0)
        throw KvtError(ExitBadInput, QStringLiteral("No drive series is chosen: give --series L or --series H."));
    // A runtime_error from LoadSeries becomes a bad-input error that names the table.
    try {
        m_series = ParameterTable::LoadSeries(m_setup.dataFolder, m_setup.seriesIndex);
    } catch (const std::runtime_error &e) {
        throw KvtError(ExitBadInput, QStringLiteral("The parameter table %1 cannot be read: %2")
                                         .arg(ParameterTable::SeriesTableName(m_setup.seriesIndex),
                                              QString::fromUtf8(e.what())));
    }
    return *m_series;
}

int CommandContext::Address(bool broadcastAllowed)
{
    // --address overrides the saved address. Text that is blank after trimming throws.
    const QString text = m_args.address.isEmpty() ? m_setup.savedAddress : m_args.address;
    if (text.trimmed().isEmpty())
        throw KvtError(ExitBadInput, QStringLiteral("No slave address is given and none is saved: give --address N."));
    // The range is 0 to HighestSlaveAddress. 0 is the broadcast and passes only when
    // broadcastAllowed is true.
    const int address = ParseNumber(text, 0, HighestSlaveAddress, QStringLiteral("Slave address"));
    if (address == 0 && !broadcastAllowed)
        throw KvtError(ExitBadInput, QStringLiteral("This command needs the address of one drive: slave address 0 is "
                                                    "the broadcast, which no drive answers."));
    return address;
}

const ParameterRow &CommandContext::Row(const QString &codeText)
{
    // The checks run in this order: is the text a code, is it in the series table, is it reserved.
    // Each failure throws bad input with its own message.
    const auto code = NormalisedParameterCode(codeText);
    if (!code)
        throw KvtError(ExitBadInput, QStringLiteral("\"%1\" is not a parameter code (such as F113 or 113).").arg(codeText));
    const ParameterRow *row = Series().find(*code);
    if (!row)
        throw KvtError(ExitBadInput, QStringLiteral("%1 is not in the parameter table of %2.")
                                         .arg(*code, DriveSeriesNames().value(m_setup.seriesIndex)));
    if (row->reserved())
        throw KvtError(ExitBadInput, QStringLiteral("%1 is reserved: it is neither read nor written.").arg(*code));
    return *row;
}

QSet<QString> CommandContext::CodeFilter() const
{
    QSet<QString> codes;
    if (m_args.codes.isEmpty())
        return codes;
    // Each comma-separated part is one code or a range "low-high", and empty parts are skipped. A
    // part with more than one dash, an unreadable end, or a low end above the high end throws. A
    // single code has the same first and last ends, so it adds just that code.
    for (const QString &part : m_args.codes.split(u',', Qt::SkipEmptyParts)) {
        const QStringList ends = part.split(u'-');
        const auto first = NormalisedParameterCode(ends.first());
        const auto last = NormalisedParameterCode(ends.last());
        if (ends.size() > 2 || !first || !last || *first > *last)
            throw KvtError(ExitBadInput, QStringLiteral("--codes: \"%1\" is not a code or a range such as F100-F150.").arg(part));
        // Every number between the ends becomes a code: the hundreds in upper-case hexadecimal,
        // then two decimal digits. For example, n = 113 gives "F113" and n = 1005 gives "FA05".
        for (int n = ParamCodeNumber(first->mid(1)); n <= ParamCodeNumber(last->mid(1)); ++n)
            codes.insert(QStringLiteral("F%1%2").arg(QString::number(n / 100, 16).toUpper()).arg(n % 100, 2, 10, QChar(u'0')));
    }
    return codes;
}

// Both bounds are inclusive, and the error names the command and repeats its usage.
void CommandContext::RequireWords(int low, int high)
{
    const int n = int(m_args.words.size());
    if (n < low || n > high)
        throw KvtError(ExitBadInput, QStringLiteral("kvt %1 takes %2 argument(s), not %3.\n%4")
                                         .arg(m_args.command)
                                         .arg(low == high ? QString::number(low) : QStringLiteral("%1 to %2").arg(low).arg(high))
                                         .arg(n)
                                         .arg(UsageText(m_args.command)));
}

int CommandContext::Decimals(const QString &codeChars) const
{
    return ParamDecimalPlaces(ParamCodeNumber(codeChars), m_setup.seriesIndex);
}

QString CommandContext::ValueText(const QString &codeChars, unsigned raw) const
{
    return RegisterToValue(raw, Decimals(codeChars), m_setup.separator);
}

// Answered maps to ok and Refused to refused. Any other outcome, such as BadReply or PortLost,
// maps to no answer.
ExitStatus StatusOf(const Transaction &t)
{
    if (t.answered())
        return ExitOk;
    if (t.outcome == Transaction::Outcome::Refused)
        return ExitRefused;
    return ExitNoAnswer;
}

// Calls Line(), so building a job opens the port if it is not open yet. --no-retry gives one try
// per row.
WalkJob CommandContext::WalkOf(const QString &name, int rows)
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

void CommandContext::WriteLateNote(const WalkResult &result, int address)
{
    // Counts the rows left behind that got no reply at all. Late replies are summarised separately
    // against the reply time-out.
    const auto silent = std::count_if(result.leftBehind.begin(), result.leftBehind.end(),
                                      [](const WalkLeftBehind &row) { return row.silent; });
    if (silent > 0)
        WriteErr(QStringLiteral("kvt: %1 of them got no reply from the drive %2\n").arg(silent).arg(Line().Where(address)));
    if (result.lateReplies > 0)
        WriteErr(QStringLiteral("kvt: replies came too late: %1\n")
                     .arg(WalkRules::LateReplyNote(result.latestByMs, m_setup.line.replyTimeoutMs)));
}

CommandContext::ReadResult CommandContext::ReadParameter(const QString &codeChars, int address, int tries)
{
    ReadResult result;
    const QString body = ParamReadRequest(QString::number(address), codeChars);
    // Stops early when interrupted. With tries at 0, no request is sent and result.last stays
    // default.
    for (int attempt = 0; attempt < tries && !LineSession::Interrupted(); ++attempt) {
        result.last = Line().Transact(LineSession::Slot::ParameterRead, body);
        if (result.last.outcome == Transaction::Outcome::Answered) {
            if (result.last.reply.size() >= 5) {
                // The register value is big-endian in reply bytes 3 and 4. For example, 0x01 and
                // 0x2C give 300.
                result.raw = uint8_t(result.last.reply[3]) * 256u + uint8_t(result.last.reply[4]);
                return result;
            }
            // A reply the engine took but too short to hold the register.
            result.last.outcome = Transaction::Outcome::BadReply;
        }
        // A lost port ends the retries at once; every other failure is tried again while tries
        // remain.
        if (result.last.outcome == Transaction::Outcome::PortLost)
            break;
    }
    return result;
}

// A limit that names another parameter is that parameter's value: the one `planned` writes
// when it holds the code, otherwise the drive's, read once.
QString CommandContext::LimitValue(const ParameterRow &row, const QString &limit, int address,
                                   const QHash<QString, QString> &planned)
{
    const QString &sep = m_setup.separator;
    const std::optional<QString> chars = LimitParameterCode(limit);
    // A plain number only has its point changed to the separator. For example, "0.5" with ","
    // becomes "0,5".
    if (!chars)
        return QString(limit).replace(u'.', sep);
    const QString code = QStringLiteral("F") + *chars;
    // Lookup order: values planned in this write, then drive values already read, then one drive
    // read. The cache lasts as long as the context.
    if (const auto value = planned.constFind(code); value != planned.constEnd())
        return *value;
    if (const auto value = m_driveLimits.constFind(code); value != m_driveLimits.constEnd())
        return *value;
    // A broadcast gets no reply, so a limit that needs reading from the drive cannot be resolved
    // at address 0.
    if (address == 0)
        throw KvtError(ExitBadInput, QStringLiteral("%1's limit is set by %2, which a broadcast cannot read: give "
                                                    "the address of one drive.")
                                         .arg(row.code, code));
    // Limits are read with a single try.
    const ReadResult read = ReadParameter(*chars, address, 1);
    if (!read.raw)
        throw KvtError(StatusOf(read.last), QStringLiteral("The limit %1 of %2 cannot be read: %3")
                                                 .arg(code, row.code, read.last.failureText()));
    // The global LimitValue turns the raw register into text. An empty result is reported as
    // refused.
    const std::optional<QString> value = ::LimitValue(*chars, *read.raw, m_setup.seriesIndex, sep);
    if (!value)
        throw KvtError(ExitRefused, QStringLiteral("The limit %1 of %2 cannot be read: the drive does not allow %1 "
                                                   "to be read.")
                                        .arg(code, row.code));
    // insert returns an iterator to the stored value, so the value is cached and returned in one
    // step.
    return *m_driveLimits.insert(code, *value);
}

ModifyResult CommandContext::CheckedWrite(const ParameterRow &row, const QString &value, int address,
                                         const QHash<QString, QString> &planned, ModifyInput *input)
{
    input->text = value;
    // Both limits are resolved before the write is prepared, and either may read the drive or
    // throw.
    input->min = LimitValue(row, row.min, address, planned);
    input->max = LimitValue(row, row.max, address, planned);
    input->codeChars = row.codeChars();
    input->machineIdText = QString::number(address);
    input->separator = m_setup.separator;
    input->seriesIndex = m_setup.seriesIndex;
    try {
        // A ConversionError from PrepareParamWrite becomes bad input naming the code. *input stays
        // filled in either case.
        return PrepareParamWrite(*input);
    } catch (const ConversionError &e) {
        throw KvtError(ExitBadInput, QStringLiteral("%1 cannot be checked: %2").arg(row.code, QString::fromUtf8(e.what())));
    }
}

