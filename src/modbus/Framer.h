#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

// One framer per framing of the line. The engine keeps requests and replies as body hex
// text (see FrameCodec) and asks the framer of the line's framing how that text goes on
// the wire, how received bytes are kept until they are examined, and where a reply in
// them ends. A further framing (one whose reply length stands in a header, say) is one
// more subclass and one more entry in FramerFor().

// A request as it goes out.
struct OutgoingFrame
{
    QByteArray wire;
    QString shown;                    // what the log's send line shows
    std::optional<QString> asciiFrame; // the frame text without its line end, where the framing has one
};

// A window of received data turned into the reply's parts. When `shapeRight` is false the
// data is no frame of this framing and only `logText` is meaningful.
struct DecodedReply
{
    bool shapeRight = false;
    QString body;      // hex text compared with the request, checksum included
    QString logText;   // what the log shows after the reply arrow
    QByteArray bytes;  // the reply's bytes, address first, checksum last
    // The window held only replies to earlier requests (a framing that numbers its
    // transactions can tell): they are dropped and the request counts as unanswered;
    // `logText` says what was dropped.
    bool onlyStale = false;
};

// Where a reply lies in the bytes received so far.
struct ReplyScan
{
    enum class End {
        NeedMore,    // no whole frame yet
        Complete,    // a whole frame of `length` bytes follows the skipped junk
        AtSilence,   // only a silent line can tell where this frame ends
    };
    End end = End::NeedMore;
    qsizetype junk = 0;   // leading bytes that belong to no frame
    qsizetype length = 0; // bytes of the frame after the junk, checksum included
};

class Framer
{
public:
    virtual ~Framer() = default;

    virtual QString Name() const = 0;

    // The request's wire bytes. `withoutChecksum` sends the body as typed (a sequence step
    // whose user did not ask for the checksum); `stepPageShown` tells whether that step's
    // page is shown, which one framing requires for sending it bare.
    virtual OutgoingFrame Frame(const QString &body, bool withoutChecksum, bool stepPageShown) const = 0;
    // Whether such a request goes out as the text typed, neither framed nor read as bytes.
    virtual bool SendsAsTyped(bool, bool) const { return false; }
    // Bytes the request takes in the transmit buffer; 0 when the framing has no such buffer.
    virtual int TransmitSize(const QString &body, bool withoutChecksum) const = 0;

    // Received bytes as the reply window keeps them, and back.
    virtual QString KeptText(QByteArrayView bytes) const = 0;
    virtual QByteArray KeptBytes(const QString &kept) const = 0;
    virtual int KeptCharsPerByte() const = 0;
    // Wire bytes of the longest reply that the reply buffer can hold.
    virtual int LongestReplyFrame() const = 0;
    // Wire bytes of a well-formed exception reply.
    virtual int ExceptionReplyLength() const = 0;
    virtual QString ReceivedUnitName() const = 0; // "bytes" or "characters", for the log
    // Bytes of checksum at the end of a reply body (0 where the framing has none).
    virtual int ChecksumBytes() const = 0;
    // Whether the body's hex pairs go on the wire as bytes (so a body must convert).
    virtual bool SendsBodyAsBytes() const = 0;

    // Turns a closed window (as kept, `receivedCount` bytes long) into the reply's parts.
    virtual DecodedReply Decode(const QString &kept, int receivedCount) const = 0;
    // Whether the reply's checksum is right: `body` as Decode gave it, `bytes` the reply
    // buffer, `receivedCount` the bytes received.
    virtual bool ChecksumRight(const QString &body, QByteArrayView bytes, int receivedCount) const = 0;
    // What the window kept when more arrived than a reply may hold, as the body to match.
    virtual QString OverfullBody(const QString &kept) const = 0;

    // Where the first reply frame in `received` ends, as far as the bytes tell.
    virtual ReplyScan Scan(QByteArrayView received) const = 0;
    // Whether a whole frame, as Scan found it, carries a right checksum.
    virtual bool FrameChecksumRight(QByteArrayView frame) const = 0;
    // The frame's protocol bytes (address, function, data) without framing and checksum;
    // empty when they cannot be read.
    virtual QByteArray FrameData(QByteArrayView frame) const = 0;
};

class AsciiFramer : public Framer
{
public:
    QString Name() const override { return QStringLiteral("ASCII"); }
    OutgoingFrame Frame(const QString &body, bool withoutChecksum, bool stepPageShown) const override;
    bool SendsAsTyped(bool withoutChecksum, bool stepPageShown) const override { return withoutChecksum && stepPageShown; }
    int TransmitSize(const QString &, bool) const override { return 0; }
    QString KeptText(QByteArrayView bytes) const override;
    QByteArray KeptBytes(const QString &kept) const override;
    int KeptCharsPerByte() const override { return 1; }
    int LongestReplyFrame() const override;
    int ExceptionReplyLength() const override;
    QString ReceivedUnitName() const override { return QStringLiteral("characters"); }
    int ChecksumBytes() const override { return 1; }
    bool SendsBodyAsBytes() const override { return false; }
    DecodedReply Decode(const QString &kept, int receivedCount) const override;
    bool ChecksumRight(const QString &body, QByteArrayView bytes, int receivedCount) const override;
    QString OverfullBody(const QString &kept) const override { return kept.mid(1); }
    ReplyScan Scan(QByteArrayView received) const override;
    bool FrameChecksumRight(QByteArrayView frame) const override;
    QByteArray FrameData(QByteArrayView frame) const override;
};

class RtuFramer : public Framer
{
public:
    QString Name() const override { return QStringLiteral("RTU"); }
    OutgoingFrame Frame(const QString &body, bool withoutChecksum, bool stepPageShown) const override;
    int TransmitSize(const QString &body, bool withoutChecksum) const override;
    QString KeptText(QByteArrayView bytes) const override;
    QByteArray KeptBytes(const QString &kept) const override;
    int KeptCharsPerByte() const override { return 2; }
    int LongestReplyFrame() const override;
    int ExceptionReplyLength() const override { return 5; }
    QString ReceivedUnitName() const override { return QStringLiteral("bytes"); }
    int ChecksumBytes() const override { return 2; }
    bool SendsBodyAsBytes() const override { return true; }
    DecodedReply Decode(const QString &kept, int receivedCount) const override;
    bool ChecksumRight(const QString &body, QByteArrayView bytes, int receivedCount) const override;
    QString OverfullBody(const QString &kept) const override { return kept; }
    ReplyScan Scan(QByteArrayView received) const override;
    bool FrameChecksumRight(QByteArrayView frame) const override;
    QByteArray FrameData(QByteArrayView frame) const override;

    // Length of a whole reply frame, CRC included, as far as its first bytes tell: 0 when
    // more bytes are needed to know, -1 for a function code of no known reply length.
    static int ExpectedReplyLength(QByteArrayView start);
};

// The framer of a line with this many data bits: 8 is RTU, anything else ASCII.
const Framer &FramerFor(int dataBits);
