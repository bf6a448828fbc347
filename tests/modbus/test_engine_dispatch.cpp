/*
 * Tests for how the Modbus engine examines a reply window and routes it, for both RTU (8 data
 * bits) and ASCII (7 data bits). Each test builds an EngineRig, sends one request, and feeds reply
 * bytes in chunks between timer ticks. It then checks the reply route recorded in `routed`, the
 * error and time-out counters, the status panels, the lamps and the last log line. Bad replies
 * count one error, turn the Com lamp red, mark the log line red and route nothing. Time-outs and
 * late replies take a separate path through the quiet wait that follows a failed request.
 */
#include "modbus/test_engine_fakes.h"

#include <gtest/gtest.h>

using FrameCodec::AsciiFrame;
using FrameCodec::RtuFrame;

namespace {
// A read request for slave 01, function 03; the tests that expect a bad reply change only the
// slave or the function to make their case.
const QString StatusRead1 = QStringLiteral("010310000006");
// The matching reply: slave, function, byte count 0x0C, then twelve data bytes, which gives
// fifteen bytes before the checksum.
const QString StatusReply1 = QStringLiteral("01030C138800FA024E0400021C1901");

// Sends one request and lets the given data arrive in the given chunks during its window.
void Exchange(EngineRig &rig, const QString &request, const QList<QByteArray> &chunks)
{
    // The first tick sends the queued request. Each chunk is followed by a tick, so a reply split
    // over several chunks spans several ticks of the same window.
    rig.QueueControl(request);
    rig.Tick();
    for (const QByteArray &chunk : chunks) {
        rig.Receive(chunk);
        rig.Tick();
    }
    // Ticking on until the window is examined lets one helper cover routed replies, bad replies
    // and time-outs alike.
    rig.TickUntilExamined();
}

// FakeLamps reports White for any lamp never set, so these checks pass whether a lamp was left
// alone or set back to White.
void ExpectBadReplyLamps(const FakeLamps &lamps)
{
    EXPECT_EQ(lamps.LampColourOf(Lamp::Com), LampColour::Red);
    for (Lamp lamp : {Lamp::Run, Lamp::Stop, Lamp::Fwd, Lamp::Rev, Lamp::Jog, Lamp::Fault})
        EXPECT_EQ(lamps.LampColourOf(lamp), LampColour::White);
}

// A bad reply is shown in status panel 2, and its raw text follows the "R >" marker in the log.
// The transaction must also end with nothing routed.
void ExpectBadReply(const EngineRig &rig, const QString &logSuffix)
{
    EXPECT_EQ(rig.state.errorCount, 1);
    EXPECT_EQ(rig.view.panels.value(2), QStringLiteral("   Error Record   1"));
    EXPECT_EQ(rig.view.inputboxHint, QStringLiteral("Hint: Error!   Please check!"));
    EXPECT_TRUE(rig.LastLine().endsWith(QStringLiteral("  ----- R >   ") + logSuffix)) << rig.LastLine().toStdString();
    EXPECT_TRUE(rig.LastLineRed());
    EXPECT_FALSE(rig.state.awaitingReply);
    EXPECT_TRUE(rig.routed.isEmpty());
    ExpectBadReplyLamps(rig.lamps);
}
} // namespace

