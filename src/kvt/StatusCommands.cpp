/*
 * Polls drives for their status registers and prints each answer as a table row, in one of three
 * ways: once per address, repeatedly on a period, or as a scan with a progress bar. Addresses come
 * from ParseAddresses. Each request goes through context.Line().Transact in the StatusScan slot.
 * DecodeStatus turns an answered reply into a reading, and StatusCells turns a reading into cells
 * in the order of StatusColumns. RunStatus either prints one table or streams timestamped rows
 * until interrupted. RunScan keeps only the slaves that answered and fails when none did.
 */
#include "kvt/Commands.h"

#include "drive/StatusScan.h"
#include "kvt/CommandContext.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <algorithm>

namespace {

// "1-5,9" or "3": slave addresses in the order given.
QList<int> ParseAddresses(const QStringList &words, int low)
{
    // Each word may hold several comma-separated parts, and each part is one address or a FROM-TO
    // range. Addresses are appended in the order met and duplicates stay, so "1-3,2" gives 1, 2,
    // 3, 2.
    QList<int> addresses;
    for (const QString &word : words) {
        for (const QString &part : word.split(u',', Qt::SkipEmptyParts)) {
            const QStringList ends = part.split(u'-');
            // "1-2-3" splits into three ends and "-5" has an empty first end; both are refused. A
            // plain "5" splits into one end, so first and last read the same text and the range is
            // that single address.
            if (ends.size() > 2 || ends.first().trimmed().isEmpty() || ends.last().trimmed().isEmpty())
                throw KvtError(ExitBadInput, QStringLiteral("\"%1\" is not a slave address or a range FROM-TO.").arg(part));
            // Both ends are bounded by low and HighestSlaveAddress through ParseNumber, which
            // throws on text outside that range.
            const int first = ParseNumber(ends.first(), low, HighestSlaveAddress, QStringLiteral("Slave address"));
            const int last = ParseNumber(ends.last(), low, HighestSlaveAddress, QStringLiteral("Slave address"));
            // A backwards range such as "5-3" is refused, not swapped.
            if (first > last)
                throw KvtError(ExitBadInput, QStringLiteral("The range %1 runs backwards.").arg(part));
            for (int a = first; a <= last; ++a)
                addresses.append(a);
        }
    }
    // Words made only of commas yield no parts, so they land here.
    if (addresses.isEmpty())
        throw KvtError(ExitBadInput, QStringLiteral("Name at least one slave address."));
    return addresses;
}

// Builds the row cells for one reading. The lamp colours decide which words are lit: RUN, FWD, REV
// and JOG count only when Lime, while STOP and FAULT count for any colour other than White.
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
    // Frequency and current go through PointValue with the separator, while the other values are
    // shown as the reading holds them. The cell order must match StatusColumns.
    return {QString::number(r.slave),     PointValue(r.frequency, separator), r.dcVoltage,
            r.speed,                      PointValue(r.outputCurrent, separator), r.outputVoltage,
            r.machineStatus,              lit.join(u' ')};
}

// Machine keys and headings for the status table, in the same order as the cells StatusCells
// returns.
const QList<OutputTable::Column> StatusColumns = {
    {QStringLiteral("address"), QStringLiteral("Slave")},        {QStringLiteral("frequency"), QStringLiteral("Hz")},
    {QStringLiteral("dc_voltage"), QStringLiteral("DC V")},      {QStringLiteral("speed"), QStringLiteral("r/min")},
    {QStringLiteral("current"), QStringLiteral("A")},            {QStringLiteral("voltage"), QStringLiteral("V")},
    {QStringLiteral("status"), QStringLiteral("Status")},        {QStringLiteral("lamps"), QStringLiteral("Lamps")},
};

// Only an Answered transaction is decoded. The reply is copied into a zero-filled buffer of
// ReplyBufferSize bytes, so a longer reply is cut at the buffer size and a shorter one leaves
// zeros after its end.
std::optional<StatusScan::StatusReading> DecodeStatus(const Transaction &t, const QString &separator)
{
    if (t.outcome != Transaction::Outcome::Answered)
        return std::nullopt;
    std::array<uint8_t, EngineState::ReplyBufferSize> bytes{};
    std::copy_n(t.reply.constData(), std::min<qsizetype>(t.reply.size(), qsizetype(bytes.size())), bytes.begin());
    return StatusScan::DecodeStatusReply(bytes, separator);
}

} // namespace

