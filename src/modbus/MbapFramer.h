#pragma once

#include "modbus/Framer.h"
#include "modbus/MbapFrame.h"

// Modbus TCP: each request gets an MBAP header with a transaction id of its own and the
// slave address as unit id; there is no checksum. Received bytes are kept as hex text, as in
// RTU, and the log shows the frames with their headers. A window's reply is the frame that
// carries the transaction id and unit id of the request on the line; frames answering
// earlier requests are dropped as stale.
//
// Unlike the serial framings it keeps state, the last transaction id: the engine owns one.
class MbapFramer : public Framer
{
public:
    QString Name() const override { return QStringLiteral("Modbus TCP"); }
    OutgoingFrame Frame(const QString &body, bool withoutChecksum, bool stepPageShown) const override;
    int TransmitSize(const QString &body, bool withoutChecksum) const override;
    QString KeptText(QByteArrayView bytes) const override;
    QByteArray KeptBytes(const QString &kept) const override;
    int KeptCharsPerByte() const override { return 2; }
    int LongestReplyFrame() const override;
    int ExceptionReplyLength() const override { return Mbap::HeaderBytes + 2; }
    QString ReceivedUnitName() const override { return QStringLiteral("bytes"); }
    int ChecksumBytes() const override { return 0; }
    bool SendsBodyAsBytes() const override { return true; }
    DecodedReply Decode(const QString &kept, int receivedCount) const override;
    bool ChecksumRight(const QString &, QByteArrayView, int) const override { return true; }
    QString OverfullBody(const QString &kept) const override { return kept; }
    ReplyScan Scan(QByteArrayView received) const override;
    bool FrameChecksumRight(QByteArrayView frame) const override;
    QByteArray FrameData(QByteArrayView frame) const override;

    uint16_t LastTransactionId() const { return transactions.Last(); }

private:
    // Frame() numbers each request; the number belongs to the frame made, so it is kept
    // even though making a frame does not change how frames are made.
    mutable Mbap::Transactions transactions;
    mutable uint8_t lastUnitId = 0;
};