// The first two flags take precedence over the function code and the request text. For 03 and 06,
// the register group in characters 4–5 of the request picks the route.
TEST(ReplyRouteDecision, FirstMatchingRowWins)
{
    // With the first flag set, the reply is only logged, even though the second flag would
    // otherwise give Sequence.
    EXPECT_EQ(DecideReplyRoute(true, true, 0x03, "010310000006"), ReplyRoute::LogOnly);
    EXPECT_EQ(DecideReplyRoute(false, true, 0x03, "010310000006"), ReplyRoute::Sequence);
    EXPECT_EQ(DecideReplyRoute(false, false, 0x03, "010301030001"), ReplyRoute::ParameterRead);
    EXPECT_EQ(DecideReplyRoute(false, false, 0x03, "010310000006"), ReplyRoute::StatusRead);
    EXPECT_EQ(DecideReplyRoute(false, false, 0x03, "010320000001"), ReplyRoute::LogOnly);
    EXPECT_EQ(DecideReplyRoute(false, false, 0x06, "010601030064"), ReplyRoute::ParameterWrite);
    EXPECT_EQ(DecideReplyRoute(false, false, 0x06, "010620000001"), ReplyRoute::ControlWrite);
    EXPECT_EQ(DecideReplyRoute(false, false, 0x06, "010610000001"), ReplyRoute::LogOnly);
    // Clone routes are chosen by function code alone, so the request text does not matter for
    // them.
    EXPECT_EQ(DecideReplyRoute(false, false, 0x0A, "010A0F00"), ReplyRoute::Clone0A);
    EXPECT_EQ(DecideReplyRoute(false, false, 0x52, "0152"), ReplyRoute::Clone52);
    EXPECT_EQ(DecideReplyRoute(false, false, 0x54, ""), ReplyRoute::Clone54);
    EXPECT_EQ(DecideReplyRoute(false, false, 0x62, ""), ReplyRoute::Clone62);
    EXPECT_EQ(DecideReplyRoute(false, false, 0x64, ""), ReplyRoute::Clone64);
    // 0xC4 shares the Clone64 route with 0x64.
    EXPECT_EQ(DecideReplyRoute(false, false, 0xC4, ""), ReplyRoute::Clone64);
    EXPECT_EQ(DecideReplyRoute(false, false, 0x72, ""), ReplyRoute::LogOnly);
    // "0103" has no characters after the function code, so there is no group to match and the
    // reply falls through to LogOnly.
    EXPECT_EQ(DecideReplyRoute(false, false, 0x03, "0103"), ReplyRoute::LogOnly) << "no register group";
}

TEST(Dispatch, ReplyInChunksIsHandledLikeOneBlockInBothModes)
{
    // Both modes are run so that reassembly of split replies is checked for RTU and ASCII framing.
    for (int dataBits : {7, 8}) {
        EngineRig whole(dataBits), chunked(dataBits);
        const QByteArray reply = whole.Framed(StatusReply1);
        Exchange(whole, StatusRead1, {reply});
        // The split points 3 and 12 cut the frame inside the header and inside the data.
        Exchange(chunked, StatusRead1, {reply.left(3), reply.mid(3, 9), reply.mid(12)});
        for (EngineRig *rig : {&whole, &chunked}) {
            EXPECT_EQ(rig->routed, QList<ReplyRoute>{ReplyRoute::StatusRead});
            EXPECT_EQ(rig->state.errorCount, 0);
            // Index 2 holds the byte count 0x0C. Index 14 is the last of the 3 + 12 data-carrying
            // bytes.
            EXPECT_EQ(rig->state.replyBytes[2], 0x0C);
            EXPECT_EQ(rig->state.replyBytes[14], 0x01);
            EXPECT_EQ(rig->lamps.LampColourOf(Lamp::Com), LampColour::White);
            EXPECT_FALSE(rig->LastLineRed());
            EXPECT_EQ(rig->state.rxByteCount, 0);
        }
        EXPECT_EQ(whole.LastLine(), chunked.LastLine());
    }
    EngineRig ascii(7), rtu(8);
    Exchange(ascii, StatusRead1, {ascii.Framed(StatusReply1)});
    Exchange(rtu, StatusRead1, {rtu.Framed(StatusReply1)});
    // The ASCII log keeps the whole frame, with its LRC CF and its CR LF shown as "/x0D/x0A".
    EXPECT_TRUE(ascii.LastLine().endsWith(QStringLiteral(":01030C138800FA024E0400021C1901CF/x0D/x0A")));
    // The RTU log shows the body in hex, followed by the CRC that FrameCodec computes for the same
    // bytes.
    EXPECT_TRUE(rtu.LastLine().endsWith(QStringLiteral("  ----- R >   01030C138800FA024E0400021C1901")
                                        + FrameCodec::Crc16OfBytes(QByteArray::fromHex(StatusReply1.toLatin1()))));
}

