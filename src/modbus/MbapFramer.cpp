#include "modbus/MbapFramer.h"

#include "modbus/EngineState.h"
#include "modbus/FrameCodec.h"

#include <QRegularExpression>

using namespace FrameCodec;

namespace {
bool IsHexPairs(const QString &text)
{
    static const QRegularExpression hexPairs(QStringLiteral("^([0-9A-Fa-f]{2})*$"));
    return hexPairs.match(text).hasMatch();
}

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
    const QByteArray wire = Mbap::RequestFrame(transactions.Next(), bytes);
    return {wire, BytesToHex(wire), std::nullopt};
}

int MbapFramer::TransmitSize(const QString &body, bool) const
{
    return Mbap::LengthFieldEnd + int(body.size() / 2);
}

QString MbapFramer::KeptText(QByteArrayView bytes) const
{
    return BytesToHex(bytes.toByteArray());
}

QByteArray MbapFramer::KeptBytes(const QString &kept) const
{
    return IsHexPairs(kept) ? HexPairsToBytes(kept) : kept.toLatin1();
}

// Room for the longest reply the reply buffer holds behind its header, and for a late
// reply or two in front of it.
int MbapFramer::LongestReplyFrame() const
{
    return Mbap::LengthFieldEnd + EngineState::ReplyBufferSize + 2 * (Mbap::LengthFieldEnd + Mbap::LongestLength);
}

DecodedReply MbapFramer::Decode(const QString &kept, int) const
{
    DecodedReply reply;
    reply.logText = kept;
    reply.body = kept;
    // Characters collected before the port was switched to a gateway are no frame.
    if (!IsHexPairs(kept))
        return reply;
    const Mbap::ReplySearch search = Mbap::FindReply(HexPairsToBytes(kept), transactions.Last(), lastUnitId);
    switch (search.outcome) {
    case Mbap::ReplySearch::Outcome::Broken:
        break;
    case Mbap::ReplySearch::Outcome::OnlyStale:
        reply.onlyStale = true;
        reply.logText = StaleNote(search.staleFrames) + QStringLiteral(": ") + kept;
        break;
    case Mbap::ReplySearch::Outcome::Found:
        reply.shapeRight = true;
        reply.bytes = search.frame.sliced(Mbap::LengthFieldEnd);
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
ReplyScan MbapFramer::Scan(QByteArrayView received) const
{
    ReplyScan scan;
    while (true) {
        const Mbap::FrameScan frame = Mbap::ScanFrame(received.sliced(scan.junk));
        if (frame.end == Mbap::FrameScan::End::Broken) {
            scan.end = ReplyScan::End::AtSilence;
            return scan;
        }
        if (frame.end == Mbap::FrameScan::End::NeedMore)
            return scan;
        const QByteArrayView whole = received.sliced(scan.junk, frame.length);
        if (Mbap::TransactionIdOf(whole) == transactions.Last() && uint8_t(whole[6]) == lastUnitId) {
            scan.end = ReplyScan::End::Complete;
            scan.length = frame.length;
            return scan;
        }
        scan.junk += frame.length;
    }
}

bool MbapFramer::FrameChecksumRight(QByteArrayView frame) const
{
    const Mbap::FrameScan scan = Mbap::ScanFrame(frame);
    return scan.end == Mbap::FrameScan::End::Complete && scan.length == frame.size();
}

QByteArray MbapFramer::FrameData(QByteArrayView frame) const
{
    return frame.size() <= Mbap::LengthFieldEnd ? QByteArray() : frame.sliced(Mbap::LengthFieldEnd).toByteArray();
}
