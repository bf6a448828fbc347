/*
 * Reconstructs Modbus traffic from bytes heard on the line. Feed stamps every byte with an
 * estimated arrival time, then Split keeps cutting frames off the front of the held bytes through
 * SplitRtu or SplitAscii. Take turns each cut into a Frame, drops its bytes and times, and passes
 * it to Place. Place counts the frame in the per-slave figures, then either holds it while a
 * request waits or gives it to onFrame; EndPending sets the waiting request's outcome and releases
 * everything held in the order heard. Poll, NextPollUs and Finish let silence end RTU frames and
 * reply waits.
 */
#include "modbus/BusMonitor.h"

#include <algorithm>

namespace BusMonitor {

namespace {
using Fault = Frame::Fault;
using Outcome = Frame::Outcome;
using Status = ModbusFraming::Decoded::Status;

// Slave address, function code and the CRC: 4 bytes at least.
constexpr qsizetype RtuCrcBytes = 2;
constexpr qsizetype ShortestRtuFrame = 2 + RtuCrcBytes;

Direction Other(Direction direction)
{
    return direction == Direction::Request ? Direction::Reply : Direction::Request;
}

// A PDU whose function gives a length in this direction must have that length.
bool Fits(QByteArrayView pdu, Direction direction)
{
    // Unknown means the function fixes no length in this direction, so any size fits.
    const int length = FunctionLengths::PduLength(direction, pdu);
    return length == FunctionLengths::Unknown || length == pdu.size();
}

// Value of the two hex digits at `at`, or -1 when fewer than two characters remain or they are not
// hex.
int HexByte(QByteArrayView wire, qsizetype at)
{
    if (wire.size() < at + 2)
        return -1;
    bool ok = false;
    const int value = QByteArray(wire.sliced(at, 2).data(), 2).toInt(&ok, 16);
    return ok ? value : -1;
}
} // namespace

bool Filter::Accepts(const Frame &frame) const
{
    if (slave && frame.slave != *slave)
        return false;
    // The mask lets an exception reply match its function: 0x83 passes a filter for 3. A frame
    // whose function could not be named never passes.
    if (function && (frame.function < 0 || (frame.function & 0x7F) != *function))
        return false;
    return !failuresOnly || frame.failed();
}

void SlaveFigures::AddResponse(qint64 us)
{
    // The first response sets the minimum; the -1 start of the maximum gives way to any time not
    // below it.
    minResponseUs = minResponseUs < 0 ? us : std::min(minResponseUs, us);
    maxResponseUs = std::max(maxResponseUs, us);
    // A response of 250 us counts in step 2, which covers 200 to 299 us.
    ++responseSteps[us / ResponseStepUs];
}

qint64 SlaveFigures::medianResponseUs() const
{
    qint64 total = 0;
    for (const auto &[step, count] : responseSteps)
        total += count;
    if (total == 0)
        return -1;
    qint64 seen = 0;
    for (const auto &[step, count] : responseSteps) {
        seen += count;
        // The median is the first step at which half the counts are reached. With step 1 counted
        // once and step 3 twice, the total is 3: after step 1, 2 < 3; after step 3, 6 >= 3. That
        // gives 3*100+50 = 350, clamped to the times actually seen.
        if (2 * seen >= total)
            return std::clamp(step * ResponseStepUs + ResponseStepUs / 2, minResponseUs, maxResponseUs);
    }
    return maxResponseUs;
}

// At least 1 us per character, so the bytes of one read get distinct times.
Listener::Listener(Framing framing, int characterUs, int interFrameGapUs, int replyTimeoutUs)
    : m_framing(framing), m_gapUs(interFrameGapUs), m_replyTimeoutUs(replyTimeoutUs),
      m_characterUs(std::max(1, characterUs))
{
}

void Listener::Feed(QByteArrayView bytes, qint64 timeUs)
{
    if (bytes.isEmpty())
        return;
    // The bytes of one read came back to back, the last at `timeUs`, and the first no
    // sooner than a character after the last byte heard before them: a long frame read in
    // one go must not seem to start before the frame it answers ended.
    qint64 firstUs = timeUs - (bytes.size() - 1) * m_characterUs;
    // With 100 us characters, 5 bytes at 10000 and the last byte before them at 9700, the first
    // byte is placed at max(9600, 9800). The bytes land at 9800, 9900 and 10000, with the last two
    // also capped at 10000.
    if (m_lastByteUs)
        firstUs = std::max(firstUs, std::min(*m_lastByteUs + m_characterUs, timeUs));
    // Any silence before these bytes acts first, ending the held RTU frame or the reply wait at
    // the first byte's time.
    Poll(firstUs);
    qint64 at = firstUs;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        m_byteUs.push_back(at);
        at = std::min(at + m_characterUs, timeUs);
    }
    m_lastByteUs = timeUs;
    m_bytes.append(bytes.data(), bytes.size());
    Split(false);
}