TEST(Dispatch, ReplyFromAnotherSlaveOrFunctionIsBad)
{
    EngineRig wrongSlave(8);
    // A frame with a valid CRC from slave 02 is still bad, because it does not answer a request to
    // slave 01.
    Exchange(wrongSlave, StatusRead1, {RtuFrame(QStringLiteral("02030C138800FA024E0400021C1901"))});
    ExpectBadReply(wrongSlave, QStringLiteral("02030C138800FA024E0400021C1901C8FB"));

    EngineRig wrongFunction(7);
    // Function 06 in a reply to a 03 request counts as an error even though its framing is valid.
    Exchange(wrongFunction, StatusRead1, {AsciiFrame(QStringLiteral("010610000006"))});
    EXPECT_EQ(wrongFunction.state.errorCount, 1);
}

// Exception replies stay bad replies; the log line spells out the exception code.
TEST(Dispatch, ExceptionReplyIsBadAndItsMeaningIsLogged)
{
    EngineRig rtu(8);
    // 0x83 is function 03 with the exception bit set. The log names exception code 02 after the
    // raw frame.
    Exchange(rtu, QStringLiteral("010301990001"), {RtuFrame(QStringLiteral("018302"))});
    ExpectBadReply(rtu, QStringLiteral("018302C0F1  exception 02: illegal data address"));

    EngineRig ascii(7);
    Exchange(ascii, QStringLiteral("010620000001"), {AsciiFrame(QStringLiteral("018604"))});
    ExpectBadReply(ascii, QStringLiteral(":01860475/x0D/x0A  exception 04: slave device failure"));

    // A corrupted exception reply is not interpreted.
    EngineRig corrupt(8);
    // Only the last CRC byte differs from the valid C0F1, so the exception code is not spelled out
    // in the log.
    Exchange(corrupt, QStringLiteral("010301990001"), {QByteArray::fromHex("018302C0F2")});
    ExpectBadReply(corrupt, QStringLiteral("018302C0F2"));
}

TEST(Dispatch, WrongChecksumIsBad)
{
    EngineRig lrc(7);
    // The same body ends in CF in the chunk test and passes there, so 44 fails on the LRC alone.
    Exchange(lrc, StatusRead1, {QByteArray(":01030C138800FA024E0400021C190144\r\n")});
    ExpectBadReply(lrc, QStringLiteral(":01030C138800FA024E0400021C190144/x0D/x0A"));

    EngineRig crc(8);
    QByteArray reply = RtuFrame(StatusReply1);
    // Flipping the lowest bit of the final CRC byte leaves the frame length and body unchanged.
    reply[reply.size() - 1] = char(reply.at(reply.size() - 1) ^ 0x01);
    Exchange(crc, StatusRead1, {reply});
    EXPECT_EQ(crc.state.errorCount, 1);
    EXPECT_TRUE(crc.LastLineRed());
}

TEST(Dispatch, AsciiReplyOfWrongShapeIsBadAndLoggedRaw)
{
    EngineRig lower(7);
    // The LRC is still right for the lower-case body, yet lower-case hex is refused, and the log
    // keeps the characters as received.
    Exchange(lower, StatusRead1, {AsciiFrame(StatusReply1.toLower())});
    ExpectBadReply(lower, QStringLiteral(":01030c138800fa024e0400021c1901CF/x0D/x0A"));

    // Each shape lacks something: the colon, the CR LF, a body, an even digit count, or everything
    // but a newline.
    for (const QByteArray &shape : {QByteArray("01030C1388\r\n"), QByteArray(":01030C1388"), QByteArray(":"),
                                    QByteArray(":\r\n"), QByteArray(":0\r\n"), QByteArray("\n")}) {
        EngineRig rig(7);
        Exchange(rig, StatusRead1, {shape});
        EXPECT_EQ(rig.state.errorCount, 1) << shape.toStdString();
        EXPECT_TRUE(rig.routed.isEmpty());
    }
}

