#include "modbus/LineTiming.h"
#include "modbus/PortTiming.h"
#include "modbus/test_engine_fakes.h"
#include "serial/Comm.h"
#include "serial/PortSetup.h"

#include <gtest/gtest.h>

using FrameCodec::AsciiFrame;
using FrameCodec::RtuFrame;
using namespace std::chrono_literals;

namespace {
const QString StatusRead1 = QStringLiteral("010310000006");
const QString StatusReply1 = QStringLiteral("01030C000100020003000400050006");
const QString ParamRead1 = QStringLiteral("010301030001");
const QString ParamReply1 = QStringLiteral("0103021388");
const QString FwdJog1 = QStringLiteral("010620000004");

// An engine in fast polling at 115200 baud: 87 us a character, a 1750 us gap.
struct FastRig : EngineRig
{
    FakeWakeup wakeup;

    explicit FastRig(int dataBits, int turnaroundMs = 0) : EngineRig(dataBits, 20, 50)
    {
        state.fastPolling = true;
        state.turnaroundMs = turnaroundMs;
        state.characterUs = LineTiming::CharacterUs(115200, 10);
        state.interFrameGapUs = LineTiming::InterFrameGapUs(115200, 10);
        engine.UseWakeup(&wakeup);
        port.onWrite = [this](const QByteArray &frame) {
            wholeOnWireAt = wakeup.now + std::chrono::microseconds(state.characterUs * frame.size());
        };
    }

    // The drive answers a request only once it is whole on the wire.
    std::chrono::microseconds wholeOnWireAt{0};
    void Receive(const QByteArray &bytes)
    {
        wakeup.now = std::max(wakeup.now, wholeOnWireAt);
        EngineRig::Receive(bytes);
    }

    // Moves the clock to the moment asked for and wakes the engine there.
    void WakeWhenAsked()
    {
        ASSERT_TRUE(wakeup.asked.has_value());
        wakeup.now = std::max(wakeup.now, *wakeup.asked);
        wakeup.asked.reset();
        engine.Wake();
    }

    void ReceiveInPieces(const QByteArray &bytes, int pieceSize)
    {
        for (qsizetype at = 0; at < bytes.size(); at += pieceSize) {
            wakeup.now += 100us;
            Receive(bytes.mid(at, pieceSize));
        }
    }

    // Sends `body` as a control request on a free tick.
    void SendControl(const QString &body)
    {
        QueueControl(body);
        Tick();
    }
};
} // namespace

TEST(LineTiming, CharacterAndGapTimes)
{
    EXPECT_EQ(LineTiming::BitsPerCharacter(7, false, 1), 10) << "a Modbus character is never below 10 bits";
    EXPECT_EQ(LineTiming::BitsPerCharacter(7, true, 1), 10);
    EXPECT_EQ(LineTiming::BitsPerCharacter(8, false, 1), 10);
    EXPECT_EQ(LineTiming::BitsPerCharacter(8, true, 1), 11);
    EXPECT_EQ(LineTiming::BitsPerCharacter(8, false, 2), 11);
    EXPECT_EQ(LineTiming::CharacterUs(9600, 10), 1042);
    EXPECT_EQ(LineTiming::InterFrameGapUs(9600, 10), 3646);
    EXPECT_EQ(LineTiming::InterFrameGapUs(19200, 11), 2006);
    EXPECT_EQ(LineTiming::InterFrameGapUs(38400, 10), 1750);
    EXPECT_EQ(LineTiming::InterFrameGapUs(115200, 11), 1750);
}

