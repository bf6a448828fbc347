/*
 * Builds Modbus TCP request frames and splits received bytes into frames. ScanFrame needs the six
 * bytes through the length field to call the first frame incomplete, whole or malformed; FindReply
 * applies it repeatedly over a window, keeping the first frame whose ids match and counting the
 * others as stale.
 */
#include "modbus/MbapFrame.h"

namespace Mbap {

namespace {
uint16_t BigEndian16(QByteArrayView bytes, qsizetype at)
{
    return uint16_t((uint8_t(bytes[at]) << 8) | uint8_t(bytes[at + 1]));
}
} // namespace

QByteArray RequestFrame(uint16_t transactionId, QByteArrayView body)
{
    QByteArray frame;
    frame.reserve(LengthFieldEnd + body.size());
    frame.append(char(transactionId >> 8)).append(char(transactionId & 0xFF));
    frame.append('\0').append('\0');
    frame.append(char((body.size() >> 8) & 0xFF)).append(char(body.size() & 0xFF));
    frame.append(body);
    return frame;
}

FrameScan ScanFrame(QByteArrayView bytes)
{
    FrameScan scan;
    if (bytes.size() < LengthFieldEnd)
        return scan;
    const int length = BigEndian16(bytes, 4);
    // A nonzero protocol id or a length outside 2..254 marks the bytes as no frame.
    if (BigEndian16(bytes, 2) != 0 || length < 2 || length > LongestLength) {
        scan.end = FrameScan::End::Broken;
        return scan;
    }
    if (bytes.size() >= LengthFieldEnd + length) {
        scan.end = FrameScan::End::Complete;
        scan.length = LengthFieldEnd + length;
    }
    return scan;
}

uint16_t TransactionIdOf(QByteArrayView frame)
{
    return frame.size() >= 2 ? BigEndian16(frame, 0) : 0;
}

ReplySearch FindReply(QByteArrayView window, uint16_t transactionId, uint8_t unitId)
{
    ReplySearch search;
    while (!window.isEmpty()) {
        const FrameScan scan = ScanFrame(window);
        // An incomplete or broken frame anywhere, even after a match, makes the whole window
        // Broken.
        if (scan.end != FrameScan::End::Complete) {
            search.outcome = ReplySearch::Outcome::Broken;
            search.frame.clear();
            return search;
        }
        const QByteArrayView frame = window.first(scan.length);
        // A second frame with matching ids still counts as stale.
        if (search.frame.isEmpty() && TransactionIdOf(frame) == transactionId && uint8_t(frame[6]) == unitId)
            search.frame = frame.toByteArray();
        else
            ++search.staleFrames;
        window = window.sliced(scan.length);
    }
    search.outcome = search.frame.isEmpty() ? ReplySearch::Outcome::OnlyStale : ReplySearch::Outcome::Found;
    return search;
}

} // namespace Mbap
