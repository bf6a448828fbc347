#include "SimFraming.h"

#include "modbus/FrameCodec.h"

#include <algorithm>

namespace simdrive {

namespace {
// Longest frames accepted before the collected bytes are thrown away: an ASCII frame
// of 255 bytes is 513 characters; the longest RTU request here (a clone packet of 50
// entries) is 208 bytes.
constexpr int maxAsciiFrameChars = 513;
constexpr int maxRtuFrameBytes = 256;

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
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
    if (m_mode == LineMode::Ascii) {
        for (char c : bytes)
            feedAscii(c, frames);
        return frames;
    }
    m_pending += bytes;
    m_lastByteAt = now;
    takeCompleteRtuFrames(frames);
    if (m_pending.size() > maxRtuFrameBytes) {
        m_pending.clear();
        ++m_rejected;
    }
    return frames;
}

void RequestAssembler::feedAscii(char c, std::vector<QByteArray> &out)
{
    if (c == ':') {
        if (m_inAsciiFrame && !m_pending.isEmpty())
            ++m_rejected; // an unfinished frame, cut short by the next start
        m_pending.clear();
        m_inAsciiFrame = true;
        return;
    }
    if (!m_inAsciiFrame)
        return; // noise between frames
    if (c == '\n' && m_pending.endsWith('\r')) {
        m_pending.chop(1);
        finishAsciiFrame(out);
        return;
    }
    m_pending.append(c);
    if (m_pending.size() > maxAsciiFrameChars) {
        m_pending.clear();
        m_inAsciiFrame = false;
        ++m_rejected;
    }
}

void RequestAssembler::finishAsciiFrame(std::vector<QByteArray> &out)
{
    m_inAsciiFrame = false;
    const QByteArray text = m_pending;
    m_pending.clear();
    // Address, function code and LRC at least, in whole pairs of hex digits.
    if (text.size() < 6 || text.size() % 2 != 0) {
        ++m_rejected;
        return;
    }
    QByteArray bytes;
    uint8_t sum = 0;
    for (int i = 0; i < text.size(); i += 2) {
        const int high = hexValue(text[i]);
        const int low = hexValue(text[i + 1]);
        if (high < 0 || low < 0) {
            ++m_rejected;
            return;
        }
        const uint8_t b = uint8_t(high * 16 + low);
        sum = uint8_t(sum + b);
        bytes.append(char(b));
    }
    // The LRC is the two's complement of the sum of the other bytes.
    if (sum != 0) {
        ++m_rejected;
        return;
    }
    bytes.chop(1);
    out.push_back(bytes);
}

void RequestAssembler::takeCompleteRtuFrames(std::vector<QByteArray> &out)
{
    while (true) {
        const int length = expectedRtuRequestLength(m_pending);
        if (length <= 0 || m_pending.size() < length)
            return;
        const QByteArray frame = m_pending.left(length);
        if (!rtuCrcMatches(frame))
            return; // broken or of another shape: decided at the next silent gap
        out.push_back(frame.left(length - 2));
        m_pending.remove(0, length);
    }
}

std::vector<QByteArray> RequestAssembler::silence(Clock::time_point now)
{
    std::vector<QByteArray> frames;
    if (m_mode != LineMode::Rtu || m_pending.isEmpty() || now - m_lastByteAt < m_gap)
        return frames;
    // A frame of a function code whose length is not known here ends at the gap.
    if (m_pending.size() >= 4 && rtuCrcMatches(m_pending))
        frames.push_back(m_pending.left(m_pending.size() - 2));
    else
        ++m_rejected;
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
    const QString body = FrameCodec::BytesToHex(protocolData);
    return mode == LineMode::Ascii ? FrameCodec::AsciiFrame(body) : FrameCodec::RtuFrame(body);
}

std::chrono::microseconds rtuSilentGap(int baud)
{
    constexpr std::chrono::microseconds floor{5000};
    if (baud <= 0)
        return floor;
    const std::chrono::microseconds gap{35LL * 11 * 1000000 / (10LL * baud)};
    return std::max(gap, floor);
}

int expectedRtuRequestLength(const QByteArray &start)
{
    if (start.size() < 2)
        return 0;
    const auto byteAt = [&](int i) { return int(uint8_t(start[i])); };
    switch (byteAt(1)) {
    case 0x01: case 0x02: case 0x03: case 0x04: case 0x05: case 0x06:
    case 0x52: case 0x62: case 0x72:
        return 8;
    case 0x0A: case 0x0B: // the clone module's switch on and off, with one 16-bit field
        return 6;
    case 0x54: case 0x64: // clone download: byte 4 counts the data bytes that follow it
        return start.size() < 5 ? 0 : 7 + byteAt(4);
    case 0x0F: case 0x10:
        return start.size() < 7 ? 0 : 9 + byteAt(6);
    default:
        return -1;
    }
}

bool rtuCrcMatches(const QByteArray &frame)
{
    if (frame.size() < 3)
        return false;
    const int n = int(frame.size()) - 2;
    return FrameCodec::Crc16OfBytes(reinterpret_cast<const uint8_t *>(frame.constData()), n)
        == FrameCodec::BytesToHex(frame.right(2));
}

} // namespace simdrive

namespace simdrive {

namespace {
constexpr int MbapHeaderBytes = 6;  // transaction id, protocol id, length; the unit id is counted in the length
constexpr int MbapLongestLength = 254;

uint16_t bigEndian16(const QByteArray &bytes, int at)
{
    return uint16_t((uint8_t(bytes[at]) << 8) | uint8_t(bytes[at + 1]));
}
} // namespace

std::vector<MbapRequest> takeMbapRequests(QByteArray &pending, bool *broken)
{
    std::vector<MbapRequest> requests;
    *broken = false;
    while (pending.size() >= MbapHeaderBytes) {
        const uint16_t protocolId = bigEndian16(pending, 2);
        const int length = bigEndian16(pending, 4);
        if (protocolId != 0 || length < 2 || length > MbapLongestLength) {
            *broken = true;
            pending.clear();
            break;
        }
        if (pending.size() < MbapHeaderBytes + length)
            break;
        requests.push_back({bigEndian16(pending, 0), pending.mid(MbapHeaderBytes, length)});
        pending.remove(0, MbapHeaderBytes + length);
    }
    return requests;
}

QByteArray frameMbapReply(uint16_t transactionId, const QByteArray &protocolData)
{
    QByteArray frame;
    frame.append(char(transactionId >> 8)).append(char(transactionId & 0xFF));
    frame.append('\0').append('\0');
    frame.append(char(protocolData.size() >> 8)).append(char(protocolData.size() & 0xFF));
    frame.append(protocolData);
    return frame;
}

} // namespace simdrive
