#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>

// Modbus TCP frames. Each starts with a header of seven bytes: the transaction id the
// master chose (the reply carries it back), the protocol id 0, the length of what follows
// the length field, and the unit id, which is the slave address behind a gateway. The
// function code and its data follow; there is no checksum, TCP protects the bytes.
namespace Mbap {

constexpr int HeaderBytes = 7;          // transaction id, protocol id, length, unit id
constexpr int LengthFieldEnd = 6;       // the length counts the bytes after this
constexpr int LongestLength = 254;      // the unit id and the largest protocol data unit (253)

// The frame of a request whose body bytes (unit id, function code, data) are `body`.
QByteArray RequestFrame(uint16_t transactionId, QByteArrayView body);

// Where the first frame of `bytes` ends.
struct FrameScan
{
    enum class End { NeedMore, Complete, Broken };
    End end = End::NeedMore;
    qsizetype length = 0;               // bytes of the whole frame when Complete
};
FrameScan ScanFrame(QByteArrayView bytes);

uint16_t TransactionIdOf(QByteArrayView frame);

// The reply to one request among the frames a reply window collected. Frames with another
// transaction id or unit id answer earlier requests (their master gave up waiting) and are
// passed over as stale.
struct ReplySearch
{
    enum class Outcome {
        Found,      // `frame` is the reply
        OnlyStale,  // every frame was whole and none answers the request
        Broken,     // the bytes are no sequence of whole frames
    };
    Outcome outcome = Outcome::Broken;
    QByteArray frame;                   // header included
    int staleFrames = 0;
};
ReplySearch FindReply(QByteArrayView window, uint16_t transactionId, uint8_t unitId);

// Transaction ids of one master: a new id for each request, the last one kept for matching
// its reply. Ids wrap around after 65535.
class Transactions
{
public:
    uint16_t Next() { return last = uint16_t(last + 1); }
    uint16_t Last() const { return last; }

private:
    uint16_t last = 0;
};

} // namespace Mbap
