#include "modbus/MbapFramer.h"

#include "modbus/EngineState.h"
#include "modbus/FrameCodec.h"

using namespace FrameCodec;
using ModbusFraming::Decoded;

namespace {
QString StaleNote(int staleFrames)
{
    return staleFrames == 1 ? QStringLiteral("1 late reply to an earlier request dropped")
                            : QStringLiteral("%1 late replies to earlier requests dropped").arg(staleFrames);
}
} // namespace

// There is no checksum to leave out: a sequence step typed without one goes out as typed
// behind its header, since the gateway cannot take a request without it.
OutgoingFrame MbapFramer::Frame(const QString &body, bool, bool) const
{
    const QByteArray bytes = HexPairsToBytes(body);
    lastUnitId = bytes.isEmpty() ? 0 : uint8_t(bytes[0]);
    const QByteArray wire = ModbusFraming::Encode(Framing(), bytes, transactions.Next());
    return {wire, BytesToHex(wire)};
}

int MbapFramer::TransmitSize(const QString &body, bool) const
{
    return Mbap::LengthFieldEnd + int(body.size() / 2);
}

QString MbapFramer::ShownText(QByteArrayView bytes) const
{
    return BytesToHex(bytes.toByteArray());
}

// Room for the longest reply the reply buffer holds behind its header, and for a late
// reply or two in front of it.
int MbapFramer::LongestReplyFrame() const
{
    return Mbap::LengthFieldEnd + EngineState::ReplyBufferSize + 2 * (Mbap::LengthFieldEnd + Mbap::LongestLength);
}

DecodedReply MbapFramer::Read(QByteArrayView received, qsizetype receivedCount) const
{
    const QString kept = ShownText(received);
    if (receivedCount > LongestReplyFrame())
        return Overfull(kept, kept, receivedCount, QStringLiteral("bytes"));
    DecodedReply reply;
    reply.logText = kept;
    reply.body = kept;
    const Mbap::ReplySearch search = Mbap::FindReply(received, transactions.Last(), lastUnitId);
    switch (search.outcome) {
    case Mbap::ReplySearch::Outcome::Broken:
        break;
    case Mbap::ReplySearch::Outcome::OnlyStale:
        reply.onlyStale = true;
        reply.logText = StaleNote(search.staleFrames) + QStringLiteral(": ") + kept;
        break;
    case Mbap::ReplySearch::Outcome::Found:
        reply.shapeRight = true;
        reply.checksumRight = true; // TCP guards the bytes
        reply.bytes = search.frame.sliced(Mbap::LengthFieldEnd);
        reply.pdu = reply.bytes;
        reply.body = BytesToHex(reply.bytes);
        reply.logText = BytesToHex(search.frame);
        if (search.staleFrames > 0)
            reply.logText += QStringLiteral("  (") + StaleNote(search.staleFrames) + QStringLiteral(")");
        break;
    }
    return reply;
}

// A reply is whole as soon as its header's length has arrived; a frame of another
// transaction is skipped as junk in front of it.
Decoded MbapFramer::FindReply(QByteArrayView received) const
{
    qsizetype junk = 0;
    while (true) {
        Decoded frame = Framer::FindReply(received.sliced(junk));
        frame.junk = junk;
        if (frame.status != Decoded::Status::Frame)
            return frame;
        if (frame.transactionId == transactions.Last() && uint8_t(frame.pdu[0]) == lastUnitId)
            return frame;
        junk += frame.length;
    }
}