// The recommended gap is 3.5 characters up to 19200 baud and 1750 us above; the minimum one
// is 3.5 characters at every rate, rounded up so that a slave is never given less.
TEST(LineTiming, EachFrameGapChoice)
{
    using LineTiming::FrameGap;
    struct Case
    {
        int baud;
        int bits;
        int recommendedUs;
        int minimumUs;
    };
    for (const Case &c : {Case{9600, 10, 3646, 3646}, Case{9600, 11, 4011, 4011}, Case{19200, 10, 1823, 1823},
                          Case{19200, 11, 2006, 2006}, Case{115200, 10, 1750, 304}, Case{115200, 11, 1750, 335}}) {
        SCOPED_TRACE(testing::Message() << c.baud << " baud, " << c.bits << " bits");
        EXPECT_EQ(LineTiming::InterFrameGapUs(c.baud, c.bits, FrameGap::Recommended), c.recommendedUs);
        EXPECT_EQ(LineTiming::InterFrameGapUs(c.baud, c.bits, FrameGap::Minimum), c.minimumUs);
        EXPECT_GE(c.minimumUs * qint64(c.baud), 35LL * c.bits * 100000) << "less than 3.5 characters";
    }
}

// The engine gets the gap chosen for the port's rate and framing: RTU at 115200 baud with
// even parity takes 11 bits a character.
TEST(PortTiming, TheChosenGapOfThePortsSettings)
{
    using LineTiming::FrameGap;
    TComm comm;
    ApplyPortSetup(comm, {QStringLiteral("COM1"), true, 115200, 2, 0});
    EngineState state;
    ApplyPortTiming(state, comm, FrameGap::Minimum);
    EXPECT_EQ(state.characterUs, 96);
    EXPECT_EQ(state.interFrameGapUs, 335);
    ApplyPortTiming(state, comm, FrameGap::Recommended);
    EXPECT_EQ(state.interFrameGapUs, 1750);
    ApplyPortSetup(comm, {QStringLiteral("COM1"), false, 9600, 0, 0});
    EXPECT_EQ(TimingOfPort(comm, FrameGap::Minimum).interFrameGapUs,
              TimingOfPort(comm, FrameGap::Recommended).interFrameGapUs);
    EXPECT_EQ(TimingOfPort(comm, FrameGap::Minimum).interFrameGapUs, 3646);
}

// The reply is examined at the moment it is whole, however it comes in, and the next
// request waits for the gap and the turnaround after it, not for a tick.
TEST(FastPolling, ReplyIsExaminedWhenWholeAndTheNextRequestFollowsTheGap)
{
    for (int dataBits : {7, 8}) {
        for (int pieceSize : {1000, 9, 1}) {
            SCOPED_TRACE(QStringLiteral("data bits %1, pieces of %2").arg(dataBits).arg(pieceSize).toStdString());
            FastRig rig(dataBits, 3);
            rig.SendControl(StatusRead1);
            ASSERT_EQ(rig.port.frames.size(), 1);
            const QByteArray reply = rig.Framed(StatusReply1);
            rig.ReceiveInPieces(reply.left(reply.size() - 1), pieceSize);
            EXPECT_TRUE(rig.state.awaitingReply) << "not whole yet";
            rig.ReceiveInPieces(reply.right(1), 1);
            EXPECT_FALSE(rig.state.awaitingReply) << "examined with its last byte, no tick needed";
            EXPECT_EQ(rig.routed, QList<ReplyRoute>{ReplyRoute::StatusRead});
            EXPECT_EQ(rig.state.errorCount, 0);
            EXPECT_TRUE(rig.state.rxBuffer.isEmpty());

            rig.QueueControl(FwdJog1);
            const auto examinedAt = rig.wakeup.now;
            ASSERT_TRUE(rig.wakeup.asked.has_value());
            EXPECT_EQ(*rig.wakeup.asked - examinedAt, 1750us + 3ms) << "gap plus turnaround";
            rig.wakeup.now += 1ms;
            rig.Tick(); // a tick inside the gap sends nothing
            rig.engine.Wake();
            EXPECT_EQ(rig.port.frames.size(), 1);
            rig.WakeWhenAsked();
            EXPECT_EQ(rig.port.frames.size(), 2);
        }
    }
}

namespace {
// Reads one register again each time the read before it ended, after spending `handling`
// on the reply, as a parameter walk does when it stores each value.
class SlowOwner : public RequestOwner
{
public:
    SlowOwner(FastRig &rig, std::chrono::microseconds handling) : rig_(rig), handling_(handling) {}
    void Queue() { rig_.state.Queue(EngineState::Slot::Control, ParamRead1, this); }
    void RequestEnded(const RequestCompletion &completion) override
    {
        good += completion.good();
        rig_.wakeup.now += handling_;
        Queue();
    }
    int good = 0;

private:
    FastRig &rig_;
    std::chrono::microseconds handling_;
};
} // namespace

