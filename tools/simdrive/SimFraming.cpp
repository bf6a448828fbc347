/*
 * Turns serial bytes into Modbus requests and frames replies, with ModbusFraming doing the
 * decoding and encoding. RequestAssembler keeps unconsumed bytes and the time of the last byte.
 * feed() appends and takes out every frame the decoder can end by itself. silence() ends a pending
 * RTU frame once the line has been quiet for the gap, and silenceDeadline() tells a poll loop when
 * that will be. takeMbapRequests and frameMbapReply do the same for Modbus TCP.
 */
#include "SimFraming.h"

#include "modbus/ModbusFraming.h"

#include <algorithm>

namespace simdrive {

namespace {
using ModbusFraming::Decoded;

ModbusFraming::Framing framingOf(LineMode mode)
{
    return mode == LineMode::Ascii ? ModbusFraming::Framing::Ascii : ModbusFraming::Framing::Rtu;
}
} // namespace

RequestAssembler::RequestAssembler(LineMode mode, std::chrono::microseconds silentGap)
    : m_mode(mode)
    , m_gap(silentGap)
{
}

std::vector<QByteArray> RequestAssembler::feed(const QByteArray &bytes, Clock::time_point now)
{
    std::vector<QByteArray> frames;
    if (bytes.isEmpty())
        return frames;
    m_pending += bytes;
    // Only arriving bytes move this time, so the gap is measured from the last byte received.
    m_lastByteAt = now;
    takeFrames(frames);
    return frames;
}

// Noise in front of a frame is skipped; a frame with a wrong checksum, or one longer than
// any may be, is thrown away.
void RequestAssembler::takeFrames(std::vector<QByteArray> &out)
{
    while (!m_pending.isEmpty()) {
        const Decoded decoded = ModbusFraming::Decode(framingOf(m_mode), ModbusFraming::Direction::Request, m_pending);
        // Junk is removed before the status is looked at, so noise goes even while the frame is
        // still incomplete.
        m_pending.remove(0, decoded.junk);
        if (decoded.status == Decoded::Status::NeedMore || decoded.status == Decoded::Status::UntilSilence)
            return;
        if (decoded.status == Decoded::Status::Frame)
            out.push_back(decoded.pdu);
        else
            ++m_rejected;
        // A rejected frame is removed by its decoded length, so decoding resumes after it.
        m_pending.remove(0, decoded.length);
    }
}

std::vector<QByteArray> RequestAssembler::silence(Clock::time_point now)
{
    std::vector<QByteArray> frames;
    // ASCII frames end at their own terminator, so only RTU waits for the gap.
    if (m_mode != LineMode::Rtu || m_pending.isEmpty() || now - m_lastByteAt < m_gap)
        return frames;
    // A frame of a function code whose length is not known here ends at the gap.
    const Decoded decoded = ModbusFraming::Decode(ModbusFraming::Framing::Rtu, ModbusFraming::Direction::Request,
                                                  m_pending, true);
    if (decoded.status == Decoded::Status::Frame)
        frames.push_back(decoded.pdu);
    else
        ++m_rejected;
    // What was pending is discarded whether it decoded or not, so the next byte starts a new
    // frame.
    m_pending.clear();
    return frames;
}

std::optional<RequestAssembler::Clock::time_point> RequestAssembler::silenceDeadline() const
{
    if (m_mode != LineMode::Rtu || m_pending.isEmpty())
        return std::nullopt;
    return m_lastByteAt + m_gap;
}

QByteArray frameReply(LineMode mode, const QByteArray &protocolData)
{
    return ModbusFraming::Encode(framingOf(mode), protocolData);
}

std::chrono::microseconds rtuSilentGap(int baud)
{
    constexpr std::chrono::microseconds floor{5000};
    if (baud <= 0)
        return floor;
    // The gap is 3.5 characters of 11 bits. At 9600 baud that is 385000000 / 96000 = 4010 µs,
    // raised to the 5000 µs floor; at 2400 baud it is 16041 µs.
    const std::chrono::microseconds gap{35LL * 11 * 1000000 / (10LL * baud)};
    return std::max(gap, floor);
}

} // namespace simdrive

namespace simdrive {

// A header that cannot be right leaves no way to find the next request.
std::vector<MbapRequest> takeMbapRequests(QByteArray &pending, bool *broken)
{
    std::vector<MbapRequest> requests;
    *broken = false;
    while (!pending.isEmpty()) {
        const Decoded decoded = ModbusFraming::Decode(ModbusFraming::Framing::Tcp, ModbusFraming::Direction::Request, pending);
        if (decoded.status == Decoded::Status::NeedMore)
            break;
        // Any status other than NeedMore or Frame clears pending, since the stream cannot be
        // resynchronised.
        if (decoded.status != Decoded::Status::Frame) {
            *broken = true;
            pending.clear();
            break;
        }
        // The transaction id is kept so the reply can echo it.
        requests.push_back({decoded.transactionId, decoded.pdu});
        pending.remove(0, decoded.length);
    }
    return requests;
}

QByteArray frameMbapReply(uint16_t transactionId, const QByteArray &protocolData)
{
    return ModbusFraming::Encode(ModbusFraming::Framing::Tcp, protocolData, transactionId);
}

} // namespace simdrive
