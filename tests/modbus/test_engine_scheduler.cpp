/*
 * Checks the tick-driven scheduler of the Modbus engine through EngineRig. Each Tick() advances
 * the engine one timer step: the frames it writes collect in rig.port.frames, and the outcome
 * shows in rig.state, the log and rig.messages. The cases cover when a reply window is examined
 * and when the line is free again, and the fixed order in which queued slots are served. They also
 * cover broadcast, a control request replaced before it is sent, data arriving while idle, the
 * sequence and period-scan hooks, and requests refused or failing before the wire. Each test
 * builds its own rig: 7 data bits give ASCII framing and 8 give RTU.
 */
#include "modbus/test_engine_fakes.h"

#include <gtest/gtest.h>

using FrameCodec::AsciiFrame;
using FrameCodec::RtuFrame;

namespace {
// Request bodies without framing; SentBodies gives the same text back from the wire for
// comparison.
const QString StatusRead1 = QStringLiteral("010310000006");
const QString FwdJog1 = QStringLiteral("010620000004");
const QString JogRelease1 = QStringLiteral("010620000006");

// The bodies that went on the wire, in order (ASCII frames only).
QStringList SentBodies(const FakePort &port)
{
    QStringList bodies;
    // Strips the leading ':' and the last four characters, which are the two LRC digits and CR LF:
    // ":010310000006E6\r\n" has 17 bytes, and mid(1, 12) leaves "010310000006".
    for (const QByteArray &frame : port.frames)
        bodies << QString::fromLatin1(frame.mid(1, frame.size() - 5));
    return bodies;
}
} // namespace

// One reply-window case: the tick period and reply time-out in milliseconds, and the tick
// TickUntilExamined must return, counted from the send at tick 0.
struct WindowCase
{
    int tickMs;
    int replyTimeoutMs;
    int examinedAtTick;
};

// Empty fixture; each WindowCase value runs the parameterised test below once.
class ReplyWindowTiming : public ::testing::TestWithParam<WindowCase>
{
};

// A request sent at tick 0 is examined at tick floor(timeout / tick) + 2, with or without a
// reply already collected. After a reply the next request leaves at the tick after; after
// a time-out only once the line has been quiet for two time-outs.
TEST_P(ReplyWindowTiming, WindowIsExaminedAtTheTickTheRuleGives)
{
    const WindowCase c = GetParam();
    // Each case runs twice, once timed out and once answered, because both outcomes must be
    // examined at the same tick.
    for (bool replyArrives : {false, true}) {
        EngineRig rig(7, c.tickMs, c.replyTimeoutMs);
        rig.QueueControl(StatusRead1);
        rig.Tick();
        // Confirms the request left at tick 0, the reference for the tick counts that follow.
        ASSERT_EQ(rig.port.frames.size(), 1);
        if (replyArrives)
            rig.Receive(AsciiFrame(QStringLiteral("0103021388")));
        EXPECT_EQ(rig.TickUntilExamined(), c.examinedAtTick) << "reply arrives: " << replyArrives;
        // Only the unanswered window counts as a time-out.
        EXPECT_EQ(rig.state.timeoutCount, replyArrives ? 0 : 1);

        rig.QueueControl(FwdJog1);
        // Ticks until the next request may leave: 1 after a reply, otherwise two time-outs rounded
        // up to whole ticks and at least 1. With 80 ms ticks and a 100 ms time-out, (200 + 79) /
        // 80 = 3; with no time-out, max(1, 0) = 1.
        const int quietTicks = replyArrives ? 1 : std::max(1, (2 * c.replyTimeoutMs + c.tickMs - 1) / c.tickMs);
        // All ticks but the last of the wait; the frame count must not move during them.
        rig.Tick(quietTicks - 1);
        EXPECT_EQ(rig.port.frames.size(), 1) << "the line is held quiet after a time-out";
        rig.Tick();
        EXPECT_EQ(rig.port.frames.size(), 2) << "the line is free at tick " << quietTicks << " after the window";
    }
}