void Listener::Poll(qint64 nowUs)
{
    if (m_framing == Framing::Rtu && !m_bytes.isEmpty() && nowUs - m_byteUs.back() >= m_gapUs)
        Split(true);
    // A wait times out only when no bytes are held, because held bytes may still be its reply.
    if (m_waiting && m_bytes.isEmpty() && nowUs - m_held.first().endUs > m_replyTimeoutUs)
        EndPending(Outcome::NoReply);
}

std::optional<qint64> Listener::NextPollUs() const
{
    if (m_framing == Framing::Rtu && !m_bytes.isEmpty())
        return m_byteUs.back() + m_gapUs;
    if (m_waiting && m_bytes.isEmpty())
        return m_held.first().endUs + m_replyTimeoutUs + 1;
    return std::nullopt;
}

void Listener::Finish()
{
    // Treating the line as silent makes every held byte part of some frame.
    Split(true);
    if (m_waiting)
        EndPending(Outcome::NoReply);
}

void Listener::Split(bool lineSilent)
{
    // SplitOne returns false when it needs more bytes or silence to decide.
    while (!m_bytes.isEmpty() && SplitOne(lineSilent)) {
    }
}

bool Listener::SplitOne(bool lineSilent)
{
    return m_framing == Framing::Ascii ? SplitAscii(lineSilent) : SplitRtu(lineSilent);
}

// The expected direction first: a reply while a request waits, else a request.
bool Listener::SplitRtu(bool lineSilent)
{
    const Direction expected = m_waiting ? Direction::Reply : Direction::Request;
    for (Direction direction : {expected, Other(expected)}) {
        // A frame at the front counts only if its PDU has the length its function gives for that
        // direction.
        const auto decoded = ModbusFraming::Decode(Framing::Rtu, direction, m_bytes, false);
        if (decoded.status == Status::Frame && Fits(decoded.pdu, direction)) {
            Take(decoded.length, Fault::None, decoded.pdu, direction);
            return true;
        }
    }
    // Until the line falls silent or more than the longest frame is held, more bytes may still
    // complete a frame.
    if (!lineSilent && m_bytes.size() <= ModbusFraming::LongestFrame(Framing::Rtu))
        return false;
    const auto whole = ModbusFraming::Decode(Framing::Rtu, expected, m_bytes, true);
    if (whole.status == Status::Frame) {
        // Such a frame keeps the expected direction unless its length rules that out.
        const Direction direction = Fits(whole.pdu, expected) ? expected : Other(expected);
        Take(m_bytes.size(), Fault::None, whole.pdu, direction);
        return true;
    }
    // Noise in front of a frame: the frame starts at the first byte from which a whole
    // frame with a right CRC follows.
    for (qsizetype start = 1; start + ShortestRtuFrame <= m_bytes.size(); ++start) {
        const QByteArrayView rest = QByteArrayView(m_bytes).sliced(start);
        for (Direction direction : {expected, Other(expected)}) {
            if (ModbusFraming::Decode(Framing::Rtu, direction, rest, true).status == Status::Frame) {
                // Only the bytes in front are taken as noise; the frame is split off on the next
                // round.
                Take(start, Fault::Noise, {}, expected);
                return true;
            }
        }
    }
    const int known = FunctionLengths::PduLength(expected, m_bytes);
    // Fewer bytes than the shortest frame, or an unknown function, start no frame.
    Fault fault = Fault::Noise;
    // When the function gives a PDU of 6 bytes, 7 held bytes are Cut, and 8 or more are a
    // BadChecksum.
    if (m_bytes.size() >= ShortestRtuFrame && known > 0)
        fault = m_bytes.size() < known + RtuCrcBytes ? Fault::Cut : Fault::BadChecksum;
    else if (m_bytes.size() >= ShortestRtuFrame && known == FunctionLengths::NeedMore)
        fault = Fault::Cut;
    Take(m_bytes.size(), fault, {}, expected);
    return true;
}

bool Listener::SplitAscii(bool lineSilent)
{
    // Decoded as a request first; the direction is settled once a frame is found.
    const auto decoded = ModbusFraming::Decode(Framing::Ascii, Direction::Request, m_bytes, false);
    // Noise is taken whole once a ":" follows it, so that bytes heard in several reads
    // make one noise frame.
    const bool noiseMayGrow = decoded.junk == m_bytes.size() && !m_bytes.startsWith(':')
                              && m_bytes.size() <= ModbusFraming::LongestFrame(Framing::Ascii);
    if (decoded.junk > 0 && noiseMayGrow && !lineSilent)
        return false;
    if (decoded.junk > 0) {
        // A ":" that another ":" follows before any CR LF began a frame that was cut short.
        Take(decoded.junk, m_bytes.startsWith(':') ? Fault::Cut : Fault::Noise, {}, Direction::Request);
        return true;
    }
    switch (decoded.status) {
    case Status::Frame: {
        Direction direction = Fits(decoded.pdu, Direction::Request) ? Direction::Request : Direction::Reply;
        // A frame that fits both directions is a reply when it answers the waiting request.
        if (m_waiting && decoded.pdu.size() >= 2 && RepliesToPending(uint8_t(decoded.pdu[0]), uint8_t(decoded.pdu[1]))
            && Fits(decoded.pdu, Direction::Reply))
            direction = Direction::Reply;
        Take(decoded.length, Fault::None, decoded.pdu, direction);
        return true;
    }
    case Status::BadFrame: {
        // A bad frame that does not end in CR LF was cut short rather than corrupted.
        const bool cut = !m_bytes.first(decoded.length).endsWith("\r\n");
        Take(decoded.length, cut ? Fault::Cut : Fault::BadChecksum, {}, Direction::Request);
        return true;
    }
    case Status::NeedMore:
    case Status::UntilSilence:
        break;
    }
    // A partial frame waits for more bytes unless the line is silent.
    if (!lineSilent)
        return false;
    Take(m_bytes.size(), m_bytes.startsWith(':') ? Fault::Cut : Fault::Noise, {}, Direction::Request);
    return true;
}

