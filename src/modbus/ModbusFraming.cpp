/*
 * Finds the first Modbus frame in a buffer of received bytes in ASCII, RTU or Modbus TCP framing,
 * and puts a PDU on the wire in any of them. Decode picks a longest frame and hands the bytes to
 * one decoder per framing. Each decoder answers with a Decoded built by Whole, which gives the
 * junk before the frame and the frame's length, so the caller drops junk plus length bytes and
 * decodes again. RTU and Modbus TCP lean on the caller's lineSilent to end frames that no length
 * ends. Encode and the decoders share the CRC-16 and the LRC defined at the end.
 */
#include "modbus/ModbusFraming.h"

#include "modbus/MbapFrame.h"

namespace ModbusFraming {

namespace {
using Status = Decoded::Status;

constexpr qsizetype LongestRtuFrame = 256;
constexpr qsizetype LongestAsciiFrame = 513;
constexpr qsizetype RtuCrcBytes = 2;
// CrcRight refuses anything shorter than these 4 bytes, so no shorter RTU frame ever decodes as
// Frame.
constexpr qsizetype ShortestRtuFrame = 2 + RtuCrcBytes; // address, function code, CRC

// `pdu` defaults to empty, which is what every status but Frame carries.
Decoded Whole(Status status, qsizetype junk, qsizetype length, QByteArray pdu = {})
{
    Decoded decoded;
    decoded.status = status;
    decoded.junk = junk;
    decoded.length = length;
    decoded.pdu = std::move(pdu);
    return decoded;
}

// The -1 for any other character makes HexPairs reject the whole frame.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The bytes of an ASCII frame's hex digits (between ":" and CR LF), LRC included; false
// when they are no whole pairs of hex digits.
bool HexPairs(QByteArrayView digits, QByteArray &bytes)
{
    // An odd count leaves a lone digit that makes no byte.
    if (digits.size() % 2 != 0)
        return false;
    bytes.reserve(digits.size() / 2);
    for (qsizetype i = 0; i < digits.size(); i += 2) {
        const int high = HexDigit(digits[i]);
        const int low = HexDigit(digits[i + 1]);
        if (high < 0 || low < 0)
            return false;
        // For example, "3F" gives 3 * 16 + 15 = 63.
        bytes.append(char(high * 16 + low));
    }
    return true;
}

Decoded DecodeAscii(QByteArrayView bytes, qsizetype longestFrame)
{
    // With no ":" at all, every byte seen is junk (junk is bytes.size(), length 0), so the caller
    // drops it all.
    const qsizetype firstStart = bytes.indexOf(':');
    if (firstStart < 0)
        return Whole(Status::NeedMore, bytes.size(), 0);
    // The search starts at the first ":", so a CR LF among earlier junk ends nothing.
    const qsizetype lineEnd = bytes.indexOf(QByteArrayView("\r\n"), firstStart);
    if (lineEnd < 0) {
        // A later ":" restarts the frame, so the frame under way begins at the last one. Past
        // longestFrame it is reported bad from there to the end; otherwise only the bytes before
        // the first ":" count as junk.
        const qsizetype start = bytes.lastIndexOf(':');
        if (bytes.size() - start > longestFrame)
            return Whole(Status::BadFrame, start, bytes.size() - start);
        return Whole(Status::NeedMore, firstStart, 0);
    }
    // For ":01:0103\r\n", lineEnd is 8 and start is 3, so length is 8 + 2 - 3 = 7 and the digits
    // are "0103".
    const qsizetype start = bytes.first(lineEnd).lastIndexOf(':');
    const qsizetype length = lineEnd + 2 - start;
    QByteArray pdu;
    // Address, function code and LRC at least.
    if (!HexPairs(bytes.sliced(start + 1, lineEnd - start - 1), pdu) || pdu.size() < 3 || Lrc(pdu) != 0)
        return Whole(Status::BadFrame, start, length);
    // Dropping the LRC leaves address, function code and data.
    pdu.chop(1);
    return Whole(Status::Frame, start, length, std::move(pdu));
}

bool CrcRight(QByteArrayView frame)
{
    if (frame.size() < ShortestRtuFrame)
        return false;
    const uint16_t crc = Crc16(frame.first(frame.size() - RtuCrcBytes));
    // The CRC is taken over all but the last two bytes and must sit low byte first.
    return uint8_t(frame[frame.size() - 2]) == (crc & 0xFF) && uint8_t(frame[frame.size() - 1]) == crc >> 8;
}

Decoded RtuFrame(QByteArrayView frame)
{
    if (!CrcRight(frame))
        return Whole(Status::BadFrame, 0, frame.size());
    // RTU reports no junk: the frame always starts at the buffer's first byte.
    return Whole(Status::Frame, 0, frame.size(), frame.first(frame.size() - RtuCrcBytes).toByteArray());
}

// A frame whose CRC is wrong at the length its function code gives may be longer (a broken
// byte count) or broken: only the silence after it tells.
Decoded DecodeRtu(Direction direction, QByteArrayView bytes, bool lineSilent, qsizetype longestFrame)
{
    // known stays 0 unless PduLength gives a positive count, which then gains the two CRC bytes;
    // for example, 6 gives 8.
    const int pduLength = FunctionLengths::PduLength(direction, bytes);
    const qsizetype known = pduLength > 0 ? pduLength + RtuCrcBytes : 0;
    // A longer buffer still yields just its first known bytes, leaving the rest for the next call.
    if (known > 0 && bytes.size() >= known && CrcRight(bytes.first(known)))
        return RtuFrame(bytes.first(known));
    // Once the line is silent, the whole buffer is one frame, good or bad by its CRC; an empty
    // buffer gives the default Decoded, NeedMore with nothing to drop.
    if (lineSilent)
        return bytes.isEmpty() ? Decoded{} : RtuFrame(bytes);
    // All bytes so far are dropped as one bad frame.
    if (bytes.size() > longestFrame)
        return Whole(Status::BadFrame, 0, bytes.size());
    // The default Decoded is NeedMore with no junk: wait for more bytes.
    if (pduLength == FunctionLengths::NeedMore || (known > 0 && bytes.size() < known))
        return {};
    // Reached when the length is unknown or the CRC was wrong at the known length.
    return Whole(Status::UntilSilence, 0, 0);
}

// A header that cannot be right leaves no way to find the next frame but a silent line.
Decoded DecodeTcp(QByteArrayView bytes, bool lineSilent)
{
    const Mbap::FrameScan scan = Mbap::ScanFrame(bytes);
    switch (scan.end) {
    case Mbap::FrameScan::End::NeedMore:
        return {};
    case Mbap::FrameScan::End::Broken:
        // A silent line lets everything gathered be dropped as one bad frame; before that, the
        // decoder waits.
        return lineSilent ? Whole(Status::BadFrame, 0, bytes.size()) : Whole(Status::UntilSilence, 0, 0);
    case Mbap::FrameScan::End::Complete:
        break;
    }
    // There is no checksum to check: the PDU is the bytes after LengthFieldEnd up to the length
    // the scan found.
    Decoded decoded = Whole(Status::Frame, 0, scan.length, bytes.sliced(Mbap::LengthFieldEnd, scan.length - Mbap::LengthFieldEnd).toByteArray());
    // The transaction id, read from the same bytes, lets the caller pair a reply with its request.
    decoded.transactionId = Mbap::TransactionIdOf(bytes);
    return decoded;
}

// Encode always writes upper-case digits, while HexDigit also accepts lower case.
const char HexDigits[] = "0123456789ABCDEF";
} // namespace

qsizetype LongestFrame(Framing framing)
{
    switch (framing) {
    case Framing::Ascii: return LongestAsciiFrame;
    case Framing::Rtu: return LongestRtuFrame;
    case Framing::Tcp: return Mbap::LengthFieldEnd + Mbap::LongestLength;
    }
    // Reached only for a value outside the enum's three.
    return LongestRtuFrame;
}

Decoded Decode(Framing framing, Direction direction, QByteArrayView bytes, bool lineSilent)
{
    return Decode(framing, direction, bytes, lineSilent, LongestFrame(framing));
}

Decoded Decode(Framing framing, Direction direction, QByteArrayView bytes, bool lineSilent, qsizetype longestFrame)
{
    switch (framing) {
    case Framing::Ascii: return DecodeAscii(bytes, longestFrame);
    case Framing::Rtu: return DecodeRtu(direction, bytes, lineSilent, longestFrame);
    // DecodeTcp is not given longestFrame: the header scan alone decides.
    case Framing::Tcp: return DecodeTcp(bytes, lineSilent);
    }
    return {};
}

QByteArray Encode(Framing framing, QByteArrayView pdu, uint16_t transactionId)
{
    QByteArray wire;
    switch (framing) {
    case Framing::Ascii: {
        // The reserve covers ":", two characters for each PDU byte and the LRC, and CR LF; a
        // 6-byte PDU gives 1 + 14 + 2 = 17.
        wire.reserve(1 + 2 * (pdu.size() + 1) + 2);
        wire.append(':');
        const auto appendHex = [&wire](uint8_t b) { wire.append(HexDigits[b >> 4]).append(HexDigits[b & 0x0F]); };
        for (char b : pdu)
            appendHex(uint8_t(b));
        // The LRC is taken over the raw PDU bytes, not over their hex characters.
        appendHex(Lrc(pdu));
        wire.append("\r\n");
        return wire;
    }
    case Framing::Rtu: {
        const uint16_t crc = Crc16(pdu);
        wire.reserve(pdu.size() + RtuCrcBytes);
        // Low byte first, the order CrcRight checks.
        wire.append(pdu).append(char(crc & 0xFF)).append(char(crc >> 8));
        return wire;
    }
    case Framing::Tcp:
        return Mbap::RequestFrame(transactionId, pdu);
    }
    return wire;
}

uint16_t Crc16(QByteArrayView bytes)
{
    // Starts at 0xFFFF and uses the reflected polynomial 0xA001, taking bits least significant
    // first.
    uint16_t crc = 0xFFFF;
    for (char b : bytes) {
        crc ^= uint8_t(b);
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 1 ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}

// The two's complement of the bytes' sum, so that a frame's bytes with their LRC give 0.
uint8_t Lrc(QByteArrayView bytes)
{
    uint8_t sum = 0;
    for (char b : bytes)
        sum = uint8_t(sum + uint8_t(b));
    // For the bytes 01 03 the sum is 4 and the LRC is 0xFC; 4 + 0xFC = 0x100, which is 0 in 8
    // bits.
    return uint8_t(-sum);
}

} // namespace ModbusFraming