// Every examinedAtTick follows floor(timeout / tick) + 2: 100 / 80 gives 1 + 2 = 3, 100 / 20 gives
// 5 + 2 = 7, 300 / 150 gives 4, and a zero time-out gives 2.
INSTANTIATE_TEST_SUITE_P(BaudAndTimeout, ReplyWindowTiming,
                         ::testing::Values(WindowCase{80, 100, 3},   // 9600 baud, the common case
                                           WindowCase{600, 1000, 3}, // 1200 baud
                                           WindowCase{20, 100, 7},   // 38400 baud and above
                                           WindowCase{40, 40, 3},    // time-out a multiple of the tick
                                           WindowCase{150, 300, 4},  // 4800 baud
                                           WindowCase{20, 0, 2}));   // no time-out at all

TEST(Scheduler, FreeTicksServeOneSlotEachInFixedOrder)
{
    // With a zero time-out, every window is examined at tick 2 by the rule above, which the loop
    // asserts for each request.
    EngineRig rig(7, 20, 0);
    EngineState &s = rig.state;
    // cloneQueued is a count, not a flag: 1 queues the request, and serving it brings the count
    // back to 0.
    s.cloneRequest = QStringLiteral("010A0F00");
    s.cloneQueued = 1;
    s.paramWriteRequest = QStringLiteral("010601030064");
    s.paramWriteQueued = true;
    s.paramReadRequest = QStringLiteral("010301030001");
    s.paramReadQueued = true;
    s.userCommandRequest = QStringLiteral("050310000001");
    s.userCommandQueued = true;
    rig.QueueControl(QStringLiteral("010620000001"));

    // The slots are served one per free tick in this fixed order, whatever order they were queued
    // in: control, user command, parameter read, parameter write, clone.
    QStringList expected{"010620000001", "050310000001", "010301030001", "010601030064", "010A0F00"};
    for (int i = 0; i < expected.size(); ++i) {
        rig.Tick();
        EXPECT_TRUE(s.awaitingReply);
        ASSERT_EQ(rig.TickUntilExamined(), 2);
    }
    EXPECT_EQ(SentBodies(rig.port), expected);
    // Every boolean slot is cleared once its request is sent.
    EXPECT_FALSE(s.controlQueued || s.userCommandQueued || s.paramReadQueued || s.paramWriteQueued);
    EXPECT_EQ(s.cloneQueued, 0);

    // The download flag comes last of the slots and is served only at the value 1.
    s.cloneQueued2 = 2;
    // With cloneQueued2 at 2 the free tick sends nothing, and the count stays at the five frames
    // above.
    rig.Tick();
    EXPECT_EQ(rig.port.frames.size(), 5);
    s.cloneQueued2 = 1;
    // At 1 the flag is served and set back to 0.
    rig.Tick();
    EXPECT_EQ(rig.port.frames.size(), 6);
    EXPECT_EQ(s.cloneQueued2, 0);
}

TEST(Scheduler, UserCommandIsMarkedPendingOnlyWhileItIsOnTheLine)
{
    EngineRig rig(7, 20, 0);
    rig.state.userCommandRequest = StatusRead1;
    rig.state.userCommandQueued = true;
    // The mark is set when the user command goes out and cleared when its window ends.
    rig.Tick();
    EXPECT_TRUE(rig.state.singleCommandPending);
    rig.TickUntilExamined();
    EXPECT_FALSE(rig.state.singleCommandPending) << "a time-out ends the user command";

    // Sent to broadcast nothing is awaited; the next request must not inherit the mark.
    rig.context.machineId = QStringLiteral("0");
    rig.state.userCommandQueued = true;
    rig.Tick();
    EXPECT_TRUE(rig.state.singleCommandPending);
    // Back at a unit address, the next request clears the mark as it goes out, so the reply below
    // is routed as a status read and not as the user command.
    rig.context.machineId = QStringLiteral("1");
    rig.QueueControl(StatusRead1);
    rig.Tick();
    EXPECT_FALSE(rig.state.singleCommandPending);
    rig.Receive(AsciiFrame(QStringLiteral("0103021388")));
    rig.TickUntilExamined();
    EXPECT_EQ(rig.routed, QList<ReplyRoute>{ReplyRoute::StatusRead});
}

