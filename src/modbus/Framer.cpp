#include "modbus/Framer.h"

#include "modbus/EngineState.h"
#include "modbus/FrameCodec.h"

#include <QRegularExpression>
#include <algorithm>

using namespace FrameCodec;
using ModbusFraming::Decoded;

int Framer::ExceptionReplyLength() const
{
    constexpr int exceptionPdu = 3; // address, code, exception code
    return int(ModbusFraming::Encode(Framing(), QByteArray(exceptionPdu, '\0')).size());
}

Decoded Framer::FindReply(QByteArrayView received) const
{
    return ModbusFraming::Decode(Framing(), ModbusFraming::Direction::Reply, received, false, LongestReplyFrame());
}

DecodedReply Framer::Overfull(const QString &body, const QString &keptText, qsizetype receivedCount,
                              const QString &unitName)
{
    DecodedReply reply;
    reply.overfull = true;
    reply.body = body;
    reply.logText = keptText
                  + QStringLiteral("... (%1 %2 received, more than the %3 a reply may hold)")
                        .arg(receivedCount)
                        .arg(unitName)
                        .arg(EngineState::ReplyBufferSize);
    return reply;
}

// ---------------------------------------------------------------------------------------
// ASCII: ":" + hex text + LRC + CR LF; the window's characters are examined as they came.

OutgoingFrame AsciiFramer::Frame(const QString &body, bool withoutChecksum, bool stepPageShown) const
{
    if (SendsAsTyped(withoutChecksum, stepPageShown))
        return {body.toLatin1(), body};
    // The body's own letter case goes on the wire.
    const QString frame = QStringLiteral(":") + body + LrcOfHexText(body);
    return {AsciiFrame(body), frame + QStringLiteral("/x0D/x0A")};
}

QString AsciiFramer::ShownText(QByteArrayView bytes) const
{
    return QString::fromLatin1(bytes);
}

int AsciiFramer::LongestReplyFrame() const
{
    return 1 + 2 * EngineState::ReplyBufferSize + 2;
}

// The reply's body runs from the second character to the LRC, as far as `receivedCount`
// tells; a frame of the right shape has nothing but upper-case hex digits in it.
DecodedReply AsciiFramer::Read(QByteArrayView received, qsizetype receivedCount) const
{
    const QString kept = ShownText(received);
    if (receivedCount > LongestReplyFrame())
        return Overfull(kept.mid(1), kept, receivedCount, QStringLiteral("characters"));
    const int n = int(receivedCount);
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
    reply.checksumRight = LrcOfHexText(LeftChars(reply.body, std::max(0, n - 5))) == RightChars(reply.body, 2);
    reply.pdu = reply.bytes.first(std::max<qsizetype>(0, reply.bytes.size() - 1));
    return reply;
}

// What comes before a frame begins is no junk to skip: it stays in the window, which shows
// it when it closes.
Decoded AsciiFramer::FindReply(QByteArrayView received) const
{
    Decoded found = Framer::FindReply(received);
    if (!received.contains(':'))
        found.junk = 0;
    return found;
}

// ---------------------------------------------------------------------------------------
// RTU: bytes + CRC-16; the window's bytes are shown as upper-case hex text.

OutgoingFrame RtuFramer::Frame(const QString &body, bool withoutChecksum, bool) const
{
    const QByteArray bytes = HexPairsToBytes(body);
    // The CRC covers the whole pairs only, so an odd trailing digit is not sent in front of it
    // (the engine refuses such a body before it gets here).
    QString text = withoutChecksum ? body : body.left(bytes.size() * 2) + Crc16OfBytes(bytes);
    static const QRegularExpression notHex(QStringLiteral("[^0-9a-fA-F]"));
    text.remove(notHex);
    return {HexPairsToBytes(text), text};
}

int RtuFramer::TransmitSize(const QString &body, bool withoutChecksum) const
{
    return int(body.size() / 2) + (withoutChecksum ? 0 : 2);
}

QString RtuFramer::ShownText(QByteArrayView bytes) const
{
    return BytesToHex(bytes.toByteArray());
}

int RtuFramer::LongestReplyFrame() const
{
    return EngineState::ReplyBufferSize;
}

// The whole window is the reply; its last two bytes are its CRC.
DecodedReply RtuFramer::Read(QByteArrayView received, qsizetype receivedCount) const
{
    const QString kept = ShownText(received);
    if (receivedCount > LongestReplyFrame())
        return Overfull(kept, kept, receivedCount, QStringLiteral("bytes"));
    DecodedReply reply;
    reply.body = kept;
    reply.logText = kept;
    reply.shapeRight = true;
    reply.bytes = received.toByteArray();
    const qsizetype crcAt = std::clamp<qsizetype>(receivedCount - 2, 0, received.size());
    reply.checksumRight =
        Crc16OfBytes(reinterpret_cast<const uint8_t *>(received.data()), int(crcAt)) == RightChars(kept, 4);
    reply.pdu = received.first(crcAt).toByteArray();
    return reply;
}

const Framer &FramerFor(int dataBits)
{
    static const AsciiFramer ascii;
    static const RtuFramer rtu;
    if (dataBits == 8)
        return rtu;
    return ascii;
}
