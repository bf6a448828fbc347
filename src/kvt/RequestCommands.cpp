/*
 * Sends run commands and raw register requests to one slave, or broadcasts them to address 0.
 * RunControlCommand looks up the control word for a command name and sends it; the jog commands
 * send a press, wait for the hold time and then send a release. RunRaw builds a hex request body
 * from the address, function 03 (read) or 06 (write), the register and the value, sends it, and
 * decodes register values from a read reply.
 */
#include "kvt/Commands.h"

#include "kvt/CommandContext.h"
#include "drive/ControlWords.h"
#include "modbus/FrameCodec.h"

#include <QMap>
#include <QRegularExpression>
#include <algorithm>

namespace {

// The control words of each command name; the jogs are pressed, held and released.
struct CommandWords
{
    ControlWord::Word press;
    ControlWord::Word release;
};
// Keys are lower case, and the typed name is lower-cased before lookup, so "FWD" also matches.
const QMap<QString, CommandWords> ControlCommandWords = {
    {QStringLiteral("fwd"), {ControlWord::FwdStart, ControlWord::None}},
    {QStringLiteral("rev"), {ControlWord::RevStart, ControlWord::None}},
    {QStringLiteral("dec-stop"), {ControlWord::DecStop, ControlWord::None}},
    {QStringLiteral("free-stop"), {ControlWord::FreeStop, ControlWord::None}},
    {QStringLiteral("jog-fwd"), {ControlWord::FwdJogPress, ControlWord::FwdJogRelease}},
    {QStringLiteral("start"), {ControlWord::Start, ControlWord::None}},
    {QStringLiteral("reset"), {ControlWord::Reset, ControlWord::None}},
    {QStringLiteral("jog-rev"), {ControlWord::RevJogPress, ControlWord::RevJogRelease}},
};

bool IsHexDigits(const QString &text)
{
    // The + rejects an empty string, and the anchors reject any non-hex character.
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]+$"));
    return hex.match(text).hasMatch();
}

QString ReplyHex(const QByteArray &reply)
{
    // The reply bytes 0x01 0x03 become "01 03".
    return QString::fromLatin1(reply.toHex(' ').toUpper());
}

} // namespace

int RunControlCommand(CommandContext &context)
{
    const KvtArguments &args = context.args();
    const Setup &setup = context.setup();
    context.RequireWords(2, 2);
    // Address 0 is accepted; the output treats it as a broadcast, which gets no reply.
    const int address = ParseNumber(args.words[0], 0, HighestSlaveAddress, QStringLiteral("Slave address"));
    const QString name = args.words[1].toLower();
    const auto word = ControlCommandWords.constFind(name);
    if (word == ControlCommandWords.constEnd())
        throw KvtError(ExitBadInput, QStringLiteral("\"%1\" is not a run command: fwd, rev, start, dec-stop, free-stop, "
                                                    "reset, jog-fwd or jog-rev.")
                                         .arg(args.words[1]));
    // The hold defaults to 500 ms and may range from 0 to 600000 ms; it is used only by commands
    // that have a release word.
    const int holdMs = args.hold.isEmpty() ? 500 : ParseNumber(args.hold, 0, 600000, QStringLiteral("--hold"));
    // send throws on the first unanswered request, so a failed press is never followed by a
    // release.
    const auto send = [&](ControlWord::Word word) {
        const QString body = ControlWord::RequestBody(address, word);
        const Transaction t = context.Line().Transact(LineSession::Slot::Control, body);
        if (!t.answered())
            throw KvtError(StatusOf(t), QStringLiteral("%1 to slave %2: %3").arg(name).arg(address).arg(t.failureText()));
        return t;
    };
    // Only the reply to the press is shown in the table.
    const Transaction pressed = send(word->press);
    if (word->release != ControlWord::None) {
        context.Line().Wait(holdMs);
        send(word->release);
    }
    OutputTable table({{QStringLiteral("address"), QStringLiteral("Slave")},
                       {QStringLiteral("command"), QStringLiteral("Command")},
                       {QStringLiteral("reply"), QStringLiteral("Reply")}});
    table.addRow({QString::number(address), name,
                  address == 0 ? QStringLiteral("(broadcast: no reply)") : ReplyHex(pressed.reply)});
    WriteOut(table.render(setup.format));
    return ExitOk;
}