TEST(Scheduler, BroadcastOpensNoWindowAndParameterReadWaitsForAnAddress)
{
    EngineRig rig(7, 80, 100);
    rig.context.machineId = QStringLiteral("00"); // every text whose value is 0 is the broadcast
    EngineState &s = rig.state;
    s.paramReadRequest = QStringLiteral("000301030001");
    s.paramReadQueued = true;
    rig.QueueControl(QStringLiteral("000620000001"));
    s.paramWriteRequest = QStringLiteral("000601030064");
    s.paramWriteQueued = true;
    s.cloneRequest = QStringLiteral("000A0F00");
    s.cloneQueued = 1;

    // None of these ticks waits on a window, so each is free and serves one slot; five ticks are
    // more than the three requests that can go.
    for (int tick = 0; tick < 5; ++tick) {
        rig.Tick();
        EXPECT_FALSE(s.awaitingReply) << "no reply is awaited from broadcast";
    }
    // The requests go out in slot order with the parameter read skipped: a read is not sent to
    // broadcast, so it stays queued.
    EXPECT_EQ(SentBodies(rig.port), (QStringList{"000620000001", "000601030064", "000A0F00"}));
    EXPECT_TRUE(s.paramReadQueued);

    // The body goes out unchanged with its own 00 address, yet a window opens: whether a reply is
    // awaited follows context.machineId, not the body.
    rig.context.machineId = QStringLiteral("3");
    rig.Tick();
    EXPECT_EQ(SentBodies(rig.port).last(), QStringLiteral("000301030001"));
    EXPECT_TRUE(s.awaitingReply);
}

TEST(Scheduler, JogPressOverwrittenByItsReleaseBeforeAFreeTickSendsOnlyTheRelease)
{
    EngineRig rig(7, 80, 100);
    rig.QueueControl(StatusRead1);
    rig.Tick(); // the line is busy for the next two ticks
    // Queued while the window of StatusRead1 is open, so it waits in the control slot.
    rig.QueueControl(FwdJog1);
    rig.Tick();
    // The control slot holds one request, so this one replaces FwdJog1 before FwdJog1 could be
    // sent.
    rig.QueueControl(JogRelease1);
    rig.TickUntilExamined();
    // After the time-out the line stays quiet for two time-outs before the queued release goes.
    rig.TickThroughQuietWait();
    EXPECT_EQ(SentBodies(rig.port), (QStringList{StatusRead1, JogRelease1}));
}

// What arrives while no request is on the line answers none: it is dropped at the next tick
// and shown as late, and the next request waits for a tick of quiet.
TEST(Scheduler, DataArrivingWhileIdleIsDroppedAndHoldsTheNextRequestForATick)
{
    EngineRig rig(7, 80, 100);
    // A broadcast user command opens no window, so the data delivered below answers nothing.
    rig.context.machineId = QStringLiteral("0");
    rig.state.userCommandRequest = QStringLiteral("050310000001");
    rig.state.userCommandQueued = true;
    rig.Tick();
    EXPECT_FALSE(rig.state.awaitingReply);
    rig.Receive(AsciiFrame(QStringLiteral("0503020007")));
    rig.QueueControl(FwdJog1);
    // This tick drops the data and keeps the line quiet, so FwdJog1 waits.
    rig.Tick();
    EXPECT_EQ(rig.port.frames.size(), 1) << "nothing is sent at the tick that drops the data";
    // The dropped bytes are logged after the late-reply marker, with CR and LF written as
    // /x0D/x0A.
    EXPECT_TRUE(rig.LastLine().endsWith(QStringLiteral("  ----- Late reply dropped >   :0503020007EF/x0D/x0A")));
    // The drop counts as neither an error nor a reply: no red line, no error count and no route.
    EXPECT_FALSE(rig.LastLineRed());
    EXPECT_EQ(rig.state.errorCount, 0);
    EXPECT_TRUE(rig.routed.isEmpty());
    rig.Tick();
    // The following tick is free and FwdJog1 goes out.
    EXPECT_EQ(rig.port.frames.size(), 2);
}

