#pragma once

#include "modbus/Framer.h"
#include "modbus/MbapFrame.h"

// Modbus TCP: each request gets an MBAP header with a transaction id of its own and the
// slave address as unit id; there is no checksum. The log shows the frames with their
// headers. A window's reply is the frame that carries the transaction id and unit id of the
// request on the line; frames answering earlier requests are dropped as stale.
//
// Unlike the serial framings it keeps state, the last transaction id: the engine owns one.
class MbapFramer : public Framer
{
public:
    QString Name() const override { return QStringLiteral("Modbus TCP"); }
    ModbusFraming::Framing Framing() const override { return ModbusFraming::Framing::Tcp; }
    OutgoingFrame Frame(const QString &body, bool withoutChecksum, bool stepPageShown) const override;
    int TransmitSize(const QString &body, bool withoutChecksum) const override;
    bool SendsBodyAsBytes() const override { return true; }
    QString ShownText(QByteArrayView bytes) const override;
    int LongestReplyFrame() const override;
    DecodedReply Read(QByteArrayView received, qsizetype receivedCount) const override;
    ModbusFraming::Decoded FindReply(QByteArrayView received) const override;

private:
    // Frame() numbers each request; the number belongs to the frame made, so it is kept
    // even though making a frame does not change how frames are made.
    mutable Mbap::Transactions transactions;
    mutable uint8_t lastUnitId = 0;
};