int RunRaw(CommandContext &context)
{
    const KvtArguments &args = context.args();
    const Setup &setup = context.setup();
    context.RequireWords(4, 4);
    const int address = ParseNumber(args.words[0], 0, HighestSlaveAddress, QStringLiteral("Slave address"));
    const QString kind = args.words[1].toLower();
    if (kind != QLatin1String("read") && kind != QLatin1String("write"))
        throw KvtError(ExitBadInput, QStringLiteral("\"%1\" is neither read nor write.").arg(args.words[1]));
    const QString reg = args.words[2].trimmed();
    // The register takes 1 to 4 hex digits and is padded with leading zeros, so "1a" is sent as
    // "001A".
    if (reg.isEmpty() || reg.size() > 4 || !IsHexDigits(reg))
        throw KvtError(ExitBadInput, QStringLiteral("Register \"%1\": please give hex data 0000-FFFF.").arg(args.words[2]));
    QString number = args.words[3].trimmed();
    quint64 value = 0;
    // With a 0x prefix, the value is 1 to 4 hex digits; without one, decimal digits from 0 to
    // 65535.
    if (number.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        number.remove(0, 2);
        if (number.isEmpty() || number.size() > 4 || !IsHexDigits(number))
            throw KvtError(ExitBadInput, QStringLiteral("\"%1\": valid range 0x0000-0xFFFF.").arg(args.words[3]));
        value = number.toULongLong(nullptr, 16);
    } else {
        // The emptiness test keeps a blank argument from being read as 0.
        bool ok = FrameCodec::IsAllDigits(number) && !number.isEmpty();
        value = ok ? number.toULongLong(&ok) : 0;
        if (!ok || value > 65535)
            throw KvtError(ExitBadInput, QStringLiteral("\"%1\": valid range 0-65535.").arg(args.words[3]));
    }
    const QString body = FrameCodec::ByteToHex(uint8_t(address)) + (kind == QLatin1String("read") ? QStringLiteral("03") : QStringLiteral("06"))
                         + FrameCodec::RightChars(QStringLiteral("0000") + reg.toUpper(), 4) + FrameCodec::HexField(qint64(value), 4);
    const Transaction t = context.Line().Transact(LineSession::Slot::UserCommand, body);
    if (!t.answered())
        throw KvtError(StatusOf(t), QStringLiteral("%1: %2").arg(body, t.failureText()));

    OutputTable table({{QStringLiteral("request"), QStringLiteral("Request")},
                       {QStringLiteral("reply"), QStringLiteral("Reply")},
                       {QStringLiteral("registers"), QStringLiteral("Registers")}});
    QStringList registers;
    if (kind == QLatin1String("read") && t.reply.size() >= 3) {
        // Byte 2 of a read reply is the data byte count. The count is also capped by the bytes
        // actually present: in 01 03 04 00 0A 01 F4 both give 2 registers.
        const int count = std::min<int>(uint8_t(t.reply[2]) / 2, int(t.reply.size() - 3) / 2);
        for (int i = 0; i < count; ++i)
            registers << QString::number(uint8_t(t.reply[3 + 2 * i]) * 256 + uint8_t(t.reply[4 + 2 * i]));
    }
    // For a broadcast the reply column holds a note in place of the hex reply.
    table.addRow({body, address == 0 ? QStringLiteral("(broadcast: no reply)") : ReplyHex(t.reply), registers.join(u' ')});
    WriteOut(table.render(setup.format));
    return ExitOk;
}
