// How each request ends, as its owner hears it: once, with the outcome, and only after the
// line has fallen quiet when the request failed.

#include "modbus/LineTiming.h"
#include "modbus/test_engine_fakes.h"

#include <gtest/gtest.h>

using FrameCodec::AsciiFrame;
using FrameCodec::RtuFrame;
using Outcome = RequestCompletion::Outcome;
using namespace std::chrono_literals;

namespace {
const QString ParamRead3 = QStringLiteral("010301030001");
const QString ParamReply3 = QStringLiteral("0103020103"); // register 0103H reads 0103H
const QString ParamReply4 = QStringLiteral("0103020104");
const QString ParamWrite3 = QStringLiteral("010601030064");

struct Owner : RequestOwner
{
    QList<RequestCompletion> ended;
    void RequestEnded(const RequestCompletion &completion) override { ended.append(completion); }
};

// 9600 baud ticks (80 ms) and a 100 ms time-out: the window of a request sent at tick 0
// closes at tick 3; after silence the line must then stay quiet for 200 ms, three ticks.
struct CompletionRig : EngineRig
{
    explicit CompletionRig(int dataBits = 7) : EngineRig(dataBits, 80, 100) {}

    void SendOwned(EngineState::Slot slot, const QString &body, Owner &owner)
    {
        state.Queue(slot, body, &owner);
        Tick();
    }
};

// Fast polling at 9600 baud: a character takes 1042 us, so the 17 characters of a read
// request are on the wire for 17.7 ms.
struct FastCompletionRig : EngineRig
{
    FakeWakeup clock{std::chrono::seconds(5)};
    explicit FastCompletionRig(int dataBits) : EngineRig(dataBits, 80, 100)
    {
        state.fastPolling = true;
        state.characterUs = LineTiming::CharacterUs(9600, 10);
        state.interFrameGapUs = LineTiming::InterFrameGapUs(9600, 10);
        engine.UseWakeup(&clock);
    }
    std::chrono::microseconds WireTime(qsizetype frameSize) const
    {
        return std::chrono::microseconds(state.characterUs * frameSize);
    }
    void WakeWhenAsked()
    {
        ASSERT_TRUE(clock.asked.has_value());
        clock.now = std::max(clock.now, *clock.asked);
        clock.asked.reset();
        engine.Wake();
    }
};
} // namespace

// A good reply to an owned request goes to its owner only, once, as the PDU without its
// checksum; the same reply to an unowned request reaches its route handler as before.
TEST(Completion, GoodReplyGoesToItsOwnerAloneAndUnownedRequestsStillReachTheirRoute)
{
    for (int dataBits : {7, 8}) {
        SCOPED_TRACE(dataBits);
        CompletionRig rig(dataBits);
        Owner owner;
        rig.SendOwned(EngineState::Slot::ParamRead, ParamRead3, owner);
        EXPECT_EQ(rig.state.paramReadOwner, nullptr) << "the slot forgets its owner once served";
        rig.Receive(rig.Framed(ParamReply3));
        rig.TickUntilExamined();
        ASSERT_EQ(owner.ended.size(), 1);
        EXPECT_EQ(owner.ended[0].outcome, Outcome::GoodReply);
        EXPECT_EQ(owner.ended[0].reply, QByteArray::fromHex("0103020103"));
        EXPECT_EQ(owner.ended[0].request, ParamRead3);
        EXPECT_TRUE(rig.routed.isEmpty());
        EXPECT_TRUE(rig.LastLine().contains(QString::fromLatin1(ModbusEngine::ReplySuffix)));
        EXPECT_EQ(rig.lamps.LampColourOf(Lamp::Com), LampColour::White);

        rig.state.paramReadRequest = ParamRead3;
        rig.state.paramReadQueued = true;
        rig.Tick();
        rig.Receive(rig.Framed(ParamReply3));
        rig.TickUntilExamined();
        EXPECT_EQ(rig.routed, QList<ReplyRoute>{ReplyRoute::ParameterRead});
        rig.Tick(10);
        EXPECT_EQ(owner.ended.size(), 1);
    }
}