// The gap runs from the reply's last byte while the reply is handled. Handling that took
// longer than the gap lets the next request go out from the delivery that completed the
// reply, with no wake-up in between; quicker handling leaves the rest of the gap to wait.
TEST(FastPolling, TheNextRequestGoesOutAtOnceWhenHandlingTheReplyOutlastedTheGap)
{
    for (const auto handling : {2500us, 500us}) {
        SCOPED_TRACE(handling.count());
        FastRig rig(8);
        SlowOwner owner(rig, handling);
        owner.Queue();
        rig.Tick();
        ASSERT_EQ(rig.port.frames.size(), 1);
        rig.wakeup.asked.reset();
        const auto lastByteAt = std::max(rig.wakeup.now, rig.wholeOnWireAt);
        rig.Receive(rig.Framed(ParamReply1));
        EXPECT_EQ(owner.good, 1);
        if (handling > 1750us) {
            EXPECT_EQ(rig.port.frames.size(), 2) << "sent from the reply's own delivery";
            EXPECT_TRUE(rig.state.awaitingReply);
            continue;
        }
        EXPECT_EQ(rig.port.frames.size(), 1) << "sooner than the gap";
        ASSERT_TRUE(rig.wakeup.asked.has_value());
        EXPECT_EQ(*rig.wakeup.asked, lastByteAt + 1750us);
        rig.WakeWhenAsked();
        EXPECT_EQ(rig.port.frames.size(), 2);
    }
}

// The gap runs from when the port read the reply, not from when it reached the engine: the
// hand-over between the port's thread and the engine's may take a good part of the gap.
// A read time the engine's clock cannot have made (ahead of it, or long past) is not used.
TEST(FastPolling, TheGapRunsFromWhenThePortReadTheReply)
{
    for (const auto readBefore : {200us, -50us, 5000000us}) {
        SCOPED_TRACE(readBefore.count());
        FastRig rig(8);
        rig.QueueControl(QStringLiteral("010301030001"));
        rig.Tick();
        ASSERT_EQ(rig.port.frames.size(), 1);
        rig.wakeup.asked.reset();
        rig.wakeup.now = std::max(rig.wakeup.now, rig.wholeOnWireAt) + 1ms;
        rig.port.receivedAt = rig.wakeup.now - readBefore;
        const auto deliveredAt = rig.wakeup.now;
        rig.Receive(rig.Framed(ParamReply1));
        ASSERT_TRUE(rig.wakeup.asked.has_value());
        const bool believable = readBefore > 0us && readBefore < 1s;
        EXPECT_EQ(*rig.wakeup.asked, (believable ? deliveredAt - readBefore : deliveredAt) + 1750us);
    }
}

// A request queued while the line is idle goes out at once when its gap has passed and is
// not left for the next tick; inside the gap it waits for the wake-up at the gap's end.
// Without fast polling it waits for the tick.
TEST(FastPolling, ARequestQueuedOnAnIdleLineGoesOutWithoutWaitingForTheTick)
{
    FastRig rig(8);
    rig.SendControl(ParamRead1);
    rig.Receive(rig.Framed(ParamReply1));
    ASSERT_FALSE(rig.state.awaitingReply);
    const auto freeAt = rig.wakeup.now + 1750us;
    rig.wakeup.now += 1ms;
    rig.QueueControl(ParamRead1);
    rig.engine.RequestQueued();
    EXPECT_EQ(rig.port.frames.size(), 1) << "inside the gap";
    ASSERT_TRUE(rig.wakeup.asked.has_value());
    EXPECT_EQ(*rig.wakeup.asked, freeAt);

    rig.wakeup.now = freeAt;
    rig.engine.RequestQueued();
    EXPECT_EQ(rig.port.frames.size(), 2);
    rig.engine.RequestQueued();
    EXPECT_EQ(rig.port.frames.size(), 2) << "nothing more while a request is on the line";

    FastRig plain(8);
    plain.state.fastPolling = false;
    plain.QueueControl(ParamRead1);
    plain.engine.RequestQueued();
    EXPECT_TRUE(plain.port.frames.isEmpty());
    plain.Tick();
    EXPECT_EQ(plain.port.frames.size(), 1);
}