TEST(Dispatch, TwoRepliesInOneWindowAreExaminedAsOneText)
{
    for (int dataBits : {7, 8}) {
        EngineRig rig(dataBits);
        const QByteArray reply = rig.Framed(StatusReply1);
        // Two valid replies in one window are joined into one text that matches neither frame, so
        // the result is a single error.
        Exchange(rig, StatusRead1, {reply, reply});
        EXPECT_EQ(rig.state.errorCount, 1) << dataBits;
        EXPECT_TRUE(rig.routed.isEmpty());
    }
}

// A reply that comes after its request timed out is dropped and shown as late, never
// routed: the quiet wait that follows a time-out catches it.
TEST(Dispatch, LateReplyIsDroppedAndNeverRouted)
{
    EngineRig rig(8);
    // With no chunks the window closes empty, which counts as a time-out rather than an error.
    Exchange(rig, QStringLiteral("010301030001"), {});
    EXPECT_EQ(rig.state.timeoutCount, 1);
    EXPECT_TRUE(rig.LastLine().endsWith(QStringLiteral("  -----> No response!   ")));
    EXPECT_EQ(rig.lamps.LampColourOf(Lamp::Stop), LampColour::Olive);
    EXPECT_EQ(rig.lamps.LampColourOf(Lamp::Com), LampColour::Red);
    EXPECT_EQ(rig.view.panels.value(3), QStringLiteral("   Timeout Record   1"));

    // This reply arrives only after the time-out; it is caught during the quiet wait.
    rig.Receive(RtuFrame(QStringLiteral("0103020064")));
    EXPECT_EQ(rig.TickUntilExamined(), 1);
    EXPECT_TRUE(rig.routed.isEmpty());
    EXPECT_EQ(rig.lamps.LampColourOf(Lamp::Com), LampColour::Red);
    // The late frame is appended to the "No response!" line instead of opening a line of its own.
    EXPECT_TRUE(rig.LastLine().contains(QStringLiteral("No response!     ----- Late reply dropped >   0103020064")));
    EXPECT_EQ(rig.state.errorCount, 0);
}

TEST(Dispatch, UserCommandReplyGoesToTheLogOnly)
{
    EngineRig rig(7);
    // The user command path is used, not the control path, so the reply is only logged.
    rig.state.userCommandRequest = StatusRead1;
    rig.state.userCommandQueued = true;
    rig.Tick();
    rig.Receive(AsciiFrame(StatusReply1));
    rig.TickUntilExamined();
    EXPECT_TRUE(rig.routed.isEmpty());
    EXPECT_FALSE(rig.state.singleCommandPending);
    EXPECT_FALSE(rig.LastLineRed());

    // After a time-out the mark is gone and the next reply is routed normally.
    rig.state.userCommandQueued = true;
    // No reply is fed this time, so this request times out and clears the single-command mark.
    rig.Tick();
    rig.TickUntilExamined();
    EXPECT_FALSE(rig.state.singleCommandPending);
    rig.TickThroughQuietWait();
    Exchange(rig, StatusRead1, {AsciiFrame(StatusReply1)});
    EXPECT_EQ(rig.routed, QList<ReplyRoute>{ReplyRoute::StatusRead});
}

TEST(Dispatch, StatusReplyReachesItsHandlerOnlyWithADriveSeries)
{
    EngineRig rig(8);
    // With no drive series, a good status reply is neither routed nor counted as an error.
    rig.context.driveSeries = false;
    Exchange(rig, StatusRead1, {RtuFrame(StatusReply1)});
    EXPECT_TRUE(rig.routed.isEmpty());
    EXPECT_EQ(rig.state.errorCount, 0);
    EXPECT_EQ(rig.lamps.LampColourOf(Lamp::Com), LampColour::White);
}

TEST(Dispatch, UnroutedFunctionCodeEndsTheTransaction)
{
    EngineRig rig(8);
    // Function 0x72 has no route in the decision table; the transaction still ends without a red
    // line.
    Exchange(rig, QStringLiteral("0172235000"), {RtuFrame(QStringLiteral("0172235000"))});
    EXPECT_TRUE(rig.routed.isEmpty());
    EXPECT_FALSE(rig.state.awaitingReply);
    EXPECT_FALSE(rig.LastLineRed());
}

