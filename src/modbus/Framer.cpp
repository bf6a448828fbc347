#include "modbus/Framer.h"

#include "modbus/EngineState.h"
#include "modbus/FrameCodec.h"

#include <QRegularExpression>
#include <algorithm>

using namespace FrameCodec;

namespace {
bool IsHexPairs(const QString &text)
{
    static const QRegularExpression hexPairs(QStringLiteral("^([0-9A-Fa-f]{2})*$"));
    return hexPairs.match(text).hasMatch();
}
} // namespace

// ---------------------------------------------------------------------------------------
// ASCII: ":" + hex text + LRC + CR LF; received characters are kept as they come.

OutgoingFrame AsciiFramer::Frame(const QString &body, bool withoutChecksum, bool stepPageShown) const
{
    if (SendsAsTyped(withoutChecksum, stepPageShown))
        return {body.toLatin1(), body, body};
    const QString frame = QStringLiteral(":") + body + LrcOfHexText(body);
    return {AsciiFrame(body), frame + QStringLiteral("/x0D/x0A"), frame};
}

QString AsciiFramer::KeptText(QByteArrayView bytes) const
{
    return QString::fromLatin1(bytes);
}

QByteArray AsciiFramer::KeptBytes(const QString &kept) const
{
    return kept.toLatin1();
}

int AsciiFramer::LongestReplyFrame() const
{
    return 1 + 2 * EngineState::ReplyBufferSize + 2;
}

int AsciiFramer::ExceptionReplyLength() const
{
    return 11; // ":", address, code, exception code, LRC, CR LF
}

DecodedReply AsciiFramer::Decode(const QString &kept, int receivedCount) const
{
    const int n = receivedCount;
    const auto charAt = [&kept](int position) { // 1-based; a null character outside the text
        return position >= 1 && position <= kept.size() ? kept.at(position - 1) : QChar();
    };
    DecodedReply reply;
    reply.body = kept.mid(1, std::max(0, n - 3));
    if (charAt(1) != u':' || charAt(n - 1) != u'\r' || charAt(n) != u'\n' || HasNonHexChar(kept)) {
        reply.logText = kept;
        return reply;
    }
    reply.shapeRight = true;
    reply.logText = LeftChars(kept, std::max(0, n - 2)) + QStringLiteral("/x0D/x0A");
    // Every character of the body is an upper-case hex digit here, so this cannot fail.
    reply.bytes = HexPairsToBytes(reply.body);
    return reply;
}

bool AsciiFramer::ChecksumRight(const QString &body, QByteArrayView, int receivedCount) const
{
    return LrcOfHexText(LeftChars(body, std::max(0, receivedCount - 5))) == RightChars(body, 2);
}

// A frame runs from ":" to CR LF; what comes before its ":" is junk. A ":" before the
// CR LF starts the frame again, so a frame broken off by noise gives way to the next one.
ReplyScan AsciiFramer::Scan(QByteArrayView received) const
{
    ReplyScan scan;
    const qsizetype firstStart = received.indexOf(':');
    if (firstStart < 0)
        return scan; // no frame begun: what came is kept and examined when the window closes
    const qsizetype lineEnd = received.indexOf(QByteArrayView("\r\n"), firstStart);
    if (lineEnd < 0) {
        scan.junk = firstStart;
        return scan;
    }
    scan.junk = received.first(lineEnd).lastIndexOf(':');
    scan.end = ReplyScan::End::Complete;
    scan.length = lineEnd + 2 - scan.junk;
    return scan;
}

bool AsciiFramer::FrameChecksumRight(QByteArrayView frame) const
{
    const QString text = QString::fromLatin1(frame);
    const int n = int(text.size());
    if (n < 5 || HasNonHexChar(text))
        return false;
    const QString body = text.mid(1, n - 3);
    return ChecksumRight(body, {}, n);
}

QByteArray AsciiFramer::FrameData(QByteArrayView frame) const
{
    if (frame.size() < 5)
        return {};
    const QString hex = QString::fromLatin1(frame.sliced(1, frame.size() - 5));
    return IsHexPairs(hex) ? HexPairsToBytes(hex) : QByteArray();
}

// ---------------------------------------------------------------------------------------
// RTU: bytes + CRC-16; received bytes are kept as upper-case hex text.

