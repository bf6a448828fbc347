/*
 * Implements the get and set parameter commands. get looks up every named parameter, reads each
 * one, prints the values it could read and returns the worst failure status. set checks the typed
 * value before anything is sent (its number form, decimal places, modifiable limits and the
 * largest value the register carries), then lets CheckedWrite decide whether the value can be
 * written. It sends the write and, unless the address is the broadcast address 0, reads the value
 * back and compares it with what was written.
 */
#include "kvt/Commands.h"

#include "kvt/CommandContext.h"

#include <algorithm>

namespace {

// A decimal value typed by the user, with the point or the locale's separator, in the
// program's form (the locale's separator).
QString UserValue(const QString &typed, const QString &separator)
{
    // With the separator "," the input " 12.5 " becomes "12,5" before it is checked.
    QString value = typed.trimmed();
    if (separator != QLatin1String("."))
        value.replace(u'.', separator);
    if (!IsDecimalText(value, separator))
        throw KvtError(ExitBadInput, QStringLiteral("\"%1\" is not a number (digits and at most one decimal point).").arg(typed));
    return value;
}

// The same keys name the JSON fields and CSV headers for every row get prints.
const QList<OutputTable::Column> ValueColumns = {
    {QStringLiteral("code"), QStringLiteral("Code")},   {QStringLiteral("name"), QStringLiteral("Name")},
    {QStringLiteral("value"), QStringLiteral("Value")}, {QStringLiteral("min"), QStringLiteral("Min")},
    {QStringLiteral("max"), QStringLiteral("Max")},     {QStringLiteral("default"), QStringLiteral("Default")},
};

QString Failure(const QString &code, const Transaction &t)
{
    return QStringLiteral("%1: %2").arg(code, t.failureText());
}

} // namespace

int RunGet(CommandContext &context)
{
    const KvtArguments &args = context.args();
    const Setup &setup = context.setup();
    if (args.words.isEmpty())
        throw KvtError(ExitBadInput, UsageText(QStringLiteral("get")));
    QList<const ParameterRow *> rows;
    // Every word is looked up before the first read, so no bus traffic happens until all the codes
    // have been resolved.
    for (const QString &word : args.words)
        rows.append(&context.Row(word));
    const int address = context.Address(false);

    OutputTable table(ValueColumns);
    ExitStatus status = ExitOk;
    for (const ParameterRow *row : rows) {
        // One register is read for each parameter.
        const CommandContext::ReadResult read = context.ReadParameter(row->codeChars(), address, 1);
        if (!read.raw) {
            WriteErr(QStringLiteral("kvt: ") + Failure(row->code, read.last) + u'\n');
            // std::max keeps the highest exit status seen so far; the loop goes on with the next
            // parameter.
            status = std::max(status, StatusOf(read.last));
            continue;
        }
        // This word from the drive means the read is refused, not that the parameter holds a
        // value.
        if (*read.raw == NotReadableWord) {
            WriteErr(QStringLiteral("kvt: %1: the drive does not allow this parameter to be read.\n").arg(row->code));
            status = std::max(status, ExitRefused);
            continue;
        }
        const QString &sep = setup.separator;
        const QString value = context.ValueText(row->codeChars(), *read.raw);
        const bool forPeople = setup.format == OutputFormat::Text;
        // People see the value as ValueText gives it; JSON and CSV pass it through PointValue with
        // the separator.
        table.addRow({row->code, row->name, forPeople ? value : PointValue(value, sep), row->min, row->max,
                      row->defaultValue});
    }
    // The table is printed even after failures, and it holds rows only for the parameters that
    // were read.
    WriteOut(table.render(setup.format));
    return status;
}