// A failed request's owner hears of it only once the line has been quiet: two time-outs
// after silence, one after a bad or refused reply. Counters, lamps and log lines are
// those of today, at the tick the window closes.
TEST(Completion, FailuresAreDeliveredOnceAfterTheQuietWait)
{
    struct Case
    {
        const char *name;
        QList<QByteArray> reply;
        Outcome outcome;
        int quietTicks;
    };
    const QList<Case> cases = {
        {"silence", {}, Outcome::NoResponse, 3},
        {"bad checksum", {AsciiFrame(ParamReply3).replace(":0103020103", ":0103020104")}, Outcome::BadReply, 2},
        {"exception", {AsciiFrame(QStringLiteral("018302"))}, Outcome::ExceptionReply, 2},
        {"other slave", {AsciiFrame(QStringLiteral("0203020103"))}, Outcome::BadReply, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CompletionRig rig;
        Owner owner;
        rig.SendOwned(EngineState::Slot::ParamRead, ParamRead3, owner);
        for (const QByteArray &bytes : c.reply)
            rig.Receive(bytes);
        EXPECT_EQ(rig.TickUntilExamined(), 3);
        EXPECT_EQ(rig.state.timeoutCount + rig.state.errorCount, 1);
        EXPECT_EQ(rig.lamps.LampColourOf(Lamp::Com), LampColour::Red);
        EXPECT_TRUE(owner.ended.isEmpty()) << "not before the line was quiet";
        EXPECT_TRUE(rig.engine.HoldingLineQuiet());

        // The owner's next request goes out at the very tick its completion comes.
        rig.state.Queue(EngineState::Slot::Control, ParamWrite3);
        rig.Tick(c.quietTicks - 1);
        EXPECT_TRUE(owner.ended.isEmpty());
        EXPECT_EQ(rig.port.frames.size(), 1) << "nothing goes out during the wait";
        rig.Tick();
        ASSERT_EQ(owner.ended.size(), 1);
        EXPECT_EQ(owner.ended[0].outcome, c.outcome);
        EXPECT_EQ(rig.port.frames.size(), 2);
        if (c.outcome == Outcome::ExceptionReply) {
            EXPECT_EQ(owner.ended[0].exceptionCode, 2);
            EXPECT_EQ(owner.ended[0].reason, QStringLiteral("exception 02: illegal data address"));
        }
        if (c.outcome == Outcome::BadReply) {
            EXPECT_FALSE(owner.ended[0].reason.isEmpty());
        }
        rig.Tick(20);
        EXPECT_EQ(owner.ended.size(), 1);
    }
}

// A reply that comes in the quiet wait is dropped, named in the log, never routed; the
// request ends as late, and the wait starts again from the dropped bytes.
TEST(Completion, ReplyInTheQuietWaitIsDroppedAndMakesTheRequestLate)
{
    for (int dataBits : {7, 8}) {
        SCOPED_TRACE(dataBits);
        CompletionRig rig(dataBits);
        Owner owner;
        rig.SendOwned(EngineState::Slot::ParamRead, ParamRead3, owner);
        rig.TickUntilExamined();
        rig.Tick();
        rig.Receive(rig.Framed(ParamReply3));
        rig.Tick(); // drops it
        EXPECT_TRUE(rig.LastLine().contains(QString::fromLatin1(ModbusEngine::StaleReplySuffix)));
        EXPECT_TRUE(rig.routed.isEmpty());
        EXPECT_TRUE(rig.state.rxBuffer.isEmpty());
        rig.Tick(2);
        EXPECT_TRUE(owner.ended.isEmpty()) << "the wait began again with the late reply";
        rig.Tick();
        ASSERT_EQ(owner.ended.size(), 1);
        EXPECT_EQ(owner.ended[0].outcome, Outcome::LateReply);
        EXPECT_GE(owner.ended[0].lateByMs, 0);
        EXPECT_EQ(rig.state.errorCount, 0);
        EXPECT_EQ(rig.state.timeoutCount, 1);
    }
}

// Also without owners nothing that comes while no request is on the line is routed: the
// next request waits until the line has been quiet for a tick.
TEST(Completion, BytesWhileTheLineIsIdleAreDroppedAndDelayTheNextRequestByATick)
{
    CompletionRig rig;
    rig.state.Queue(EngineState::Slot::ParamRead, ParamRead3);
    rig.Tick();
    rig.Receive(AsciiFrame(ParamReply3));
    rig.TickUntilExamined();
    ASSERT_EQ(rig.routed.size(), 1);
    rig.Receive(AsciiFrame(ParamReply3)); // a second copy
    rig.state.Queue(EngineState::Slot::ParamRead, ParamRead3);
    rig.Tick();
    EXPECT_EQ(rig.port.frames.size(), 1);
    EXPECT_TRUE(rig.LastLine().contains(QString::fromLatin1(ModbusEngine::StaleReplySuffix)));
    rig.Tick();
    EXPECT_EQ(rig.port.frames.size(), 2);
    EXPECT_EQ(rig.routed.size(), 1);
}

TEST(Completion, BroadcastNotSentReplacedAndPortLost)
{
    CompletionRig rig(8);
    Owner first, second, walk, queued;

    rig.context.machineId = QStringLiteral("0");
    rig.SendOwned(EngineState::Slot::Control, QStringLiteral("000620000001"), first);
    ASSERT_EQ(first.ended.size(), 1);
    EXPECT_EQ(first.ended[0].outcome, Outcome::BroadcastSent);
    EXPECT_TRUE(first.ended[0].good());
    rig.context.machineId = QStringLiteral("1");

    // Replaced in its slot before a free tick: the first owner's request never goes out.
    first.ended.clear();
    rig.state.Queue(EngineState::Slot::ParamWrite, ParamWrite3, &first);
    rig.state.Queue(EngineState::Slot::ParamWrite, QStringLiteral("010601030065"), &second);
    ASSERT_EQ(first.ended.size(), 1);
    EXPECT_EQ(first.ended[0].outcome, Outcome::NotSent);
    EXPECT_EQ(first.ended[0].request, ParamWrite3);
    EXPECT_TRUE(second.ended.isEmpty());

    // Too long for an RTU frame: refused with the message and NotSent.
    rig.state.Queue(EngineState::Slot::Control, QStringLiteral("01") + QString(700, u'0'), &walk);
    rig.Tick();
    ASSERT_EQ(walk.ended.size(), 1);
    EXPECT_EQ(walk.ended[0].outcome, Outcome::NotSent);
    EXPECT_EQ(rig.messages.size(), 1);

    // The port goes: the request on the line and the one still queued end as PortLost.
    rig.Tick(); // sends the parameter write of `second`
    ASSERT_TRUE(rig.state.awaitingReply);
    rig.state.Queue(EngineState::Slot::Walk, ParamRead3, &queued);
    rig.engine.PortLost(QStringLiteral("COM1 lost: device removed"));
    ASSERT_EQ(second.ended.size(), 1);
    EXPECT_EQ(second.ended[0].outcome, Outcome::PortLost);
    EXPECT_EQ(second.ended[0].reason, QStringLiteral("COM1 lost: device removed"));
    ASSERT_EQ(queued.ended.size(), 1);
    EXPECT_EQ(queued.ended[0].outcome, Outcome::PortLost);
    EXPECT_FALSE(rig.state.walkQueued);
}

TEST(Completion, TextThatDoesNotConvertIsNotSentAndTheErrorGoesOn)
{
    CompletionRig rig(8);
    Owner owner;
    rig.state.Queue(EngineState::Slot::Control, QStringLiteral("01XX"), &owner);
    EXPECT_THROW(rig.Tick(), FrameCodec::HexConversionError);
    ASSERT_EQ(owner.ended.size(), 1);
    EXPECT_EQ(owner.ended[0].outcome, Outcome::NotSent);
    EXPECT_FALSE(owner.ended[0].reason.isEmpty());
    rig.Tick(20);
    EXPECT_EQ(owner.ended.size(), 1);
}

// The walk's slot comes after the modify dialog's two and before the clone's; a read in
// it waits while the address box holds the broadcast address, as the dialog's read does.
TEST(Completion, WalkSlotIsServedAfterTheModifyDialogsAndBeforeTheClone)
{
    CompletionRig rig;
    Owner walk;
    rig.state.Queue(EngineState::Slot::Clone, QStringLiteral("010A0F00"));
    rig.state.Queue(EngineState::Slot::Walk, QStringLiteral("010301040001"), &walk);
    rig.state.Queue(EngineState::Slot::ParamWrite, ParamWrite3);
    rig.context.machineId = QStringLiteral("00");
    rig.Tick(2);
    ASSERT_EQ(rig.port.frames.size(), 2);
    EXPECT_EQ(rig.port.frames[0], AsciiFrame(ParamWrite3));
    EXPECT_EQ(rig.port.frames[1], AsciiFrame(QStringLiteral("010A0F00"))) << "the walk's read waits";
    rig.context.machineId = QStringLiteral("1");
    rig.Tick();
    ASSERT_EQ(rig.port.frames.size(), 3);
    EXPECT_EQ(rig.port.frames[2], AsciiFrame(QStringLiteral("010301040001")));
    rig.Receive(AsciiFrame(QStringLiteral("0103020104")));
    rig.TickUntilExamined();
    ASSERT_EQ(walk.ended.size(), 1);
    EXPECT_EQ(walk.ended[0].reply, QByteArray::fromHex("0103020104"));
    EXPECT_TRUE(rig.routed.isEmpty());
}

// An owner that withdrew hears nothing more, and its request's reply reaches no route.
TEST(Completion, WithdrawnOwnerHearsNothingAndItsReplyGoesNowhere)
{
    CompletionRig rig;
    Owner owner;
    rig.SendOwned(EngineState::Slot::Walk, ParamRead3, owner);
    rig.state.Queue(EngineState::Slot::Walk, ParamRead3, &owner);
    rig.state.Withdraw(&owner);
    EXPECT_FALSE(rig.state.walkQueued);
    rig.Receive(AsciiFrame(ParamReply3));
    rig.TickUntilExamined();
    rig.Tick(10);
    EXPECT_TRUE(owner.ended.isEmpty());
    EXPECT_TRUE(rig.routed.isEmpty());
    EXPECT_EQ(rig.port.frames.size(), 1);
}

// In fast polling: a frame that begins while the request is still going out is an earlier
// request's reply (a second copy, say) and is dropped when the reply comes after it.
// A copy that comes after a reply was taken pushes the next request behind its own gap.
TEST(Completion, FastPollingDropsWhatBeginsBeforeTheRequestIsOutAndCopiesAfterTheReply)
{
    for (int dataBits : {7, 8}) {
        SCOPED_TRACE(dataBits);
        FastCompletionRig rig(dataBits);
        Owner owner;
        rig.state.Queue(EngineState::Slot::Walk, ParamRead3, &owner);
        rig.Tick();
        ASSERT_EQ(rig.port.frames.size(), 1);
        const auto wireEnd = rig.clock.now + rig.WireTime(rig.port.frames[0].size());
        rig.clock.now += 5ms;
        rig.Receive(rig.Framed(QStringLiteral("0103020102"))); // the previous row's second copy
        EXPECT_TRUE(rig.state.awaitingReply);
        rig.clock.now = wireEnd + 2ms;
        rig.Receive(rig.Framed(ParamReply3));
        EXPECT_TRUE(rig.LastLine().contains(QString::fromLatin1(ModbusEngine::StaleReplySuffix)));
        EXPECT_TRUE(rig.LastLine().contains(QStringLiteral("0103020102"))) << rig.LastLine().toStdString();
        ASSERT_EQ(owner.ended.size(), 1);
        EXPECT_EQ(owner.ended[0].reply, QByteArray::fromHex("0103020103"));

        rig.state.Queue(EngineState::Slot::Walk, QStringLiteral("010301040001"), &owner);
        rig.clock.now += 2ms;
        rig.Receive(rig.Framed(ParamReply3)); // this reply's own copy, inside the gap
        ASSERT_TRUE(rig.clock.asked.has_value());
        EXPECT_EQ(*rig.clock.asked, rig.clock.now + std::chrono::microseconds(rig.state.interFrameGapUs));
        rig.WakeWhenAsked();
        ASSERT_EQ(rig.port.frames.size(), 2);
        rig.clock.now += rig.WireTime(rig.port.frames[1].size()) + 1ms;
        rig.Receive(rig.Framed(ParamReply4));
        ASSERT_EQ(owner.ended.size(), 2);
        EXPECT_EQ(owner.ended[1].reply, QByteArray::fromHex("0103020104"));
    }
}

// The port stamps every read, and a frame is judged by when it was read, not by when a busy
// engine thread came to it: one read before the request went out is never its reply, and
// one read while the request was still going out is early, however late it is handled.
TEST(Completion, FastPollingJudgesAFrameByWhenThePortReadIt)
{
    for (int dataBits : {7, 8}) {
        SCOPED_TRACE(dataBits);
        FastCompletionRig rig(dataBits);
        Owner owner;
        const auto writtenAt = rig.clock.now;
        rig.state.Queue(EngineState::Slot::Walk, ParamRead3, &owner);
        rig.Tick();
        ASSERT_EQ(rig.port.frames.size(), 1);
        const auto wireEnd = writtenAt + rig.WireTime(rig.port.frames[0].size());
        rig.port.receivedAt = writtenAt - 1ms;
        rig.clock.now = wireEnd + 2ms;
        rig.Receive(rig.Framed(QStringLiteral("0103020102"))); // the previous row's copy, read in the gap
        EXPECT_TRUE(owner.ended.isEmpty()) << "a copy read before the request was taken for its reply";
        EXPECT_TRUE(rig.LastLine().contains(QString::fromLatin1(ModbusEngine::StaleReplySuffix)));
        rig.clock.now += 1ms;
        rig.port.receivedAt = rig.clock.now;
        rig.Receive(rig.Framed(ParamReply3));
        ASSERT_EQ(owner.ended.size(), 1);
        EXPECT_EQ(owner.ended[0].reply, QByteArray::fromHex("0103020103"));

        rig.state.Queue(EngineState::Slot::Walk, QStringLiteral("010301040001"), &owner);
        rig.WakeWhenAsked();
        ASSERT_EQ(rig.port.frames.size(), 2);
        rig.port.receivedAt = rig.clock.now + 1ms;
        rig.clock.now += rig.WireTime(rig.port.frames[1].size()) + 3ms;
        rig.Receive(rig.Framed(ParamReply3) + rig.Framed(ParamReply4)); // one read: a copy, then the reply
        ASSERT_EQ(owner.ended.size(), 2);
        EXPECT_EQ(owner.ended[1].reply, QByteArray::fromHex("0103020104"));
    }
}

// Fast polling's quiet wait after silence: a reply 250 ms late (the window closes at about
// 100 ms, the wait lasts 200 ms more) is dropped and makes the request late by 250 ms.
TEST(Completion, FastPollingLateReplyIsMeasuredAndHoldsTheLine)
{
    FastCompletionRig rig(8);
    Owner owner;
    rig.state.Queue(EngineState::Slot::Walk, ParamRead3, &owner);
    rig.Tick();
    const auto wireEnd = rig.clock.now + rig.WireTime(rig.port.frames[0].size());
    for (int tick = 0; tick < 3; ++tick) {
        rig.clock.now += 80ms;
        rig.Tick();
    }
    ASSERT_FALSE(rig.state.awaitingReply);
    EXPECT_EQ(rig.state.timeoutCount, 1);
    rig.state.Queue(EngineState::Slot::Control, ParamWrite3);
    rig.clock.now = wireEnd + 250ms;
    rig.Receive(RtuFrame(ParamReply3));
    EXPECT_TRUE(rig.routed.isEmpty());
    rig.clock.now += 199ms;
    rig.engine.Wake();
    rig.Tick();
    EXPECT_TRUE(owner.ended.isEmpty());
    EXPECT_EQ(rig.port.frames.size(), 1);
    rig.WakeWhenAsked();
    ASSERT_EQ(owner.ended.size(), 1);
    EXPECT_EQ(owner.ended[0].outcome, Outcome::LateReply);
    EXPECT_EQ(owner.ended[0].lateByMs, 250);
    EXPECT_EQ(rig.port.frames.size(), 2);
}

// A frame that began too soon and is the only answer by the end of the window is taken: a
// slave on a pseudo-terminal answers at once. By the tick rule the same holds for the
// window's text, and a frame that follows it there is the reply.
TEST(Completion, FrameThatBeganTooSoonIsTakenWhenNothingElseAnswers)
{
    for (bool fast : {true, false}) {
        SCOPED_TRACE(fast);
        FastCompletionRig rig(7);
        rig.state.fastPolling = fast;
        Owner owner;
        rig.state.Queue(EngineState::Slot::Walk, ParamRead3, &owner);
        rig.Tick();
        rig.clock.now += 1ms;
        rig.Receive(AsciiFrame(ParamReply3));
        EXPECT_TRUE(owner.ended.isEmpty());
        rig.TickUntilExamined();
        ASSERT_EQ(owner.ended.size(), 1);
        EXPECT_EQ(owner.ended[0].outcome, Outcome::GoodReply);
        EXPECT_EQ(owner.ended[0].reply, QByteArray::fromHex("0103020103"));
    }
    CompletionRig plain;
    FakeWakeup clock{std::chrono::seconds(5)};
    plain.engine.UseWakeup(&clock);
    Owner owner;
    plain.state.Queue(EngineState::Slot::Walk, ParamRead3, &owner);
    plain.Tick();
    plain.Receive(AsciiFrame(QStringLiteral("0103020102")));
    clock.now += 30ms;
    plain.Receive(AsciiFrame(ParamReply3));
    plain.TickUntilExamined();
    ASSERT_EQ(owner.ended.size(), 1);
    EXPECT_EQ(owner.ended[0].outcome, Outcome::GoodReply);
    EXPECT_EQ(owner.ended[0].reply, QByteArray::fromHex("0103020103"));
    EXPECT_TRUE(plain.LastLine().contains(QString::fromLatin1(ModbusEngine::StaleReplySuffix)));
}
