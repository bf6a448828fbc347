/*
 * Tests the passive Modbus listener, which cuts bytes fed with timestamps into frames (RTU by
 * silences and by each function's length, ASCII by its framing characters), pairs each request
 * with the reply that follows it, and keeps counts and response times per slave. Heard wraps a
 * Listener and collects every frame it reports through onFrame, while Hear moves a fake clock
 * forward and feeds one read. Poll and Finish end cut frames and waits at a given time or at the
 * end of listening. A request frame is reported only once its outcome is known, so its reply, the
 * next request, a poll past its time-out or Finish decides when it appears. Filter and
 * SlaveFigures are checked on their own.
 */
#include "modbus/BusMonitor.h"
#include "modbus/ModbusFraming.h"

#include <QByteArray>
#include <gtest/gtest.h>

namespace {
using namespace BusMonitor;
using ModbusFraming::Encode;
using Fault = Frame::Fault;
using Outcome = Frame::Outcome;

// 11 bits at 9600 baud take 11 / 9600 s, about 1145.8 µs, rounded here to 1146.
constexpr int CharacterUs = 1146; // 9600 baud, 11 bits
// This is 3.5 characters (3.5 × 1146 = 4011), the RTU silence that ends a frame.
constexpr int GapUs = 4011;

QByteArray Hex(const char *hex) { return QByteArray::fromHex(hex); }

struct Heard
{
    // The last argument is the reply time-out in µs: the polling test expects a request's wait to
    // end at 500000 + 1 µs after it.
    explicit Heard(Framing framing) : listener(framing, CharacterUs, GapUs, 500000)
    {
        listener.onFrame = [this](const Frame &frame) { frames.append(frame); };
    }
    // Each frame's bytes in one read, `afterUs` after the last byte heard.
    void Hear(const QByteArray &bytes, qint64 afterUs)
    {
        // All bytes of one read are stamped with the same time, taken as the arrival of the last
        // one.
        now += afterUs;
        listener.Feed(bytes, now);
    }
    Listener listener;
    QList<Frame> frames;
    qint64 now = 1000000;
};

// Slave 1 reads 6 registers from 0x1000, and the reply carries 0x0C = 12 data bytes. The write
// puts 1 into register 0x2000.
const QByteArray StatusRequest = Hex("010310000006");
const QByteArray StatusReply = Hex("01030C1194008C00A3050400C80001");
const QByteArray WriteControl = Hex("010620000001");

TEST(BusMonitor, RtuPairsEachRequestWithItsReplyAndTimesTheAnswer)
{
    Heard heard(Framing::Rtu);
    heard.Hear(Encode(Framing::Rtu, StatusRequest), 0);
    heard.Hear(Encode(Framing::Rtu, StatusReply), 30000);
    heard.Hear(Encode(Framing::Rtu, WriteControl), 50000);
    // This request to slave 2 comes 9 ms after the write, which ends the write's wait without an
    // echo.
    heard.Hear(Encode(Framing::Rtu, Hex("020310000006")), 9000);
    heard.listener.Finish();

    ASSERT_EQ(heard.frames.size(), 4);
    EXPECT_EQ(heard.frames[0].direction, Direction::Request);
    EXPECT_EQ(heard.frames[0].outcome, Outcome::Answered);
    EXPECT_EQ(heard.frames[1].direction, Direction::Reply);
    EXPECT_EQ(heard.frames[1].pdu, StatusReply);
    EXPECT_EQ(heard.frames[1].requestPdu, StatusRequest);
    // The reply's last byte came 30 ms after the request's last: its first, its own length before.
    const qint64 replyBytes = Encode(Framing::Rtu, StatusReply).size();
    // Example: the RTU reply is 15 PDU bytes plus 2 CRC bytes, 17 in all, so 30000 − 16 × 1146 =
    // 11664 µs.
    EXPECT_NEAR(double(heard.frames[1].responseUs), 30000.0 - (replyBytes - 1) * CharacterUs, 1.0);
    // The write's echo never came: the next request ends its wait; the last request is
    // unanswered when listening ends.
    EXPECT_EQ(heard.frames[2].outcome, Outcome::NoReply);
    EXPECT_EQ(heard.frames[3].outcome, Outcome::NoReply);

    // Slave 1 made two requests, the status read and the write, and got one reply.
    const SlaveFigures &slave1 = heard.listener.Figures().at(1);
    EXPECT_EQ(slave1.requests, 2);
    EXPECT_EQ(slave1.replies, 1);
    EXPECT_EQ(slave1.noReply, 1);
    EXPECT_EQ(slave1.badFrames, 0);
    EXPECT_EQ(heard.listener.Figures().at(2).noReply, 1);
}

// A driver that hands over a long reply in one read, soon after its request: the reply's
// bytes cannot have begun before the request ended.
TEST(BusMonitor, LongReplyReadInOneGoStartsNoSoonerThanItsRequestEnded)
{
    Heard heard(Framing::Rtu);
    // The request reads 0x32 = 50 registers, so the reply carries 0x64 = 100 bytes. Backing its
    // 105 bytes off from a read 10 ms later would start it long before the request ended.
    const QByteArray request = Hex("010301000032");
    QByteArray reply = Hex("010364");
    for (int word = 0; word < 50; ++word)
        reply += Hex("1388");
    heard.Hear(Encode(Framing::Rtu, request), 0);
    heard.Hear(Encode(Framing::Rtu, reply), 10000);
    heard.listener.Finish();

    ASSERT_EQ(heard.frames.size(), 2);
    EXPECT_EQ(heard.frames[0].outcome, Outcome::Answered);
    EXPECT_GE(heard.frames[1].responseUs, 0);
    EXPECT_GE(heard.frames[1].startUs, heard.frames[0].endUs);
    EXPECT_GE(heard.listener.Figures().at(1).minResponseUs, 0);
}

TEST(BusMonitor, RtuSplitsFramesSentBackToBackByTheirFunctionsLengths)
{
    Heard heard(Framing::Rtu);
    // All three frames come in one read with no silence between them, so only the expected lengths
    // can split them. The third is addressed to slave 0, a broadcast that waits for no reply and
    // counts as no failure.
    heard.Hear(Encode(Framing::Rtu, StatusRequest) + Encode(Framing::Rtu, StatusReply) + Encode(Framing::Rtu, Hex("000620000003")), 0);
    heard.listener.Finish();
    ASSERT_EQ(heard.frames.size(), 3);
    EXPECT_EQ(heard.frames[0].pdu, StatusRequest);
    EXPECT_EQ(heard.frames[1].pdu, StatusReply);
    EXPECT_EQ(heard.frames[1].direction, Direction::Reply);
    EXPECT_EQ(heard.frames[2].outcome, Outcome::Broadcast);
    EXPECT_FALSE(heard.frames[2].failed());
}

TEST(BusMonitor, RtuNamesBadFramesAndFindsTheNextFrameAfterNoise)
{
    Heard heard(Framing::Rtu);
    QByteArray badCrc = Encode(Framing::Rtu, StatusRequest);
    // Flipping bits in the last CRC byte keeps the length and the slave but breaks the checksum.
    badCrc[badCrc.size() - 1] = char(badCrc.back() ^ 0x55);
    heard.Hear(badCrc, 0);
    // Noise run into a request with no silence between them.
    heard.Hear(Hex("FF00FE") + Encode(Framing::Rtu, Hex("020310000006")), 20000);
    heard.Hear(Encode(Framing::Rtu, StatusReply).left(7), 10000); // cut: the line fell silent
    // Polling one gap after the last read ends the 7-byte reply as cut, since the line has been
    // silent that long.
    heard.listener.Poll(heard.now + GapUs);
    heard.listener.Finish();

    ASSERT_EQ(heard.frames.size(), 4);
    EXPECT_EQ(heard.frames[0].fault, Fault::BadChecksum);
    EXPECT_EQ(heard.frames[0].slave, 1);
    EXPECT_EQ(heard.frames[1].fault, Fault::Noise);
    EXPECT_EQ(heard.frames[1].wire, Hex("FF00FE"));
    EXPECT_EQ(heard.frames[2].pdu, Hex("020310000006"));
    // Slave 1 answers where slave 2 was asked: no reply for slave 2; the cut frame is counted
    // as slave 1's bad frame.
    EXPECT_EQ(heard.frames[2].outcome, Outcome::NoReply);
    EXPECT_EQ(heard.frames[3].fault, Fault::Cut);
    // Slave 1 counts both the bad-checksum request and the cut reply, because both frames carry
    // its address.
    EXPECT_EQ(heard.listener.Figures().at(1).badFrames, 2);
    EXPECT_EQ(heard.listener.Figures().at(2).noReply, 1);
}

TEST(BusMonitor, RtuDamagedReplyEndsItsRequestAsBadReply)
{
    Heard heard(Framing::Rtu);
    heard.Hear(Encode(Framing::Rtu, StatusRequest), 0);
    QByteArray reply = Encode(Framing::Rtu, StatusReply);
    // Flipping one bit of a data byte breaks the CRC. The request still ends as BadReply, not
    // NoReply.
    reply[5] = char(reply[5] ^ 0x01);
    heard.Hear(reply, 10000);
    heard.listener.Poll(heard.now + GapUs);
    ASSERT_EQ(heard.frames.size(), 2);
    EXPECT_EQ(heard.frames[0].outcome, Outcome::BadReply);
    EXPECT_TRUE(heard.frames[0].failed());
    EXPECT_EQ(heard.frames[1].direction, Direction::Reply);
    EXPECT_EQ(heard.frames[1].fault, Fault::BadChecksum);
}

TEST(BusMonitor, RequestWithoutReplyEndsWhenTheReplyTimeOutPasses)
{
    Heard heard(Framing::Rtu);
    heard.Hear(Encode(Framing::Rtu, WriteControl), 0);
    // 100 ms is inside the 500 ms reply time-out, and 600 ms is past it.
    heard.listener.Poll(heard.now + 100000);
    EXPECT_TRUE(heard.frames.isEmpty()) << "still within the reply time-out";
    heard.listener.Poll(heard.now + 600000);
    ASSERT_EQ(heard.frames.size(), 1);
    EXPECT_EQ(heard.frames[0].outcome, Outcome::NoReply);
}

// A listener woken only when NextPollUs says hears the same: a cut frame ends at the gap, an
// unanswered request at its time-out, and nothing is pending once all has ended.
TEST(BusMonitor, PollingWhenNextPollSaysEndsCutFramesAndWaits)
{
    Heard heard(Framing::Rtu);
    // With no partial frame and no open request there is no time to wake at.
    EXPECT_FALSE(heard.listener.NextPollUs());
    heard.Hear(Encode(Framing::Rtu, StatusRequest), 0);
    ASSERT_TRUE(heard.listener.NextPollUs());
    // The wait ends one µs after the time-out, strictly past 500000.
    EXPECT_EQ(*heard.listener.NextPollUs(), heard.now + 500000 + 1) << "the request's reply time-out";

    heard.Hear(Encode(Framing::Rtu, StatusReply).left(6), 5000);
    const auto gapEnds = heard.listener.NextPollUs();
    ASSERT_TRUE(gapEnds);
    // After part of a frame, the next wake is one gap after its last byte, when the silence marks
    // it as cut.
    EXPECT_EQ(*gapEnds, heard.now + GapUs);
    heard.listener.Poll(*gapEnds - 1);
    EXPECT_TRUE(heard.frames.isEmpty()) << "the line is not yet silent for a gap";
    // At that time two frames appear: the request, decided as BadReply, and then the cut reply.
    heard.listener.Poll(*gapEnds);
    ASSERT_EQ(heard.frames.size(), 2);
    EXPECT_EQ(heard.frames[0].outcome, Outcome::BadReply);
    EXPECT_EQ(heard.frames[1].fault, Fault::Cut);
    EXPECT_FALSE(heard.listener.NextPollUs());

    heard.Hear(Encode(Framing::Rtu, WriteControl), 50000);
    const auto waitEnds = heard.listener.NextPollUs();
    ASSERT_TRUE(waitEnds);
    heard.listener.Poll(*waitEnds);
    ASSERT_EQ(heard.frames.size(), 3);
    EXPECT_EQ(heard.frames[2].outcome, Outcome::NoReply);
    EXPECT_FALSE(heard.listener.NextPollUs());
}

TEST(BusMonitor, AsciiSplitsAtCrLfWithoutGapsAndNamesCutAndBadFrames)
{
    Heard heard(Framing::Ascii);
    QByteArray badLrc = Encode(Framing::Ascii, WriteControl);
    // The third byte from the end is the low LRC hex digit before CR LF, so changing it breaks the
    // LRC.
    badLrc[badLrc.size() - 3] = badLrc[badLrc.size() - 3] == '0' ? '1' : '0';
    const QByteArray stream = Encode(Framing::Ascii, StatusRequest) + Encode(Framing::Ascii, StatusReply)
                              + QByteArray(":0106200") // cut: a new frame starts before its CR LF
                              + Encode(Framing::Ascii, WriteControl) + Encode(Framing::Ascii, WriteControl)
                              + QByteArray("\x00\x7F", 2) + badLrc;
    // Heard a few characters at a time, with no pause anywhere.
    for (qsizetype at = 0; at < stream.size(); at += 5)
        heard.Hear(stream.mid(at, 5), 5000);
    heard.listener.Finish();

    ASSERT_EQ(heard.frames.size(), 7);
    EXPECT_EQ(heard.frames[0].outcome, Outcome::Answered);
    EXPECT_EQ(heard.frames[1].direction, Direction::Reply);
    EXPECT_EQ(heard.frames[1].pdu, StatusReply);
    EXPECT_EQ(heard.frames[2].fault, Fault::Cut);
    EXPECT_EQ(heard.frames[2].slave, 1);
    // The write's echo is the write itself: a reply, not a new request.
    EXPECT_EQ(heard.frames[3].outcome, Outcome::Answered);
    EXPECT_EQ(heard.frames[4].direction, Direction::Reply);
    EXPECT_EQ(heard.frames[5].fault, Fault::Noise);
    EXPECT_EQ(heard.frames[5].wire, QByteArray("\x00\x7F", 2)) << "noise heard in two reads is one frame";
    EXPECT_EQ(heard.frames[6].fault, Fault::BadChecksum);
}

TEST(BusMonitor, FiltersBySlaveFunctionAndFailures)
{
    Frame reply;
    reply.slave = 3;
    reply.function = 0x86;
    reply.direction = Direction::Reply;
    Filter filter;
    filter.slave = 3;
    filter.function = 0x06;
    // 0x86 is 0x06 with the high bit set, which is the exception reply to function 6.
    EXPECT_TRUE(filter.Accepts(reply)) << "an exception reply belongs to its function";
    filter.failuresOnly = true;
    // Failures only: an exception reply without a fault is left out, a bad checksum is let
    // through, and a different slave filter rejects it again.
    EXPECT_FALSE(filter.Accepts(reply));
    reply.fault = Fault::BadChecksum;
    EXPECT_TRUE(filter.Accepts(reply));
    filter.slave = 4;
    EXPECT_FALSE(filter.Accepts(reply));
}

TEST(BusMonitor, ResponseFiguresGiveMinimumMedianAndMaximum)
{
    SlaveFigures figures;
    // With no responses recorded, the median is -1.
    EXPECT_EQ(figures.medianResponseUs(), -1);
    for (qint64 us : {9000, 12000, 11000, 50000, 10000})
        figures.AddResponse(us);
    EXPECT_EQ(figures.minResponseUs, 9000);
    EXPECT_EQ(figures.maxResponseUs, 50000);
    // Sorted, the responses are 9000, 10000, 11000, 12000 and 50000, so the median is 11000. It is
    // allowed to be off by one ResponseStepUs, while the minimum and maximum must match exactly.
    EXPECT_NEAR(double(figures.medianResponseUs()), 11000.0, double(SlaveFigures::ResponseStepUs));
}
} // namespace