int RunSet(CommandContext &context)
{
    const KvtArguments &args = context.args();
    const Setup &setup = context.setup();
    // Exactly two words are needed: the parameter code and the value.
    context.RequireWords(2, 2);
    const ParameterRow &row = context.Row(args.words[0]);
    const QString &sep = setup.separator;
    const QString value = UserValue(args.words[1], sep);
    const int p = context.Decimals(row.codeChars());
    // A value with more decimals than the parameter's p places is rejected before anything is
    // sent.
    if (HasMoreDecimals(value, p, sep))
        throw KvtError(ExitBadInput, MoreDecimalsText(row.code, p, args.words[1]));
    // An empty or "--" limit marks the parameter as not modifiable, and it is refused before the
    // address is resolved.
    const auto noLimit = [](const QString &limit) { return limit.isEmpty() || limit == QLatin1String("--"); };
    if (noLimit(row.min) || noLimit(row.max))
        throw KvtError(ExitRefused, QStringLiteral("%1 (%2) may not be modified.").arg(row.code, row.name));
    const int address = context.Address(true);
    const QString largest = LargestRegisterValue(p, sep);
    // For example, if LargestRegisterValue gives 6553.5 for p = 1, a typed 7000 is refused here.
    if (DecimalValue(value, sep) > DecimalValue(largest, sep))
        throw KvtError(ExitRefused, QStringLiteral("%1 is too large to send: this parameter carries at most %2.")
                                        .arg(args.words[1], PointValue(largest, sep)));

    ModifyInput input;
    // CheckedWrite fills input with the min and max it checked against; the out-of-range message
    // quotes them.
    const ModifyResult result = context.CheckedWrite(row, value, address, {}, &input);
    const QString &min = input.min;
    const QString &max = input.max;
    using Outcome = ModifyResult::Outcome;
    // Only Queued goes on to send the request; every other outcome throws with its own exit
    // status.
    switch (result.outcome) {
    case Outcome::Queued: break;
    case Outcome::OutOfRange:
        throw KvtError(ExitRefused, QStringLiteral("%1 (%2): %3 is out of range %4 .. %5.")
                                        .arg(row.code, row.name, args.words[1], PointValue(min, sep), PointValue(max, sep)));
    case Outcome::TooLarge:
        throw KvtError(ExitRefused, QStringLiteral("%1 is too large to send: this parameter carries at most %2.")
                                        .arg(args.words[1], PointValue(largest, sep)));
    case Outcome::NotModifiable:
        throw KvtError(ExitRefused, QStringLiteral("%1 (%2) may not be modified.").arg(row.code, row.name));
    case Outcome::MoreDecimals:
        throw KvtError(ExitBadInput, MoreDecimalsText(row.code, p, args.words[1]));
    case Outcome::EmptyInput:
    case Outcome::NothingToWrite:
        throw KvtError(ExitBadInput, QStringLiteral("\"%1\" is not a number (digits and at most one decimal point).").arg(args.words[1]));
    }

    const Transaction write = context.Line().Transact(LineSession::Slot::ParameterWrite, result.request);
    // An unanswered write ends the command with the status that the transaction's failure maps to.
    if (!write.answered())
        throw KvtError(StatusOf(write), Failure(row.code, write));
    const bool forPeople = setup.format == OutputFormat::Text;
    const auto shown = [&](const QString &v) { return forPeople ? v : PointValue(v, sep); };
    OutputTable table({{QStringLiteral("code"), QStringLiteral("Code")},
                       {QStringLiteral("name"), QStringLiteral("Name")},
                       {QStringLiteral("written"), QStringLiteral("Written")},
                       {QStringLiteral("read_back"), QStringLiteral("Read back")}});
    // A broadcast gets no reply, so nothing is read back and the read-back cell stays empty.
    if (address == 0) {
        table.addRow({row.code, row.name, shown(result.normalisedText), QString()});
        WriteOut(table.render(setup.format));
        return ExitOk;
    }
    const CommandContext::ReadResult back = context.ReadParameter(row.codeChars(), address, 1);
    const QString readBack = back.raw ? context.ValueText(row.codeChars(), *back.raw) : QString();
    table.addRow({row.code, row.name, shown(result.normalisedText), shown(readBack)});
    // The table is printed before the read-back errors are thrown, so the written value appears
    // even when the check fails.
    WriteOut(table.render(setup.format));
    if (!back.raw)
        throw KvtError(StatusOf(back.last), QStringLiteral("%1 was written, but reading it back failed: %2")
                                                .arg(row.code, back.last.failureText()));
    // The comparison is between texts: the normalised written value and the value ValueText makes
    // of the word read back.
    if (readBack != result.normalisedText)
        throw KvtError(ExitNoAnswer, QStringLiteral("%1 was written as %2, but the drive holds %3.")
                                         .arg(row.code, shown(result.normalisedText), shown(readBack)));
    return ExitOk;
}