TEST(Dispatch, RequestTypedInLowerCaseMatchesItsUpperCaseReply)
{
    EngineRig rig(8);
    // The slave id "0a" in the request must compare equal to "0A" in the reply.
    Exchange(rig, QStringLiteral("0a0310000001"), {RtuFrame(QStringLiteral("0A03021388"))});
    EXPECT_EQ(rig.state.errorCount, 0);
    EXPECT_EQ(rig.routed, QList<ReplyRoute>{ReplyRoute::StatusRead});
}

TEST(Dispatch, WindowCollectingMoreThanTheReplyBufferIsBadWithoutOverflow)
{
    // "0103" plus 794 hex digits gives 399 bytes, and the CRC brings the frame to 401, the most a
    // reply may hold.
    const QString full = QStringLiteral("0103") + QString(2 * 397, u'7'); // 399 bytes + CRC = 401
    EngineRig fits(8);
    Exchange(fits, StatusRead1, {RtuFrame(full)});
    EXPECT_EQ(fits.state.errorCount, 0);
    // Index 398 is the last data byte, just before the two CRC bytes.
    EXPECT_EQ(fits.state.replyBytes[398], 0x77);

    // One more data byte makes the RTU frame 402 bytes, one over the limit.
    const QString tooLong = full + QStringLiteral("77");
    EngineRig rtu(8);
    Exchange(rtu, StatusRead1, {RtuFrame(tooLong)});
    EXPECT_EQ(rtu.state.errorCount, 1);
    EXPECT_TRUE(rtu.LastLineRed());
    EXPECT_TRUE(rtu.LastLine().endsWith(QStringLiteral("(402 bytes received, more than the 401 a reply may hold)")));

    EngineRig ascii(7);
    // Two extra data bytes make the decoded ASCII frame larger than 401 bytes as well.
    Exchange(ascii, StatusRead1, {AsciiFrame(tooLong + QStringLiteral("77"))});
    EXPECT_EQ(ascii.state.errorCount, 1);
    EXPECT_TRUE(ascii.LastLine().contains(QStringLiteral("more than the 401")));
}

TEST(Dispatch, FloodedWindowKeepsOnlyWhatTheLongestReplyTakes)
{
    QByteArray junk;
    for (int i = 0; i < 30000; ++i)
        junk += char((i * 37) & 0xFF);
    EngineRig rtu(8);
    rtu.QueueControl(StatusRead1);
    rtu.Tick();
    // 300 chunks of 100 bytes arrive with no tick between them, so the cap on rxBuffer must apply
    // while receiving.
    for (qsizetype at = 0; at < junk.size(); at += 100)
        rtu.Receive(junk.mid(at, 100));
    EXPECT_EQ(rtu.state.rxByteCount, 30000);
    // rxByteCount still counts all 30000 bytes, even though the buffer keeps at most twice the
    // reply size.
    EXPECT_LE(rtu.state.rxBuffer.size(), 2 * EngineState::ReplyBufferSize);
    rtu.TickUntilExamined();
    ExpectBadReply(rtu, FrameCodec::BytesToHex(junk.left(401))
                            + QStringLiteral("... (30000 bytes received, more than the 401 a reply may hold)"));

    // A colon followed by 29999 'A' characters forms one unterminated ASCII frame of 30000
    // characters.
    const QByteArray text = ':' + QByteArray(29999, 'A');
    EngineRig ascii(7);
    ascii.QueueControl(StatusRead1);
    ascii.Tick();
    for (qsizetype at = 0; at < text.size(); at += 100)
        ascii.Receive(text.mid(at, 100));
    // 805 characters is a colon, 802 hex digits for 401 bytes, and CR LF.
    EXPECT_LE(ascii.state.rxBuffer.size(), 805) << "a frame of 401 bytes takes 805 characters";
    ascii.TickUntilExamined();
    ExpectBadReply(ascii, QString::fromLatin1(text.left(805))
                              + QStringLiteral("... (30000 characters received, more than the 401 a reply may hold)"));
    // After the flood the counter resets, so the next window starts from zero.
    EXPECT_EQ(ascii.state.rxByteCount, 0);

    // The next window starts empty and is examined as usual.
    ascii.QueueControl(StatusRead1);
    // The tick that ends the quiet wait sends the queued request.
    ascii.TickThroughQuietWait();
    ascii.Receive(AsciiFrame(StatusReply1));
    ascii.TickUntilExamined();
    EXPECT_EQ(ascii.routed, QList<ReplyRoute>{ReplyRoute::StatusRead});
}

