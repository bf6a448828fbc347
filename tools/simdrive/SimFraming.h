#pragma once

#include <QByteArray>
#include <chrono>
#include <optional>
#include <vector>

namespace simdrive {

enum class LineMode { Ascii, Rtu };

// Cuts the requests of one serial line out of the received byte stream with the master's
// own decode (ModbusFraming) and checks their checksum. A request is handed on as its
// protocol data: slave address, function code and the function's fields, without framing
// or checksum. An RTU frame whose length its function code does not tell, or whose CRC is
// wrong at that length, ends at a silent gap on the line.
class RequestAssembler
{
public:
    using Clock = std::chrono::steady_clock;

    RequestAssembler(LineMode mode, std::chrono::microseconds silentGap);

    std::vector<QByteArray> feed(const QByteArray &bytes, Clock::time_point now);
    // Ends a pending RTU frame when the line has been quiet for the silent gap.
    std::vector<QByteArray> silence(Clock::time_point now);
    // When silence() should be called next; empty when nothing waits for a gap.
    std::optional<Clock::time_point> silenceDeadline() const;

    // Frames thrown away because of a wrong checksum or a broken shape.
    int rejectedFrames() const { return m_rejected; }
    LineMode mode() const { return m_mode; }

private:
    void takeFrames(std::vector<QByteArray> &out);

    LineMode m_mode;
    std::chrono::microseconds m_gap;
    QByteArray m_pending;
    Clock::time_point m_lastByteAt{};
    int m_rejected = 0;
};

// The reply frame on the wire: ":" + upper-case hex + LRC + CR LF, or bytes + CRC.
QByteArray frameReply(LineMode mode, const QByteArray &protocolData);

// The RTU frame gap: 3.5 character times of 11 bits at the given baud rate, but
// never shorter than a few milliseconds, since a pseudo-terminal delivers in bursts.
std::chrono::microseconds rtuSilentGap(int baud);

} // namespace simdrive

namespace simdrive {

// Modbus TCP requests: each is an MBAP header (transaction id, protocol id 0, length of
// what follows, unit id) and the protocol data unit. takeMbapRequests() cuts the complete
// ones off the front of `pending` and returns them as {transaction id, unit id + PDU}.
// A header that cannot be right (protocol id not 0, a length of less than 2 or more than
// 254) leaves `broken` set: such a stream cannot be resynchronised.
struct MbapRequest
{
    uint16_t transactionId = 0;
    QByteArray protocolData;        // unit id (the slave address), function code, fields
};
std::vector<MbapRequest> takeMbapRequests(QByteArray &pending, bool *broken);

// The MBAP reply frame for a transaction: header and protocol data.
QByteArray frameMbapReply(uint16_t transactionId, const QByteArray &protocolData);

} // namespace simdrive