TEST(Scheduler, SequenceOnItsPageTakesTheTickAndHoldsTheSlots)
{
    EngineRig rig(7, 80, 100);
    int steps = 0, stops = 0;
    // The hooks only count their calls here.
    rig.engine.hooks.SequenceStep = [&] { ++steps; };
    rig.engine.hooks.UdefStopClick = [&] { ++stops; };
    rig.state.sequenceRunning = true;
    rig.context.page = EngineContext::UserDefinePage;
    rig.QueueControl(FwdJog1);

    // While the sequence runs on UserDefinePage, each tick calls SequenceStep and adds one to
    // intervalTicks, and the queued FwdJog1 is not sent.
    rig.Tick(2);
    EXPECT_EQ(steps, 2);
    EXPECT_EQ(rig.state.intervalTicks, 2);
    // Once the sequence is stopping, the tick calls UdefStopClick instead.
    rig.state.sequenceStopping = true;
    rig.Tick();
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(rig.port.frames.isEmpty());

    rig.context.page = 0; // leaving the page lets the slots be served again
    rig.Tick();
    EXPECT_EQ(rig.port.frames.size(), 1);
}

TEST(Scheduler, PeriodScanStepsAfterItsPeriodAndNeverToBroadcast)
{
    // With a zero time-out, the window of the request sent by the series step is examined at tick
    // 2.
    EngineRig rig(7, 80, 0);
    int seriesSteps = 0, arbitrarySteps = 0;
    rig.engine.hooks.SeriesScanStep = [&] {
        ++seriesSteps;
        // The step sends a request, so the line is busy after it.
        rig.engine.SendRequest(StatusRead1);
    };
    rig.engine.hooks.ArbitraryScanStep = [&] { ++arbitrarySteps; };
    rig.state.periodScanRunning = true;
    rig.state.scanPeriodMs = 240; // three ticks

    // 240 ms over 80 ms ticks is three ticks: two ticks bring no step, and the third does and
    // resets intervalTicks to 0.
    rig.Tick(2);
    EXPECT_EQ(seriesSteps, 0);
    rig.Tick();
    EXPECT_EQ(seriesSteps, 1);
    EXPECT_EQ(rig.state.intervalTicks, 0);
    EXPECT_EQ(arbitrarySteps, 0);

    // Waits out the window the step opened.
    rig.TickUntilExamined();
    rig.context.machineId = QStringLiteral("0");
    // Five broadcast ticks, more than the three-tick period, bring no step.
    rig.Tick(5);
    EXPECT_EQ(seriesSteps, 1);
    rig.context.machineId = QStringLiteral("1");
    // With the arbitrary type chosen, the next tick calls ArbitraryScanStep and not
    // SeriesScanStep.
    rig.context.seriesType = false;
    rig.context.arbitraryType = true;
    rig.Tick();
    EXPECT_EQ(arbitrarySteps, 1);
}

