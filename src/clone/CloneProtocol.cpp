/*
 * Builds the clone module's request bodies as hex text from fixed prefixes and FrameCodec fields.
 * It also parses the parameter codes and values held in the list into the numbers that a packet
 * carries.
 */
#include "clone/CloneProtocol.h"

#include "modbus/FrameCodec.h"
#include "params/ParamRules.h"

namespace CloneProtocol {

QString UploadPacketRequest(int packet)
{
    return QStringLiteral("0162231000") + FrameCodec::HexField(packet, 2);
}

QString DownloadHeaderRequest(int packageCount, int copyCode, int voltage, int power)
{
    return QStringLiteral("0154240014") + FrameCodec::HexField(packageCount, 4) + FrameCodec::HexField(copyCode, 4)
           + FrameCodec::HexField(voltage, 4) + FrameCodec::HexField(power, 4)
           + QStringLiteral("000000000000000000000000");
}

QString DownloadPacketRequest(int packet, int entryCount, const QString &entriesHex)
{
    // The length field counts the entries' bytes plus one.
    return QStringLiteral("01642410") + FrameCodec::HexField(BytesPerEntry * entryCount + 1, 2)
           + FrameCodec::HexField(packet, 2) + entriesHex;
}

int DownloadPackageCount(int rowCount)
{
    const int rowsBelowHeadings = std::max(0, rowCount - 1);
    // Ceiling division of the rows below the heading row: a rowCount of 0 or 1 gives 0 packages.
    return (rowsBelowHeadings + EntriesPerPacket - 1) / EntriesPerPacket;
}

QString ParamCode::text() const
{
    return QStringLiteral("F") + digits();
}

QString ParamCode::digits() const
{
    // The group is in uppercase hex and the index in two decimal digits: group 10 with index 3
    // gives "A03", so text() gives "FA03".
    return QString::number(group, 16).toUpper() + QStringLiteral("%1").arg(index, 2, 10, QLatin1Char('0'));
}

std::optional<ParamCode> ParseCode(const QString &text)
{
    const QString code = text.trimmed().toUpper();
    // QChar::isDigit also accepts digits of other scripts, which is why the check below tests the
    // ASCII range again.
    if (code.size() != 4 || code[0] != QLatin1Char('F') || !code[2].isDigit() || !code[3].isDigit())
        return std::nullopt;
    bool ok = false;
    // Base 16 rejects a group character that is not hex, so "FG03" is refused.
    const int group = code.mid(1, 1).toInt(&ok, 16);
    if (!ok || code[2].unicode() > '9' || code[3].unicode() > '9')
        return std::nullopt;
    // For example, " f103 " gives group 1 and index 3.
    return ParamCode{uint8_t(group), uint8_t((code[2].unicode() - '0') * 10 + (code[3].unicode() - '0'))};
}

std::optional<uint16_t> ValueToRaw(const QString &text, int decimals, const QString &separator, QString *problem)
{
    // Fills in the reason only when the caller passed somewhere to put it.
    auto refuse = [&](const QString &why) -> std::optional<uint16_t> {
        if (problem)
            *problem = why;
        return std::nullopt;
    };
    const QString value = text.trimmed();
    if (value.isEmpty())
        return refuse(QStringLiteral("the value is empty"));
    if (!IsDecimalText(value, separator))
        return refuse(QStringLiteral("\"%1\" is not a number of 0 or more").arg(value));
    QString normalised = NormaliseDecimalsFillingTwo(value, decimals, separator);
    if (normalised.isEmpty())
        normalised = QStringLiteral("0"); // ".5" with no decimal places
    const std::optional<QString> word = ValueToRegister(normalised, decimals, separator);
    if (!word)
        return refuse(QStringLiteral("%1 does not fit the 0 to 65535 a parameter word holds").arg(value));
    // The word arrives as hex text and is read back here with base 16.
    return uint16_t(word->toUInt(nullptr, 16));
}

} // namespace CloneProtocol