int RunStatus(CommandContext &context)
{
    const KvtArguments &args = context.args();
    const Setup &setup = context.setup();
    if (args.words.isEmpty())
        throw KvtError(ExitBadInput, UsageText(QStringLiteral("status")));
    const QList<int> addresses = ParseAddresses(args.words, StatusScan::FirstSlave);
    // With no --watch the value -1 selects a single pass. Otherwise it is the period in ms from
    // round start to round start, from 0 up to 86400000 (one day); 0 polls rounds back to back.
    const int watchMs = args.watch.isEmpty() ? -1 : ParseNumber(args.watch, 0, 86400000, QStringLiteral("--watch"));
    const QString &separator = setup.separator;

    if (watchMs < 0) {
        OutputTable table(StatusColumns);
        // The exit status is the largest over all addresses through std::max. An answered but
        // undecodable reply gives ExitNoAnswer, and any other failure gives StatusOf(t).
        ExitStatus status = ExitOk;
        for (int address : addresses) {
            const Transaction t = context.Line().Transact(LineSession::Slot::StatusScan, StatusScan::StatusRequestBody(address));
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
        // The table is printed even when some addresses failed; it holds rows only for the
        // readings that decoded.
        WriteOut(table.render(setup.format));
        return status;
    }

    QList<OutputTable::Column> columns = StatusColumns;
    // Watch mode puts a time column in front, so every streamed line carries its own timestamp.
    columns.prepend({QStringLiteral("time"), QStringLiteral("Time")});
    OutputTable stream(columns);
    // Widths fit the usual texts, so the streamed lines stay aligned.
    const QList<int> widths = {23, 5, 7, 5, 5, 7, 4, 24};
    WriteOut(stream.renderHeader(setup.format, widths));
    int polls = 0;
    int answered = 0;
    // The interrupt is checked before each round and before each transaction. An Interrupted
    // outcome ends the round early without counting a poll.
    while (!LineSession::Interrupted()) {
        QElapsedTimer round;
        round.start();
        for (int address : addresses) {
            if (LineSession::Interrupted())
                break;
            const Transaction t = context.Line().Transact(LineSession::Slot::StatusScan, StatusScan::StatusRequestBody(address));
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
                // A failed poll keeps the address and puts the reason in the status column, with
                // five blanks before it and one after. This keeps the cell count equal to the
                // status columns.
                cells = QStringList{QString::number(address), QString(), QString(), QString(), QString(), QString(),
                                    t.answered() ? QStringLiteral("bad status reply")
                                    : t.outcome == Transaction::Outcome::NoReply ? QStringLiteral("no reply from the drive")
                                                                                 : t.failureText(),
                                    QString()};
            }
            cells.prepend(time);
            WriteOut(stream.renderRow(setup.format, cells, widths));
            // The row for a lost port is printed first, then the throw ends watching, so the
            // summary line is not written.
            if (t.outcome == Transaction::Outcome::PortLost)
                throw KvtError(ExitNoAnswer, t.problem);
        }
        // The remaining wait is the period less the round's time. With --watch 1000 and a round of
        // 300 ms, it waits 700 ms. A round longer than the period starts the next one at once.
        const int rest = watchMs - int(round.elapsed());
        if (rest > 0)
            context.Line().Wait(rest);
    }
    WriteErr(QStringLiteral("kvt: %1 polls, %2 answered, %3 without a valid answer.\n")
                 .arg(polls)
                 .arg(answered)
                 .arg(polls - answered));
    // Watch mode exits with ExitOk whatever the failures; the counts go to stderr only.
    return ExitOk;
}

int RunScan(CommandContext &context)
{
    const KvtArguments &args = context.args();
    const Setup &setup = context.setup();
    // Between 1 and 100 words are accepted, each parsed as addresses.
    context.RequireWords(1, 100);
    const QList<int> addresses = ParseAddresses(args.words, StatusScan::FirstSlave);
    OutputTable table(StatusColumns);
    Progress progress(QStringLiteral("Scanning"), int(addresses.size()));
    int done = 0;
    for (int address : addresses) {
        // An interrupt stops the scan early, but the rows gathered so far are still printed.
        if (LineSession::Interrupted())
            break;
        const Transaction t = context.Line().Transact(LineSession::Slot::StatusScan, StatusScan::StatusRequestBody(address));
        progress.step(++done);
        // A lost port aborts the whole scan before any table is printed.
        if (t.outcome == Transaction::Outcome::PortLost)
            throw KvtError(ExitNoAnswer, t.problem);
        if (const auto reading = DecodeStatus(t, setup.separator))
            table.addRow(StatusCells(*reading, setup.separator));
        else if (t.outcome != Transaction::Outcome::NoReply)
            WriteErr(QStringLiteral("kvt: slave %1: %2\n").arg(address).arg(t.answered() ? QStringLiteral("bad status reply") : t.failureText()));
    }
    progress.finish();
    WriteOut(table.render(setup.format));
    // When no slave decoded, the line description and the reply time-out are shown, and the scan
    // exits with ExitNoAnswer.
    if (table.isEmpty()) {
        WriteErr(QStringLiteral("kvt: no slave answered on %1, reply time-out %2 ms.\n")
                     .arg(context.Line().LineDescription())
                     .arg(setup.line.replyTimeoutMs));
        return ExitNoAnswer;
    }
    return ExitOk;
}
