#pragma once

#include "modbus/ModbusFraming.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// One framer per framing of the line. The engine keeps requests as body hex text (see
// FrameCodec) and received data as the bytes that came; the framer of the line's framing
// says how a request goes on the wire, where a reply in the received bytes ends and what
// the reply window's bytes make: the reply's PDU and the texts the engine keeps and logs.
// Finding frames is ModbusFraming's decode, shared with the simulated drive. A further
// framing is one more subclass and one more entry in FramerFor().

// A request as it goes out.
struct OutgoingFrame
{
    QByteArray wire;
    QString shown; // what the log's send line shows
};

// A closed reply window turned into the reply's parts. When `shapeRight` is false the data
// is no frame of this framing and only `body` and `logText` are meaningful.
struct DecodedReply
{
    bool shapeRight = false;
    bool checksumRight = false;
    // More came than a reply may hold: `logText` says how much.
    bool overfull = false;
    QString body;      // hex text compared with the request, checksum included
    QString logText;   // what the log shows after the reply arrow
    QByteArray bytes;  // the reply's bytes, address first, checksum last
    QByteArray pdu;    // address, function, data: the bytes without checksum
    // The window held only replies to earlier requests (a framing that numbers its
    // transactions can tell): they are dropped and the request counts as unanswered;
    // `logText` says what was dropped.
    bool onlyStale = false;
};

class Framer
{
public:
    virtual ~Framer() = default;

    virtual QString Name() const = 0;
    virtual ModbusFraming::Framing Framing() const = 0;

    // The request's wire bytes. `withoutChecksum` sends the body as typed (a sequence step
    // whose user did not ask for the checksum); `stepPageShown` tells whether that step's
    // page is shown, which one framing requires for sending it bare.
    virtual OutgoingFrame Frame(const QString &body, bool withoutChecksum, bool stepPageShown) const = 0;
    // Whether such a request goes out as the text typed, neither framed nor read as bytes.
    virtual bool SendsAsTyped(bool, bool) const { return false; }
    // Bytes the request takes in the transmit buffer; 0 when the framing has no such buffer.
    virtual int TransmitSize(const QString &body, bool withoutChecksum) const = 0;
    // Whether the body's hex pairs go on the wire as bytes (so a body must convert).
    virtual bool SendsBodyAsBytes() const = 0;

    // Received bytes as the log shows them.
    virtual QString ShownText(QByteArrayView bytes) const = 0;
    // Wire bytes of the longest reply that the reply buffer can hold.
    virtual int LongestReplyFrame() const = 0;
    // Wire bytes of a well-formed exception reply.
    int ExceptionReplyLength() const;

    // Turns a closed window into the reply's parts: `received` as kept, of `receivedCount`
    // bytes that came (more than were kept when more came than a reply may hold).
    virtual DecodedReply Read(QByteArrayView received, qsizetype receivedCount) const = 0;
    // The first reply frame in the bytes received so far, as far as they tell.
    virtual ModbusFraming::Decoded FindReply(QByteArrayView received) const;

protected:
    // A window that kept `keptText` of `receivedCount` received bytes (or characters),
    // more than a reply may hold.
    static DecodedReply Overfull(const QString &body, const QString &keptText, qsizetype receivedCount,
                                 const QString &unitName);
};

class AsciiFramer : public Framer
{
public:
    QString Name() const override { return QStringLiteral("ASCII"); }
    ModbusFraming::Framing Framing() const override { return ModbusFraming::Framing::Ascii; }
    OutgoingFrame Frame(const QString &body, bool withoutChecksum, bool stepPageShown) const override;
    bool SendsAsTyped(bool withoutChecksum, bool stepPageShown) const override { return withoutChecksum && stepPageShown; }
    int TransmitSize(const QString &, bool) const override { return 0; }
    bool SendsBodyAsBytes() const override { return false; }
    QString ShownText(QByteArrayView bytes) const override;
    int LongestReplyFrame() const override;
    DecodedReply Read(QByteArrayView received, qsizetype receivedCount) const override;
    ModbusFraming::Decoded FindReply(QByteArrayView received) const override;
};

class RtuFramer : public Framer
{
public:
    QString Name() const override { return QStringLiteral("RTU"); }
    ModbusFraming::Framing Framing() const override { return ModbusFraming::Framing::Rtu; }
    OutgoingFrame Frame(const QString &body, bool withoutChecksum, bool stepPageShown) const override;
    int TransmitSize(const QString &body, bool withoutChecksum) const override;
    bool SendsBodyAsBytes() const override { return true; }
    QString ShownText(QByteArrayView bytes) const override;
    int LongestReplyFrame() const override;
    DecodedReply Read(QByteArrayView received, qsizetype receivedCount) const override;
};

// The framer of a line with this many data bits: 8 is RTU, anything else ASCII.
const Framer &FramerFor(int dataBits);