TEST(Dispatch, SequenceStepFailuresFillTheReplyCellAndStopOnRequest)
{
    EngineRig rig(7);
    QStringList cells;
    int stops = 0;
    // These hooks record the text written to the sequence grid and count the stop clicks.
    rig.engine.hooks.WriteSequenceReplyCell = [&](const QString &text) { cells << text; };
    rig.engine.hooks.UdefStopClick = [&] { ++stops; };
    rig.context.page = EngineContext::UserDefinePage;
    rig.context.addChecksum = true;

    // SendRequest is called directly, so the rig's control queue is bypassed.
    rig.state.sequenceReplyPending = true;
    rig.engine.SendRequest(StatusRead1);
    rig.Receive(AsciiFrame(QStringLiteral("0203021388")));
    rig.TickUntilExamined();
    EXPECT_EQ(cells, QStringList{":0203021388" + FrameCodec::LrcOfHexText("0203021388") + "/x0D/x0A"});
    EXPECT_FALSE(rig.state.sequenceReplyPending);
    EXPECT_EQ(stops, 0) << "\"Error Occur\" is not checked";

    // With the error check on, a reply of unframed text stops the run once.
    rig.context.errorCheck = true;
    rig.state.sequenceReplyPending = true;
    rig.engine.SendRequest(StatusRead1);
    rig.Receive("garbage");
    rig.TickUntilExamined();
    EXPECT_EQ(stops, 1);

    // A time-out stops the run only with "Time Out" checked and a step on the line.
    rig.state.sequenceReplyPending = true;
    // This time-out happens with the time-out check still off, so the stop count stays at 1.
    rig.engine.SendRequest(StatusRead1);
    rig.TickUntilExamined();
    EXPECT_EQ(stops, 1);
    rig.context.timeoutCheck = true;
    // The check is on now, so this time-out adds the second stop.
    rig.engine.SendRequest(StatusRead1);
    rig.TickUntilExamined();
    EXPECT_EQ(stops, 2);
    // Only the bad reply from slave 02 and the garbage text produced cells; neither time-out added
    // one.
    EXPECT_EQ(cells.size(), 2) << "a time-out writes nothing into the grid";

}

// A reply handler may show a modal message while the timer keeps running; the ticks inside
// it must not examine the same window again and count a time-out.
TEST(Dispatch, TicksDuringAReplyHandlerDoNotExamineTheWindowAgain)
{
    EngineRig rig(8);
    // The handler ticks ten times while it is running, standing in for a modal message inside the
    // timer.
    rig.engine.hooks.routeHandlers[ReplyRoute::ParameterRead] = [&] { rig.Tick(10); };
    Exchange(rig, QStringLiteral("010301030001"), {RtuFrame(QStringLiteral("010302FFFF"))});
    EXPECT_EQ(rig.state.timeoutCount, 0);
    EXPECT_EQ(rig.state.errorCount, 0);
    EXPECT_FALSE(rig.LastLineRed());
    EXPECT_FALSE(rig.state.awaitingReply);
}

TEST(Dispatch, CharactersCollectedBeforeASwitchToRtuAreABadReply)
{
    EngineRig rig(7);
    // ASCII characters are collected while the port still has 7 data bits.
    rig.engine.SendRequest(StatusRead1);
    rig.Receive(":0103");
    // The port switches to RTU before the window is examined, so the collected text no longer fits
    // the mode.
    rig.port.dataBits = 8;
    EXPECT_NO_THROW(rig.TickUntilExamined());
    EXPECT_EQ(rig.state.errorCount, 1);
    // The buffer is emptied even though the reply was bad.
    EXPECT_TRUE(rig.state.rxBuffer.isEmpty());
}
