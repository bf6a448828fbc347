/*
 * Converts between body hex text, bytes and wire frames, computes the Modbus LRC and CRC-16,
 * offers small text helpers, and reads the locale's decimal separator. AsciiFrame and RtuFrame are
 * built on the converters and checksums; HexPairsToBytes throws HexConversionError, while
 * HexTextToByte never fails. The separator override is file-level state that ReadDecimalSeparator
 * checks first.
 */
#include "modbus/FrameCodec.h"

#include <QLocale>
#include <clocale>
#include <langinfo.h>

namespace FrameCodec {

HexConversionError::HexConversionError(const QString &pair)
    : std::runtime_error(QStringLiteral("'%1' is not a valid hexadecimal byte").arg(pair).toStdString())
{
}

namespace {
int hexDigitValue(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    return -1;
}
} // namespace

uint8_t HexTextToByte(const QString &text)
{
    const QString upper = text.toUpper();
    int digit = 0;
    uint8_t sum = 0;
    const int n = int(upper.size());
    for (int i = 0; i < n; ++i) {
        // A non-hex character keeps the last digit, so "1G" reads as 0x11; a leading one counts as
        // 0.
        const int v = hexDigitValue(upper.at(i));
        if (v >= 0)
            digit = v;
        uint32_t weight = 1;
        // The weight is 16 to the power of the digits that follow, kept to 8 bits: 16 for the
        // second-last digit and 0 from the third-last on, which ends the loop; "123" gives 0x23.
        for (int k = 0; k < n - 1 - i && weight != 0; ++k)
            weight = (weight * 16) & 0xFF; // only the low 8 bits survive the 8-bit sum
        sum = uint8_t(sum + digit * weight);
    }
    return sum;
}

QString ByteToHex(uint8_t value)
{
    static const char digits[] = "0123456789ABCDEF";
    return QString(QChar(digits[value >> 4])) + QChar(digits[value & 0x0F]);
}

QByteArray HexPairsToBytes(const QString &text)
{
    QByteArray bytes;
    // Integer division drops an odd last character, so "ABC" gives one byte.
    const int pairs = int(text.size() / 2);
    bytes.reserve(pairs);
    for (int i = 0; i < pairs; ++i) {
        const int high = hexDigitValue(text.at(2 * i));
        const int low = hexDigitValue(text.at(2 * i + 1));
        if (high < 0 || low < 0)
            throw HexConversionError(text.mid(2 * i, 2));
        bytes.append(char(high * 16 + low));
    }
    return bytes;
}

QString BytesToHex(const QByteArray &bytes)
{
    QString text;
    text.reserve(bytes.size() * 2);
    for (char b : bytes)
        text += ByteToHex(uint8_t(b));
    return text;
}

QString LrcOfHexText(const QString &text)
{
    uint8_t sum = 0;
    // Sums whole pairs; ~sum + 1 makes body plus LRC add to zero. For "0103" the sum is 4 and the
    // LRC "FC".
    for (int i = 0; i + 1 < text.size(); i += 2)
        sum = uint8_t(sum + HexTextToByte(text.mid(i, 2)));
    return ByteToHex(uint8_t(~sum + 1));
}

QString Crc16OfBytes(const uint8_t *bytes, int count)
{
    // The register starts at 0xFFFF, kept as two bytes; each bit shifts right and, when a 1 falls
    // out, xors 0xA001, the reflected Modbus polynomial.
    uint8_t low = 0xFF, high = 0xFF;
    for (int i = 0; i < count; ++i) {
        low ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) {
            const bool out = low & 1;
            low = uint8_t((low >> 1) | ((high & 1) << 7));
            high = uint8_t(high >> 1);
            if (out) {
                high ^= 0xA0;
                low ^= 0x01;
            }
        }
    }
    // Low byte first, so a CRC of 0x1234 reads "3412".
    return ByteToHex(low) + ByteToHex(high);
}

QString Crc16OfBytes(const QByteArray &bytes)
{
    return Crc16OfBytes(reinterpret_cast<const uint8_t *>(bytes.constData()), int(bytes.size()));
}

QByteArray AsciiFrame(const QString &body)
{
    return ":" + body.toLatin1() + LrcOfHexText(body).toLatin1() + "\r\n";
}

QByteArray RtuFrame(const QString &body)
{
    // Throws HexConversionError on a non-hex pair; the CRC text is always hex, so the second call
    // does not throw.
    QByteArray bytes = HexPairsToBytes(body);
    bytes += HexPairsToBytes(Crc16OfBytes(bytes));
    return bytes;
}

bool HasNonHexChar(const QString &frame)
{
    const int n = int(frame.size());
    if (n < 4)
        return false;
    static const QString digits = QStringLiteral("0123456789ABCDEF");
    // Checks positions 1 to n-3, skipping the ':' and the closing two characters; a lower-case
    // digit counts as non-hex.
    for (int i = 1; i <= n - 3; ++i)
        if (CountOccurrences(digits, frame.at(i)) == 0)
            return true;
    return false;
}

int CountOccurrences(const QString &text, const QString &sub)
{
    if (sub.isEmpty())
        return 0;
    QString rest = text;
    // Comparing lengths counts characters, not matches: "ab" in "abab" gives 4.
    rest.remove(sub);
    return int(text.size() - rest.size());
}

QString RightChars(const QString &text, int n)
{
    return n >= text.size() ? text : text.right(n);
}

QString LeftChars(const QString &text, int n)
{
    return text.left(n);
}

bool IsAllDigits(const QString &text)
{
    for (QChar c : text.trimmed())
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

QString HexField(long long value, int width)
{
    // A negative value is cut to 32-bit two's complement, so -1 with width 4 gives "FFFFFFFF";
    // rightJustified never shortens.
    const quint64 shown = value < 0 ? quint64(uint32_t(int32_t(value))) : quint64(value);
    return QString::number(shown, 16).toUpper().rightJustified(width, u'0');
}

bool IsBroadcastAddress(const QString &slaveAddressText)
{
    bool ok = false;
    // toInt accepts leading zeros, so "000" is 0; empty or non-numeric text fails and is no
    // broadcast.
    const int value = slaveAddressText.trimmed().toInt(&ok);
    return ok && value == 0;
}

} // namespace FrameCodec

namespace DecimalSeparator {
namespace {
QString overridden;
}

QString ReadDecimalSeparator()
{
    if (!overridden.isEmpty())
        return overridden;
    // The C library's view of LC_NUMERIC follows the user's environment once Qt has
    // called setlocale(LC_ALL, ""); fall back to Qt's view of the system locale.
    const char *radix = nl_langinfo(RADIXCHAR);
    if (radix && *radix)
        return QString::fromLocal8Bit(radix).left(255);
    return QLocale::system().decimalPoint();
}

void OverrideForTests(const QString &separator)
{
    overridden = separator;
}
} // namespace DecimalSeparator
