/*
 * Reads every parameter of a drive into a file, writes a file's values to a drive, or compares a
 * drive against a file or the series defaults. Each command builds a list of rows and hands a
 * WalkJob to context.Line().Walk. The job has three callbacks: prepare builds the request for row
 * i, answered handles a reply, and leftBehind records a row that got no usable answer. Both
 * answered and leftBehind step the progress bar. The WalkResult end is then mapped to an error or
 * an exit status. Write-all and compare check all their input before the first request is sent.
 * RegisterOf, FailureText and OutValue are shared helpers.
 */
#include "kvt/Commands.h"

#include "kvt/CommandContext.h"
#include "kvt/ValueFiles.h"
#include "modbus/ReplyWindowFit.h"
#include "params/ParameterCode.h"

#include <QFileInfo>
#include <algorithm>

namespace {

// The register word of a good read reply (address, function, byte count, word).
std::optional<unsigned> RegisterOf(const RequestCompletion &completion)
{
    // Only the length is checked here. Bytes 3 and 4 form the word, high byte first, so bytes 0x01
    // 0x2C give 300.
    if (completion.reply.size() < 5)
        return std::nullopt;
    return uint8_t(completion.reply[3]) * 256u + uint8_t(completion.reply[4]);
}

// In a technician's words: why a row's last try brought no usable answer.
QString FailureText(const WalkLeftBehind &row, int replyTimeoutMs)
{
    using Outcome = RequestCompletion::Outcome;
    // PortLost and NotSent fall through to the row's own reason text. A good reply or a sent
    // broadcast has no failure to name, so it gives an empty text.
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

// The value a file holds for a row, checked; empty when the row holds none.
std::optional<QString> OutValue(const ParameterRow &row)
{
    // A value that is marked blank or is empty counts as no value at all.
    if (row.nowDataBlank || row.nowData.isEmpty())
        return std::nullopt;
    return row.nowData;
}

} // namespace

int RunReadAll(CommandContext &context)
{
    const KvtArguments &args = context.args();
    const Setup &setup = context.setup();
    // Read-all takes no positional words; the target comes from --out.
    context.RequireWords(0, 0);
    if (args.out.isEmpty())
        throw KvtError(ExitBadInput, UsageText(QStringLiteral("read-all")));
    // Called for its throw only: an unknown suffix is refused before anything else is checked.
    ValueFiles::KindOf(args.out);
    // An existing target needs --force to be replaced.
    if (QFileInfo::exists(args.out) && !args.force)
        throw KvtError(ExitBadInput, QStringLiteral("%1 exists: give --force to replace it.").arg(args.out));
    // Writability is checked before the read starts, so a long read does not end on a target that
    // cannot be written.
    ValueFiles::CheckWritable(args.out);
    const QSet<QString> only = context.CodeFilter();
    const ParameterTable &series = context.Series();
    const int address = context.Address(false);
    context.WarnIfTimeoutShort(QStringLiteral("a parameter read"), ReplyWindowFit::ParameterReadRequestBytes,
                               ReplyWindowFit::ParameterReadReplyBytes);

    QList<const ParameterRow *> rows;
    for (const ParameterRow &row : series.rows) {
        // Reserved rows are always left out. An empty code filter means every other row of the
        // series.
        if (!row.reserved() && (only.isEmpty() || only.contains(row.code)))
            rows.append(&row);
    }
    QList<ValueFiles::Entry> entries;
    QStringList failed;
    QString faultCode;
    Progress progress(QStringLiteral("Reading"), int(rows.size()));
    WalkJob job = context.WalkOf(QStringLiteral("read all"), int(rows.size()));
    // Row i becomes a read request carrying the address as decimal text and the row's code
    // characters.
    job.prepare = [&](int i) {
        return WalkStep::Send(rows[i]->code, ParamReadRequest(QString::number(address), rows[i]->codeChars()));
    };
    // The return value tells the walk whether to go on. A reply too short to hold a word is put in
    // failed and the walk goes on. A NotReadableWord instead stores the code in faultCode and
    // returns false, which the Stopped case below reports.
    job.answered = [&](int i, const RequestCompletion &completion) {
        progress.step(i + 1);
        const std::optional<unsigned> raw = RegisterOf(completion);
        if (!raw) {
            failed << rows[i]->code;
            return true;
        }
        if (*raw == NotReadableWord) {
            faultCode = rows[i]->code;
            return false;
        }
        // The word becomes text through ValueText, using the code's characters to scale it.
        entries.append({rows[i]->code, context.ValueText(rows[i]->codeChars(), *raw)});
        return true;
    };
    // Rows the walk gave up on still step the progress bar, so it reaches its end.
    job.leftBehind = [&](const WalkLeftBehind &row) {
        progress.step(row.row + 1);
        failed << row.code;
    };
    const WalkResult result = context.Line().Walk(job, address);
    progress.finish();
    // Every end other than Finished throws, so the file is written only after a complete walk.
    // Rows in failed do not stop the write.
    switch (result.end) {
    case WalkResult::End::Finished: break;
    case WalkResult::End::Cancelled:
        throw KvtError(ExitNoAnswer, QStringLiteral("Read all was interrupted; %1 was not written.").arg(args.out));
    case WalkResult::End::Stopped:
        throw KvtError(ExitNoAnswer, QStringLiteral("Warning! Inverter is in fault status! (%1 read as FFFF); "
                                                    "read all was stopped and %2 was not written.")
                                         .arg(faultCode, args.out));
    case WalkResult::End::PortLost:
        throw KvtError(ExitNoAnswer, result.message + QStringLiteral(": read all was stopped."));
    case WalkResult::End::NoDrive:
    case WalkResult::End::Failed:
        throw KvtError(ExitNoAnswer, result.message + QStringLiteral(" %1 was not written.").arg(args.out));
    }
    // Only rows that were read are in entries, so failed codes are absent from the file.
    ValueFiles::Write(args.out, series.path, entries, series, setup.separator);

    OutputTable table({{QStringLiteral("file"), QStringLiteral("File")},
                       {QStringLiteral("read"), QStringLiteral("Read")},
                       {QStringLiteral("not_read"), QStringLiteral("Not read")}});
    // The summary row gives the file, the count read, and the codes not read, separated by spaces.
    table.addRow({args.out, QString::number(entries.size()), failed.join(u' ')});
    WriteOut(table.render(setup.format));
    // A partial read still leaves the file written, but the exit status is ExitNoAnswer.
    if (!failed.isEmpty()) {
        WriteErr(QStringLiteral("kvt: finished reading, but these codes got no valid reply and were not read: %1\n")
                     .arg(WalkRules::NamedCodes(failed)));
        context.WriteLateNote(result, address);
        return ExitNoAnswer;
    }
    return ExitOk;
}

int RunWriteAll(CommandContext &context)
{
    const KvtArguments &args = context.args();
    const Setup &setup = context.setup();
    context.RequireWords(0, 0);
    // Write-all takes its file from --in; without it the usage text is the error.
    if (args.in.isEmpty())
        throw KvtError(ExitBadInput, UsageText(QStringLiteral("write-all")));
    const QString &sep = setup.separator;
    // The whole file is read before any check. Read picks the reader from the suffix.
    const ParameterTable file = ValueFiles::Read(args.in, sep);
    const bool functionTable = ValueFiles::KindOf(args.in) == ValueFiles::Kind::Dbf;
    const QSet<QString> only = context.CodeFilter();
    const ParameterTable &series = context.Series();

    // One planned write. The row is the series row when the code is known, otherwise the file's
    // row; value is the normalised text, and request is the ready request.
    struct Write
    {
        const ParameterRow *row;
        QString value;
        QString request;
    };
    QList<Write> writes;
    QStringList empty, notNumbers, tooManyDecimals, tooLarge, unknown, skipped;
    const int address = context.Address(true);
    // A value is named as the file holds it, cut short when it runs long.
    const auto named = [](const QString &code, const QString &value) {
        // A 30-character value is shown as its first 21 characters plus "...", 24 in all.
        return QStringLiteral("%1 (%2)").arg(code, value.size() > 24 ? value.left(21) + QStringLiteral("...") : value);
    };
    // Each file row passes the checks in order. The first check it fails files it under one list
    // and moves on, so a code lands in at most one list.
    for (const ParameterRow &fileRow : file.rows) {
        if (!only.isEmpty() && !only.contains(fileRow.code))
            continue;
        // For a function table a code missing from the series still passes, with the file row's
        // marks. For a list such a code becomes unknown below.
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
        // The allowed number of decimals comes from the code's characters, the same figure as in
        // the next check.
        if (HasMoreDecimals(*value, context.Decimals(fileRow.codeChars()), sep)) {
            tooManyDecimals << named(fileRow.code, *value);
            continue;
        }
        // The value is compared with the largest one a register can carry at that many decimals.
        if (DecimalValue(*value, sep) > DecimalValue(LargestRegisterValue(context.Decimals(fileRow.codeChars()), sep), sep)) {
            tooLarge << named(fileRow.code, *value);
            continue;
        }
        ModifyInput input;
        input.text = *value;
        input.codeChars = fileRow.codeChars();
        input.machineIdText = QString::number(address);
        input.separator = sep;
        input.seriesIndex = setup.seriesIndex;
        input.skipChecks = true; // the limits are checked below, once every value is known
        const ModifyResult result = PrepareParamWrite(input);
        // PrepareParamWrite can still refuse a value as too large. Any other outcome that is not
        // Queued is filed as not a number.
        if (result.outcome == ModifyResult::Outcome::TooLarge) {
            tooLarge << named(fileRow.code, *value);
            continue;
        }
        if (result.outcome != ModifyResult::Outcome::Queued) {
            notNumbers << named(fileRow.code, *value);
            continue;
        }
        // The series row is kept when it exists, so limits and names come from the series.
        writes.append({seriesRow ? seriesRow : &fileRow, result.normalisedText, result.request});
    }

    // All bad-input problems are gathered so that one error names them all. The too-large values
    // are thrown separately with ExitRefused, and only after the bad-input check.
    QStringList problems;
    if (!unknown.isEmpty())
        problems << QStringLiteral("not in the parameter table of %1: %2").arg(DriveSeriesNames().value(setup.seriesIndex), WalkRules::NamedCodes(unknown));
    if (!empty.isEmpty())
        problems << QStringLiteral("to be written but without a value: %1").arg(WalkRules::NamedCodes(empty));
    if (!notNumbers.isEmpty())
        problems << QStringLiteral("values that are not numbers with the decimal separator \"%1\": %2").arg(sep, WalkRules::NamedCodes(notNumbers));
    if (!tooManyDecimals.isEmpty())
        problems << QStringLiteral("values with more decimals than the parameter carries: %1").arg(WalkRules::NamedCodes(tooManyDecimals));
    if (!problems.isEmpty())
        throw KvtError(ExitBadInput, QStringLiteral("%1 cannot be written; nothing was sent.\n  %2")
                                         .arg(args.in, problems.join(QStringLiteral("\n  "))));
    if (!tooLarge.isEmpty())
        throw KvtError(ExitRefused, QStringLiteral("%1 cannot be written; nothing was sent. Values larger than a register "
                                                   "carries: %2")
                                        .arg(args.in, WalkRules::NamedCodes(tooLarge)));

    // Every value against its limits, as set checks one, before the first write goes out. A
    // limit set by another parameter is the value this file writes for it, otherwise the
    // drive's (read first; a dry run reads nothing and leaves such a value unchecked). A row
    // without limits that the file marks to be written goes out as the window writes it.
    QStringList outOfRange, unchecked;
    // --force skips the limit checks entirely, so outOfRange and unchecked stay empty.
    if (!args.force) {
        // planned maps each code to the value this file writes. A limit that names another
        // parameter then uses the file's value for it.
        QHash<QString, QString> planned;
        for (const Write &w : writes)
            planned.insert(w.row->code, w.value);
        // A limit needs the drive when its text starts with 'F', normalises to a parameter code,
        // and that code is not written by this file.
        const auto onDrive = [&](const QString &limit) {
            const auto code = NormalisedParameterCode(limit);
            return limit.startsWith(u'F') && code && !planned.contains(*code);
        };
        for (const Write &w : writes) {
            const ParameterRow &row = *w.row;
            if (args.dryRun && (onDrive(row.min) || onDrive(row.max))) {
                unchecked << row.code;
                continue;
            }
            ModifyInput input;
            // CheckedWrite fills input with the min and max it used, which the message quotes.
            // Only an OutOfRange outcome is collected here.
            const ModifyResult checked = context.CheckedWrite(row, w.value, address, planned, &input);
            if (checked.outcome == ModifyResult::Outcome::OutOfRange)
                outOfRange << QStringLiteral("%1 (%2 is not within %3 .. %4)")
                                  .arg(row.code, PointValue(w.value, sep), PointValue(input.min, sep), PointValue(input.max, sep));
        }
    }

    // One value out of range refuses the whole file, before any write is sent.
    if (!outOfRange.isEmpty())
        throw KvtError(ExitRefused, QStringLiteral("%1 is refused; nothing was written.\n  values out of range: %2\n"
                                                   "Give --force to write the file's values without the limit checks.")
                                        .arg(args.in, WalkRules::NamedCodes(outOfRange)));
    if (!unchecked.isEmpty())
        WriteErr(QStringLiteral("kvt: not checked, as their limits are set by parameters of the drive, which a dry run "
                                "does not read: %1\n")
                     .arg(WalkRules::NamedCodes(unchecked)));
    // Skipped rows are reported only with verbose output.
    if (!skipped.isEmpty() && setup.verbose)
        WriteErr(QStringLiteral("kvt: not written (reserved, read-only or marked not to be written): %1\n").arg(WalkRules::NamedCodes(skipped)));

    // Text output shows values with the locale separator; other formats get them through
    // PointValue.
    const bool forPeople = setup.format == OutputFormat::Text;
    // A dry run prints the planned requests and returns before any walk starts.
    if (args.dryRun) {
        OutputTable table({{QStringLiteral("code"), QStringLiteral("Code")},
                           {QStringLiteral("name"), QStringLiteral("Name")},
                           {QStringLiteral("value"), QStringLiteral("Value")},
                           {QStringLiteral("request"), QStringLiteral("Request")}});
        for (const Write &w : writes)
            table.addRow({w.row->code, w.row->name, forPeople ? w.value : PointValue(w.value, sep), w.request});
        WriteOut(table.render(setup.format));
        return ExitOk;
    }

    QStringList failed;
    ExitStatus status = ExitOk;
    // The time-out warning is skipped for address 0.
    if (address != 0)
        context.WarnIfTimeoutShort(QStringLiteral("a parameter write"), ReplyWindowFit::ParameterWriteBytes,
                                   ReplyWindowFit::ParameterWriteBytes);
    Progress progress(QStringLiteral("Writing"), int(writes.size()));
    WalkJob job = context.WalkOf(QStringLiteral("write all"), int(writes.size()));
    job.prepare = [&](int i) { return WalkStep::Send(writes[i].row->code, writes[i].request); };
    // Any reply that reaches answered counts as written, and the walk always goes on.
    job.answered = [&](int i, const RequestCompletion &) {
        progress.step(i + 1);
        return true;
    };
    job.leftBehind = [&](const WalkLeftBehind &row) {
        progress.step(row.row + 1);
        failed << QStringLiteral("%1 (%2)").arg(row.code, FailureText(row, setup.line.replyTimeoutMs));
        // The status is the worst seen: an exception reply gives ExitRefused and any other loss
        // gives ExitNoAnswer, ordered through std::max.
        status = std::max(status, row.outcome == RequestCompletion::Outcome::ExceptionReply ? ExitRefused : ExitNoAnswer);
    };
    const WalkResult result = context.Line().Walk(job, address);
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
    // These three ends report the walk's own message as it stands.
    case WalkResult::End::Stopped:
    case WalkResult::End::NoDrive:
    case WalkResult::End::Failed:
        throw KvtError(ExitNoAnswer, result.message);
    }
    OutputTable table({{QStringLiteral("file"), QStringLiteral("File")},
                       {QStringLiteral("written"), QStringLiteral("Written")},
                       {QStringLiteral("not_written"), QStringLiteral("Not written")}});
    // The written count is the planned writes less those left behind.
    table.addRow({args.in, QString::number(writes.size() - failed.size()), QString::number(failed.size())});
    WriteOut(table.render(setup.format));
    // Failed writes do not throw: the table is printed and status carries the outcome.
    if (!failed.isEmpty()) {
        WriteErr(QStringLiteral("kvt: finished writing, but these codes got no valid reply and were not written: %1\n")
                     .arg(WalkRules::NamedCodes(failed)));
        context.WriteLateNote(result, address);
    }
    return status;
}