void Listener::Take(qsizetype length, Fault fault, QByteArray pdu, Direction direction)
{
    Frame frame;
    frame.index = m_nextIndex++;
    frame.startUs = m_byteUs.front();
    // The end is the arrival of the frame's last byte.
    frame.endUs = m_byteUs[std::size_t(length - 1)];
    frame.direction = direction;
    frame.wire = m_bytes.first(length);
    frame.fault = fault;
    frame.pdu = std::move(pdu);
    if (!frame.pdu.isEmpty()) {
        frame.slave = uint8_t(frame.pdu[0]);
        frame.function = frame.pdu.size() > 1 ? uint8_t(frame.pdu[1]) : -1;
    } else if (fault != Fault::Noise && m_framing == Framing::Rtu) {
        frame.slave = uint8_t(frame.wire[0]);
        frame.function = frame.wire.size() > 1 ? uint8_t(frame.wire[1]) : -1;
    } else if (fault != Fault::Noise) {
        // In ASCII the slave and function are the hex pairs after the ":".
        frame.slave = HexByte(frame.wire, 1);
        frame.function = HexByte(frame.wire, 3);
    }
    m_bytes.remove(0, length);
    m_byteUs.erase(m_byteUs.begin(), m_byteUs.begin() + length);
    Place(std::move(frame));
}

bool Listener::RepliesToPending(int slave, int function) const
{
    if (!m_waiting)
        return false;
    const Frame &request = m_held.first();
    return slave == request.slave && (function & 0x7F) == request.function;
}

void Listener::Place(Frame frame)
{
    Count(frame);
    if (frame.bad()) {
        // A damaged frame from the slave that was asked is its reply, damaged.
        if (frame.fault != Fault::Noise && m_waiting && frame.slave == m_held.first().slave) {
            frame.direction = Direction::Reply;
            frame.requestPdu = m_held.first().pdu;
            m_held.append(std::move(frame));
            EndPending(Outcome::BadReply);
            return;
        }
        // Any other bad frame heard during the wait is held, so that onFrame still sees frames in
        // the order heard.
        if (m_waiting) {
            m_held.append(std::move(frame));
            return;
        }
        if (onFrame)
            onFrame(frame);
        return;
    }
    if (frame.direction == Direction::Reply && RepliesToPending(frame.slave, frame.function)) {
        const Frame &request = m_held.first();
        frame.requestPdu = request.pdu;
        // This is the silence between the request's last byte and the reply's first.
        frame.responseUs = frame.startUs - request.endUs;
        m_figures[frame.slave].AddResponse(frame.responseUs);
        m_held.append(std::move(frame));
        EndPending(Outcome::Answered);
        return;
    }
    // Any other good frame ends the wait, and the held frames go out before this one.
    if (m_waiting)
        EndPending(Outcome::NoReply);
    // A request to address 0 is never answered, so it is given out at once as a broadcast.
    if (frame.direction == Direction::Request && frame.slave != 0) {
        m_held.append(std::move(frame));
        m_waiting = true;
        return;
    }
    if (frame.direction == Direction::Request)
        frame.outcome = Outcome::Broadcast;
    if (onFrame)
        onFrame(frame);
}

void Listener::Count(const Frame &frame)
{
    // A frame with no named slave counts under -1.
    SlaveFigures &figures = m_figures[frame.slave];
    if (frame.bad())
        ++figures.badFrames;
    else if (frame.direction == Direction::Request)
        ++figures.requests;
    else
        ++figures.replies;
}

void Listener::EndPending(Outcome outcome)
{
    m_held.first().outcome = outcome;
    if (outcome == Outcome::NoReply)
        ++m_figures[m_held.first().slave].noReply;
    m_waiting = false;
    // The held list is emptied before any callback runs, so frames placed from a callback start
    // fresh.
    const QList<Frame> held = std::exchange(m_held, {});
    if (onFrame) {
        for (const Frame &frame : held)
            onFrame(frame);
    }
}

} // namespace BusMonitor
