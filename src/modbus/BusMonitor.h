#pragma once

#include "modbus/ModbusFraming.h"

#include <QByteArray>
#include <QList>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

// A passive listener's view of a Modbus line: fed the bytes it hears with their arrival
// times, it splits them into frames, tells requests from replies, pairs each request with
// its reply and keeps per-slave figures. It never sends anything.
//
// RTU frames end where their function's length says (so that frames sent back to back are
// split) or where the line falls silent for the inter-frame gap; ASCII frames run from ":"
// to CR LF. A reply is the next frame after a request, from the same slave with the same
// function (or its exception code); a request that nothing answers within the reply
// time-out, or that another request follows, got no reply.
namespace BusMonitor {

using ModbusFraming::Framing;
using FunctionLengths::Direction;

struct Frame
{
    enum class Fault {
        None,
        BadChecksum, // whole, but its CRC or LRC is wrong
        Cut,         // ended before its length or its CR LF
        Noise,       // bytes that start no frame
    };
    // How a request ended.
    enum class Outcome {
        NotARequest,
        Answered,
        Broadcast, // to address 0, which nobody answers
        NoReply,
        BadReply,  // what came back was damaged
    };

    qint64 index = 0;   // numbers every frame heard, from 0
    qint64 startUs = 0; // arrival of its first and last bytes
    qint64 endUs = 0;
    Direction direction = Direction::Request;
    QByteArray wire;    // as heard, framing and checksum included
    QByteArray pdu;     // slave address, function code and data; empty for a bad frame
    Fault fault = Fault::None;
    Outcome outcome = Outcome::NotARequest;
    // A reply: its request's PDU and the time from the request's end to the reply's start.
    QByteArray requestPdu;
    qint64 responseUs = -1;

    // As far as the bytes tell: -1 where a frame is too short or too damaged to name them.
    int slave = -1;
    int function = -1;

    bool bad() const { return fault != Fault::None; }
    bool failed() const { return bad() || outcome == Outcome::NoReply || outcome == Outcome::BadReply; }
};

// The frames a list shows: by slave, by function (its exception code included), or only
// failures (bad frames, requests without a good reply).
struct Filter
{
    std::optional<int> slave;
    std::optional<int> function;
    bool failuresOnly = false;

    bool Accepts(const Frame &frame) const;
};

// What one slave's traffic came to.
struct SlaveFigures
{
    qint64 requests = 0;
    qint64 replies = 0;
    qint64 noReply = 0;
    qint64 badFrames = 0;
    qint64 minResponseUs = -1;
    qint64 maxResponseUs = -1;
    qint64 medianResponseUs() const;

    // Response times counted in steps of ResponseStepUs, so that a long watch keeps its
    // memory bounded however many replies it hears.
    static constexpr qint64 ResponseStepUs = 100;
    std::map<qint64, qint64> responseSteps;
    void AddResponse(qint64 us);
};

class Listener
{
public:
    // `characterUs` and `interFrameGapUs`: a character's time and the silence that ends an
    // RTU frame (LineTiming); `replyTimeoutUs`: how long a request waits for its reply
    // before it counts as unanswered.
    Listener(Framing framing, int characterUs, int interFrameGapUs, int replyTimeoutUs = 1000000);

    // Bytes heard together, the last of them at `timeUs` (a monotonic clock).
    void Feed(QByteArrayView bytes, qint64 timeUs);
    // Tells the listener the time when nothing arrived: a silence ends an RTU frame and a
    // request's wait for its reply.
    void Poll(qint64 nowUs);
    // The end of listening: every byte still held becomes a frame.
    void Finish();
    // When a Poll would next change something if nothing more arrives: the gap after bytes
    // held in RTU, or the end of a request's wait for its reply; none when nothing is pending.
    std::optional<qint64> NextPollUs() const;

    // Every frame, in the order heard, once its part in its exchange is known.
    std::function<void(const Frame &frame)> onFrame;

    // Figures by slave address; frames too damaged to name a slave count under -1.
    const std::map<int, SlaveFigures> &Figures() const { return m_figures; }
    qint64 FramesHeard() const { return m_nextIndex; }
    Framing framing() const { return m_framing; }

private:
    void Split(bool lineSilent);
    bool SplitOne(bool lineSilent);
    bool SplitRtu(bool lineSilent);
    bool SplitAscii(bool lineSilent);
    void Take(qsizetype length, Frame::Fault fault, QByteArray pdu, Direction direction);
    void Place(Frame frame);
    void EndPending(Frame::Outcome outcome);
    void Count(const Frame &frame);
    bool RepliesToPending(int slave, int function) const;

    Framing m_framing;
    qint64 m_gapUs;
    qint64 m_replyTimeoutUs;
    QByteArray m_bytes;
    std::vector<qint64> m_byteUs; // arrival of each held byte
    std::optional<qint64> m_lastByteUs;
    qint64 m_characterUs;
    // Frames heard but not yet given out: the first is a request waiting for its reply
    // when `m_waiting`, the rest came while it waited and did not end its wait.
    QList<Frame> m_held;
    bool m_waiting = false;
    std::map<int, SlaveFigures> m_figures;
    qint64 m_nextIndex = 0;
};

} // namespace BusMonitor