OutgoingFrame RtuFramer::Frame(const QString &body, bool withoutChecksum, bool) const
{
    const QByteArray bytes = HexPairsToBytes(body);
    // The CRC covers the whole pairs only, so an odd trailing digit is not sent in front of it
    // (the engine refuses such a body before it gets here).
    QString text = withoutChecksum ? body : body.left(bytes.size() * 2) + Crc16OfBytes(bytes);
    static const QRegularExpression notHex(QStringLiteral("[^0-9a-fA-F]"));
    text.remove(notHex);
    return {HexPairsToBytes(text), text, std::nullopt};
}

int RtuFramer::TransmitSize(const QString &body, bool withoutChecksum) const
{
    return int(body.size() / 2) + (withoutChecksum ? 0 : 2);
}

QString RtuFramer::KeptText(QByteArrayView bytes) const
{
    return BytesToHex(bytes.toByteArray());
}

QByteArray RtuFramer::KeptBytes(const QString &kept) const
{
    // Characters collected before the port was switched from ASCII stay what they were.
    return IsHexPairs(kept) ? HexPairsToBytes(kept) : kept.toLatin1();
}

int RtuFramer::LongestReplyFrame() const
{
    return EngineState::ReplyBufferSize;
}

DecodedReply RtuFramer::Decode(const QString &kept, int) const
{
    DecodedReply reply;
    reply.body = kept;
    reply.logText = kept;
    // Characters collected before the port was switched from ASCII to RTU are no frame.
    if (IsHexPairs(kept)) {
        reply.shapeRight = true;
        reply.bytes = HexPairsToBytes(kept);
    }
    return reply;
}

bool RtuFramer::ChecksumRight(const QString &body, QByteArrayView bytes, int receivedCount) const
{
    const int count = int(std::clamp<qsizetype>(receivedCount - 2, 0, bytes.size()));
    return Crc16OfBytes(reinterpret_cast<const uint8_t *>(bytes.data()), count) == RightChars(body, 4);
}

int RtuFramer::ExpectedReplyLength(QByteArrayView start)
{
    constexpr int crc = 2;
    if (start.size() < 2)
        return 0;
    const auto function = uint8_t(start[1]);
    if (function & 0x80 && function != 0xC4)
        return 3 + crc; // exception: address, code, exception code
    switch (function) {
    case 0x03: // address, code, byte count, data
        return start.size() < 3 ? 0 : 3 + uint8_t(start[2]) + crc;
    case 0x06: // the request echoed
        return 6 + crc;
    case 0x0A: // clone module on and off: address, code, 0F00
    case 0x0B:
        return 4 + crc;
    case 0x52: // clone headers and upload packets: address, code, register, byte count, data
    case 0x62:
        return start.size() < 5 ? 0 : 5 + uint8_t(start[4]) + crc;
    case 0x54: // download header accepted: address, code, register, byte count
        return 5 + crc;
    case 0x64: // download packet accepted: address, code, register, byte count, packet
    case 0xC4:
        return 6 + crc;
    case 0x72: // upload end echoed
        return 6 + crc;
    default:
        return -1;
    }
}

ReplyScan RtuFramer::Scan(QByteArrayView received) const
{
    ReplyScan scan;
    const int expected = ExpectedReplyLength(received);
    if (expected < 0) {
        scan.end = ReplyScan::End::AtSilence;
    } else if (expected > 0 && received.size() >= expected) {
        const bool whole = FrameChecksumRight(received.first(expected));
        scan.end = whole ? ReplyScan::End::Complete : ReplyScan::End::AtSilence;
        scan.length = whole ? expected : 0;
    }
    return scan;
}

bool RtuFramer::FrameChecksumRight(QByteArrayView frame) const
{
    if (frame.size() < 3)
        return false;
    const QByteArray bytes = frame.toByteArray();
    return Crc16OfBytes(reinterpret_cast<const uint8_t *>(bytes.constData()), int(bytes.size() - 2))
        == BytesToHex(bytes.right(2));
}

QByteArray RtuFramer::FrameData(QByteArrayView frame) const
{
    return frame.size() < 3 ? QByteArray() : frame.first(frame.size() - 2).toByteArray();
}

const Framer &FramerFor(int dataBits)
{
    static const AsciiFramer ascii;
    static const RtuFramer rtu;
    if (dataBits == 8)
        return rtu;
    return ascii;
}