// A silent slave times out at the very tick it does without fast polling.
TEST(FastPolling, TimeOutComesAtTheSameTick)
{
    for (int dataBits : {7, 8}) {
        EngineRig plain(dataBits, 20, 50);
        plain.QueueControl(StatusRead1);
        plain.Tick();
        FastRig fast(dataBits);
        fast.SendControl(StatusRead1);
        const int plainTicks = plain.TickUntilExamined();
        EXPECT_EQ(fast.TickUntilExamined(), plainTicks);
        EXPECT_EQ(fast.state.timeoutCount, 1);
        EXPECT_TRUE(fast.LastLine().endsWith(QString::fromLatin1(ModbusEngine::NoResponseSuffix)));
        // Also a partial reply waits for the window and is a bad reply then.
        FastRig partial(dataBits);
        partial.SendControl(StatusRead1);
        partial.Receive(partial.Framed(StatusReply1).left(6));
        EXPECT_EQ(partial.TickUntilExamined(), plainTicks);
        EXPECT_EQ(partial.state.errorCount, 1);
    }
}

// A reply that comes after its request timed out is dropped with a note, and the reply
// to the request on the line, in the same delivery or later, is taken.
TEST(FastPolling, LateReplyIsNeverTakenForTheNextRequestsReply)
{
    for (int dataBits : {7, 8}) {
        SCOPED_TRACE(dataBits);
        FastRig rig(dataBits);
        rig.SendControl(StatusRead1);
        rig.TickUntilExamined();
        ASSERT_EQ(rig.state.timeoutCount, 1);
        rig.WakeWhenAsked();
        rig.state.paramReadRequest = ParamRead1;
        rig.state.paramReadQueued = true;
        rig.Tick();
        ASSERT_EQ(rig.port.frames.size(), 2);

        // Same slave and function, but six registers where one was asked for.
        rig.Receive(rig.Framed(StatusReply1) + rig.Framed(ParamReply1));
        EXPECT_EQ(rig.routed, QList<ReplyRoute>{ReplyRoute::ParameterRead});
        EXPECT_EQ(rig.state.errorCount, 0);
        EXPECT_TRUE(rig.LastLine().contains(QString::fromLatin1(ModbusEngine::StaleReplySuffix)));
        EXPECT_FALSE(rig.LastLineRed());

        // Another slave's frame, and the write echo of a command, while a read is on the line.
        rig.WakeWhenAsked();
        rig.state.paramReadQueued = true;
        rig.Tick();
        rig.Receive(rig.Framed(QStringLiteral("0203021388")));
        rig.Receive(rig.Framed(FwdJog1));
        EXPECT_TRUE(rig.state.awaitingReply);
        rig.Receive(rig.Framed(ParamReply1));
        EXPECT_EQ(rig.routed.size(), 2);
        EXPECT_EQ(rig.state.errorCount, 0);

        // A frame while nothing is on the line answers nothing.
        rig.Receive(rig.Framed(ParamReply1));
        EXPECT_TRUE(rig.state.rxBuffer.isEmpty());
        EXPECT_EQ(rig.routed.size(), 2);
    }
}

// An exception reply to the request is its answer, a bad reply as without fast polling.
TEST(FastPolling, ExceptionReplyEndsTheRequestAsABadReply)
{
    for (int dataBits : {7, 8}) {
        FastRig rig(dataBits);
        rig.SendControl(FwdJog1);
        rig.Receive(rig.Framed(QStringLiteral("018602")));
        EXPECT_FALSE(rig.state.awaitingReply);
        EXPECT_EQ(rig.state.errorCount, 1);
        EXPECT_TRUE(rig.LastLine().contains(QStringLiteral("illegal data address")));
    }
}