TEST(Scheduler, RtuRequestTooLongForTheTransmitBufferIsRefusedWithAMessage)
{
    EngineRig rig(8, 80, 100);
    // "01" plus 598 zeros is 300 bytes; with the two CRC bytes that makes 302, one over the 301
    // the message names.
    rig.QueueControl(QStringLiteral("01") + QString(2 * 299, u'0')); // 300 bytes + CRC
    rig.Tick();
    // Refused before anything is done: nothing goes on the wire, and there is no window, count or
    // log line. The slot is cleared, so the request is not tried again at each tick.
    EXPECT_TRUE(rig.port.frames.isEmpty());
    EXPECT_FALSE(rig.state.awaitingReply);
    EXPECT_FALSE(rig.state.controlQueued);
    EXPECT_EQ(rig.state.totalCount, 0);
    EXPECT_EQ(rig.log.LineCount(), 0);
    ASSERT_EQ(rig.messages.size(), 1);
    EXPECT_TRUE(rig.messages.first().contains(QStringLiteral("302 bytes")));
    EXPECT_TRUE(rig.messages.first().contains(QStringLiteral("301")));

    // 299 bytes plus the CRC is 301, exactly the limit, so the frame is sent whole.
    rig.QueueControl(QStringLiteral("01") + QString(2 * 298, u'0')); // 299 + 2 fills the buffer
    rig.Tick();
    ASSERT_EQ(rig.port.frames.size(), 1);
    EXPECT_EQ(rig.port.frames.first().size(), 301);
    EXPECT_EQ(rig.state.totalCount, 1);
}

TEST(Scheduler, SendLinesAndWireFramesInBothModes)
{
    EngineRig ascii(7);
    ascii.engine.SendRequest(StatusRead1);
    // ASCII framing: ':', the body, two LRC digits, then CR LF.
    EXPECT_EQ(ascii.port.frames.first(), QByteArray(":010310000006E6\r\n"));
    // The log line carries the rig's clock time, the Send marker and the wire frame with CR LF
    // spelled out.
    EXPECT_EQ(ascii.LastLine(), QStringLiteral("[2026-12-08 05:04:08:007] Send  >   :010310000006E6/x0D/x0A"));
    EXPECT_EQ(ascii.port.frames.first().chopped(2), QByteArray(":010310000006E6"));
    // Status panel 1 shows the total request count, now 1.
    EXPECT_EQ(ascii.view.panels.value(1), QStringLiteral("   Total Record   1"));

    EngineRig rtu(8);
    rtu.engine.SendRequest(StatusRead1);
    // RTU framing sends the body as bytes followed by two CRC bytes.
    EXPECT_EQ(rtu.port.frames.first(), QByteArray::fromHex("010310000006C108"));
    // In RTU mode the log shows the frame as hex.
    EXPECT_EQ(rtu.LastLine(), QStringLiteral("[2026-12-08 05:04:08:007] Send  >   010310000006C108"));
}

// An odd digit would be dropped in front of the CRC, or shift the pairs under the LRC: the
// wire would carry another, valid request ("0106200000011" would start drive 1 forward).
TEST(Scheduler, OddNumberOfHexDigitsIsRefusedInBothFramings)
{
    for (int dataBits : {7, 8}) {
        SCOPED_TRACE(dataBits);
        EngineRig rig(dataBits);
        // 13 digits, one short of a whole number of bytes.
        rig.state.userCommandRequest = QStringLiteral("0106200000011");
        rig.state.userCommandQueued = true;
        rig.Tick();
        // Refused before sending in both framings: no frame, window, mark, count or log line, only
        // the message.
        EXPECT_TRUE(rig.port.frames.isEmpty());
        EXPECT_FALSE(rig.state.awaitingReply);
        EXPECT_FALSE(rig.state.singleCommandPending);
        EXPECT_EQ(rig.state.totalCount, 0);
        EXPECT_EQ(rig.log.LineCount(), 0);
        ASSERT_EQ(rig.messages.size(), 1);
        EXPECT_EQ(rig.messages.first(), QStringLiteral("The request 0106200000011 was not sent: it has 13 hex digits, an "
                                                       "odd number, and every byte takes two."));
        // A sequence step is refused too when it goes out as bytes or under the checksum.
        rig.state.sequenceReplyPending = true;
        // A sequence step goes out as bytes in RTU mode, and under a checksum when addChecksum is
        // set; both need whole bytes, so SendRequest returns false.
        rig.context.page = EngineContext::UserDefinePage;
        rig.context.addChecksum = dataBits == 7;
        EXPECT_FALSE(rig.engine.SendRequest(QStringLiteral("01031")));
        EXPECT_TRUE(rig.port.frames.isEmpty());
    }
    // An ASCII step without checksum goes out as typed, whole frame text included.
    EngineRig ascii(7);
    ascii.state.sequenceReplyPending = true;
    ascii.context.page = EngineContext::UserDefinePage;
    // ASCII with no checksum adds nothing, not even CR LF; the frame is the typed text, so its
    // length is not checked.
    EXPECT_TRUE(ascii.engine.SendRequest(QStringLiteral(":010620000001D8")));
    EXPECT_EQ(ascii.port.frames.last(), QByteArray(":010620000001D8"));
}

