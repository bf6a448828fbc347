#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <stdexcept>

// Body hex text is a request or reply without framing: two hex characters a byte,
// slave address, function code, then 16-bit fields high byte first. Frames are made
// from it only when sending; received data is turned back into it before checking.
namespace FrameCodec {

// Raised when a pair of characters that should be one byte is not hexadecimal.
class HexConversionError : public std::runtime_error
{
public:
    explicit HexConversionError(const QString &pair);
};

// Lenient: walks the characters and never fails (non-hex characters repeat the
// previous digit's value). For two hex digits it is the ordinary byte value.
uint8_t HexTextToByte(const QString &text);
QString ByteToHex(uint8_t value);
// One byte per pair, either case; a trailing odd character is ignored.
QByteArray HexPairsToBytes(const QString &text);
QString BytesToHex(const QByteArray &bytes);

// Modbus LRC of the body hex text as two upper-case hex characters.
QString LrcOfHexText(const QString &text);
// CRC-16/MODBUS of the first `count` bytes as four hex characters, low byte first
// (the order the two bytes follow the message on the wire).
QString Crc16OfBytes(const uint8_t *bytes, int count);
QString Crc16OfBytes(const QByteArray &bytes);

// ":" + body + LRC + CR LF; the body's own letter case is kept.
QByteArray AsciiFrame(const QString &body);
// Body bytes followed by the CRC, low byte first.
QByteArray RtuFrame(const QString &body);

// True when a character between the leading ":" and the closing CR LF of an ASCII
// frame is not an upper-case hex digit. Texts shorter than 4 characters pass.
bool HasNonHexChar(const QString &frame);

// Number of characters removed when every occurrence of `sub` is deleted from `text`.
int CountOccurrences(const QString &text, const QString &sub);
QString RightChars(const QString &text, int n);
QString LeftChars(const QString &text, int n);
// True when the trimmed text has only the digits 0-9 (an empty text counts as true).
bool IsAllDigits(const QString &text);

// Upper-case hex of an integer padded to `width` digits; a negative value renders
// as the 8 digits of its 32-bit two's complement, a larger one with more digits.
QString HexField(long long value, int width);

// True when a slave address text stands for address 0, the broadcast, however it is
// written ("0", "00", " 000").
bool IsBroadcastAddress(const QString &slaveAddressText);

} // namespace FrameCodec

// The decimal separator of the user's locale, read again wherever decimal values are
// parsed or shown so that a change of the setting takes effect without a restart.
namespace DecimalSeparator {
QString ReadDecimalSeparator();
// Tests pin the separator; an empty text returns to the process locale.
void OverrideForTests(const QString &separator);
} // namespace DecimalSeparator