TEST(FastPolling, AsciiJunkBeforeAFrameIsSkippedAndABadLrcEndsAtTheLineEnd)
{
    FastRig rig(7);
    rig.SendControl(StatusRead1);
    rig.Receive(QByteArray("\x01\xFF noise\r\n:0103"));
    EXPECT_TRUE(rig.state.awaitingReply);
    rig.Receive(AsciiFrame(StatusReply1).mid(5));
    EXPECT_EQ(rig.routed, QList<ReplyRoute>{ReplyRoute::StatusRead});
    EXPECT_EQ(rig.state.errorCount, 0);
    EXPECT_FALSE(rig.LastLine().contains(QStringLiteral("noise")));

    rig.WakeWhenAsked();
    rig.SendControl(StatusRead1);
    QByteArray broken = AsciiFrame(StatusReply1);
    broken[broken.size() - 3] = broken[broken.size() - 3] == '0' ? '1' : '0';
    rig.Receive(broken);
    EXPECT_FALSE(rig.state.awaitingReply) << "ASCII knows its end: no need to wait for the window";
    EXPECT_EQ(rig.state.errorCount, 1);
}

// A frame with a wrong CRC is whole only when the line falls silent; it is a bad reply then.
TEST(FastPolling, RtuFrameWithABadCrcWaitsForTheSilence)
{
    FastRig rig(8);
    rig.SendControl(StatusRead1);
    QByteArray broken = RtuFrame(StatusReply1);
    broken[5] = char(broken[5] ^ 0x10);
    rig.Receive(broken);
    EXPECT_TRUE(rig.state.awaitingReply);
    ASSERT_TRUE(rig.wakeup.asked.has_value());
    EXPECT_EQ(*rig.wakeup.asked - rig.wakeup.now, 1750us);
    rig.wakeup.now += 1ms;
    rig.Receive(QByteArray(1, '\x55')); // more noise: the silence starts again
    rig.wakeup.now += 1ms;
    rig.engine.Wake();
    EXPECT_TRUE(rig.state.awaitingReply);
    rig.WakeWhenAsked();
    EXPECT_FALSE(rig.state.awaitingReply);
    EXPECT_EQ(rig.state.errorCount, 1);
    EXPECT_EQ(rig.routed.size(), 0);
}

// A clone reply of a function whose length the framer does not know ends at the silence
// and is taken then.
TEST(FastPolling, RtuReplyOfUnknownLengthEndsAtTheSilence)
{
    FastRig rig(8);
    rig.SendControl(QStringLiteral("014100"));
    rig.Receive(RtuFrame(QStringLiteral("0141AABB")));
    EXPECT_TRUE(rig.state.awaitingReply);
    rig.WakeWhenAsked();
    EXPECT_FALSE(rig.state.awaitingReply);
    EXPECT_EQ(rig.state.errorCount, 0);
}

// A broadcast awaits no reply: the line is free once the frame is out and the gap passed.
TEST(FastPolling, BroadcastFreesTheLineAfterItsFrameAndTheGap)
{
    FastRig rig(8);
    rig.context.machineId = QStringLiteral("0");
    rig.SendControl(QStringLiteral("000620000001"));
    ASSERT_TRUE(rig.wakeup.asked.has_value());
    EXPECT_EQ(*rig.wakeup.asked - rig.wakeup.now, 8 * 87us + 1750us);
    rig.QueueControl(FwdJog1);
    rig.WakeWhenAsked();
    EXPECT_EQ(rig.port.frames.size(), 2);
}

// Without a wake-up the setting changes nothing: the tick rule paces the line.
TEST(FastPolling, WithoutAWakeupTheTickRuleHolds)
{
    EngineRig rig(8, 20, 50);
    rig.state.fastPolling = true;
    rig.QueueControl(StatusRead1);
    rig.Tick();
    rig.Receive(RtuFrame(StatusReply1));
    EXPECT_TRUE(rig.state.awaitingReply);
    EXPECT_EQ(rig.TickUntilExamined(), 4);
}