TEST(Scheduler, SequenceStepWithoutChecksumGoesOutAsTyped)
{
    const QString typed = QStringLiteral("0103100000");
    EngineRig ascii(7);
    ascii.state.sequenceReplyPending = true;
    ascii.context.page = EngineContext::UserDefinePage;
    // On UserDefinePage with no checksum, the text is sent and logged exactly as typed.
    ascii.engine.SendRequest(typed);
    EXPECT_EQ(ascii.port.frames.last(), typed.toLatin1());
    EXPECT_TRUE(ascii.LastLine().endsWith(QStringLiteral(">   0103100000")));
    ascii.context.addChecksum = true;
    ascii.engine.SendRequest(typed);
    EXPECT_EQ(ascii.port.frames.last(), AsciiFrame(typed));
    ascii.context.addChecksum = false;
    // Off that page an ASCII request is framed whatever addChecksum says.
    ascii.context.page = 0; // in ASCII mode only on its own page
    ascii.engine.SendRequest(typed);
    EXPECT_EQ(ascii.port.frames.last(), AsciiFrame(typed));

    EngineRig rtu(8);
    rtu.state.sequenceReplyPending = true; // in RTU mode on any page
    // RTU without a checksum converts the hex to bytes and adds no CRC.
    rtu.engine.SendRequest(typed);
    EXPECT_EQ(rtu.port.frames.last(), QByteArray::fromHex(typed.toLatin1()));
    rtu.context.addChecksum = true;
    rtu.engine.SendRequest(typed);
    EXPECT_EQ(rtu.port.frames.last(), RtuFrame(typed));
}

TEST(Scheduler, TextThatDoesNotConvertStopsTheSendAndIsNotRetried)
{
    EngineRig rtu(8);
    rtu.QueueControl(QStringLiteral("01G620000001"));
    // 'G' is not a hex digit, so building the RTU frame throws out of Tick.
    EXPECT_THROW(rtu.Tick(), FrameCodec::HexConversionError);
    EXPECT_TRUE(rtu.port.frames.isEmpty());
    EXPECT_EQ(rtu.log.LineCount(), 0);
    EXPECT_EQ(rtu.state.totalCount, 0);
    // The request is recorded and its window opened before the conversion fails, so it ends as an
    // ordinary time-out.
    EXPECT_EQ(rtu.state.lastRequest, QStringLiteral("01G620000001"));
    EXPECT_TRUE(rtu.state.awaitingReply) << "the failed request ends as a time-out";
    EXPECT_FALSE(rtu.state.controlQueued) << "reported once, not at every tick";

    EngineRig ascii(7);
    // An address that is not hex fails earlier, in the address check, before the request is
    // recorded or a window opens.
    ascii.context.machineId = QStringLiteral("1x");
    ascii.QueueControl(FwdJog1);
    EXPECT_THROW(ascii.Tick(), SlaveAddressError);
    EXPECT_TRUE(ascii.port.frames.isEmpty());
    EXPECT_FALSE(ascii.state.awaitingReply);
    EXPECT_TRUE(ascii.state.lastRequest.isEmpty());
}