int RunCompare(CommandContext &context)
{
    const KvtArguments &args = context.args();
    const Setup &setup = context.setup();
    context.RequireWords(0, 0);
    // Exactly one source is allowed. An empty --in without --defaults, or --in given together with
    // --defaults, gives the usage text.
    if (args.in.isEmpty() == !args.defaults)
        throw KvtError(ExitBadInput, UsageText(QStringLiteral("compare")));
    const QString &sep = setup.separator;
    const QSet<QString> only = context.CodeFilter();
    const ParameterTable &series = context.Series();
    // What each parameter should hold, as its text and as the register word the same rule
    // makes of it that the window's compare uses: "." or "," both read as the decimal point.
    struct Expected
    {
        QString code;
        QString value;
        unsigned word;
    };
    QList<Expected> expected;
    QStringList notNumbers, tooLarge, tooManyDecimals;
    // A default that does not convert to a word is dropped without a message. The default's point
    // is shown with the locale separator.
    if (args.defaults) {
        for (const ParameterRow &row : series.rows) {
            if (row.reserved())
                continue;
            if (const ValueTextWord value = ValueTextToRegister(row.defaultValue, context.Decimals(row.codeChars())); value.word)
                expected.append({row.code, QString(row.defaultValue).replace(u'.', sep), *value.word});
        }
    } else {
        // File rows that are reserved or carry no value are skipped. A code the series does not
        // know stops the compare at once.
        const ParameterTable file = ValueFiles::Read(args.in, sep);
        for (const ParameterRow &row : file.rows) {
            if (row.reserved() || !OutValue(row))
                continue;
            if (!series.find(row.code))
                throw KvtError(ExitBadInput, QStringLiteral("%1: %2 is not in the parameter table of %3.")
                                                 .arg(args.in, row.code, DriveSeriesNames().value(setup.seriesIndex)));
            const int decimals = context.Decimals(row.codeChars());
            const ValueTextWord value = ValueTextToRegister(row.nowData, decimals);
            // Each refused value is filed by kind, and the lists are thrown after the loop in a
            // fixed order: not numbers, then too many decimals, then too large.
            switch (value.refusal) {
            case ValueTextWord::Refusal::None: expected.append({row.code, row.nowData, *value.word}); break;
            case ValueTextWord::Refusal::NotANumber: notNumbers << QStringLiteral("%1 (%2)").arg(row.code, row.nowData); break;
            case ValueTextWord::Refusal::TooManyDecimals:
                tooManyDecimals << QStringLiteral("%1 (%2, %3 decimals)").arg(row.code, row.nowData).arg(decimals);
                break;
            case ValueTextWord::Refusal::TooLarge: tooLarge << row.code; break;
            }
        }
    }
    if (!notNumbers.isEmpty())
        throw KvtError(ExitBadInput, QStringLiteral("%1 holds values that are not numbers: %2")
                                         .arg(args.in, WalkRules::NamedCodes(notNumbers)));
    if (!tooManyDecimals.isEmpty())
        throw KvtError(ExitBadInput, QStringLiteral("%1 holds values with more decimals than their parameter carries: %2")
                                         .arg(args.in, WalkRules::NamedCodes(tooManyDecimals)));
    if (!tooLarge.isEmpty())
        throw KvtError(ExitBadInput, QStringLiteral("%1 holds values larger than a register carries: %2")
                                         .arg(args.in, WalkRules::NamedCodes(tooLarge)));
    // The code filter applies only after validation, so a bad value outside the filter still
    // refuses the file.
    if (!only.isEmpty())
        expected.erase(std::remove_if(expected.begin(), expected.end(),
                                      [&](const Expected &e) { return !only.contains(e.code); }),
                       expected.end());
    const int address = context.Address(false);

    const bool forPeople = setup.format == OutputFormat::Text;
    OutputTable table({{QStringLiteral("code"), QStringLiteral("Code")},
                       {QStringLiteral("name"), QStringLiteral("Name")},
                       {QStringLiteral("drive"), QStringLiteral("Drive")},
                       {QStringLiteral("expected"), args.defaults ? QStringLiteral("Default") : QStringLiteral("File")}});
    QStringList failed;
    context.WarnIfTimeoutShort(QStringLiteral("a parameter read"), ReplyWindowFit::ParameterReadRequestBytes,
                               ReplyWindowFit::ParameterReadReplyBytes);
    Progress progress(QStringLiteral("Comparing"), int(expected.size()));
    WalkJob job = context.WalkOf(QStringLiteral("compare"), int(expected.size()));
    job.prepare = [&](int i) {
        // The read request takes the code without its first character.
        return WalkStep::Send(expected[i].code, ParamReadRequest(QString::number(address), expected[i].code.mid(1)));
    };
    job.answered = [&](int i, const RequestCompletion &completion) {
        progress.step(i + 1);
        const Expected &e = expected[i];
        const std::optional<unsigned> raw = RegisterOf(completion);
        if (!raw) {
            failed << e.code;
            return true;
        }
        const QString chars = e.code.mid(1);
        const QString driveValue = *raw == NotReadableWord ? QStringLiteral("(not readable)") : context.ValueText(chars, *raw);
        // Only a difference or an unreadable word makes a row; if the file expects word 500 and
        // the drive holds 500, nothing is shown.
        if (e.word != *raw || *raw == NotReadableWord) {
            const ParameterRow *row = series.find(e.code);
            table.addRow({e.code, row ? row->name : QString(), forPeople ? driveValue : PointValue(driveValue, sep),
                          forPeople ? e.value : PointValue(e.value, sep)});
        }
        return true;
    };
    // Rows the walk gave up on are listed as not compared, and they still step the progress bar.
    job.leftBehind = [&](const WalkLeftBehind &row) {
        progress.step(row.row + 1);
        failed << row.code;
    };
    const WalkResult result = context.Line().Walk(job, address);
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
    WriteOut(table.render(setup.format));
    if (!failed.isEmpty()) {
        WriteErr(QStringLiteral("kvt: these codes got no valid reply and were not compared: %1\n").arg(WalkRules::NamedCodes(failed)));
        context.WriteLateNote(result, address);
        return ExitNoAnswer;
    }
    // Any shown difference gives ExitNoAnswer; a drive matching throughout gives ExitOk.
    return table.isEmpty() ? ExitOk : ExitNoAnswer;
}
