// The engine behind a Modbus TCP gateway: requests numbered in their MBAP headers, replies
// matched by transaction and unit id, late replies to earlier requests dropped as stale,
// broadcasts sent without a reply window, and reply data read without a checksum.
#include "modbus/MbapFrame.h"
#include "test_engine_fakes.h"

#include <gtest/gtest.h>

namespace {

struct MbapRig : EngineRig
{
    MbapRig() : EngineRig(7, 20, 60) { port.modbusTcp = true; }

    // The reply to the last request, with its transaction id unless told otherwise.
    QByteArray Reply(const char *body, int transactionId = -1) const
    {
        const uint16_t id = transactionId < 0 ? Mbap::TransactionIdOf(port.frames.last()) : uint16_t(transactionId);
        return Mbap::RequestFrame(id, QByteArray::fromHex(body));
    }
};

TEST(EngineOnModbusTcp, RequestsCarryTheirOwnTransactionAndTheReplyIsMatchedByIt)
{
    MbapRig rig;
    rig.QueueControl(QStringLiteral("010620000001"));
    rig.Tick();
    ASSERT_EQ(rig.port.frames.size(), 1);
    EXPECT_EQ(rig.port.frames[0].toHex(), "000100000006010620000001");
    EXPECT_TRUE(rig.LastLine().endsWith(" Send  >   000100000006010620000001")) << rig.LastLine().toStdString();

    rig.Receive(rig.Reply("010620000001"));
    ASSERT_GT(rig.TickUntilExamined(), 0);
    EXPECT_EQ(rig.routed, QList<ReplyRoute>{ReplyRoute::ControlWrite});
    EXPECT_TRUE(rig.LastLine().endsWith("----- R >   000100000006010620000001")) << rig.LastLine().toStdString();
    EXPECT_FALSE(rig.LastLineRed());
    EXPECT_EQ(rig.state.replyBytes[0], 1);
    EXPECT_EQ(rig.state.replyBytes[1], 6);
    EXPECT_EQ(rig.state.replyPdu, QByteArray::fromHex("010620000001")) << "the whole reply is its PDU: no checksum";
    EXPECT_TRUE(rig.engine.SendsBodyAsBytes());

    // The next request has the next id; a late reply to the first one in front of its
    // answer is dropped, and the answer is routed.
    rig.state.paramReadRequest = QStringLiteral("010301040001");
    rig.state.paramReadQueued = true;
    rig.Tick();
    ASSERT_EQ(rig.port.frames.size(), 2);
    EXPECT_EQ(Mbap::TransactionIdOf(rig.port.frames[1]), 2);
    rig.Receive(rig.Reply("010620000001", 1) + rig.Reply("010302017C"));
    ASSERT_GT(rig.TickUntilExamined(), 0);
    EXPECT_EQ(rig.routed.last(), ReplyRoute::ParameterRead);
    EXPECT_TRUE(rig.LastLine().endsWith("R >   0002000000050103020" "17C  (1 late reply to an earlier request dropped)"))
        << rig.LastLine().toStdString();
    EXPECT_EQ(rig.state.errorCount, 0);
    EXPECT_EQ(rig.state.timeoutCount, 0);
}

TEST(EngineOnModbusTcp, WindowWithOnlyStaleRepliesEndsAsATimeOutAndBrokenFramesAsErrors)
{
    MbapRig rig;
    rig.QueueControl(QStringLiteral("010620000001"));
    rig.Tick();
    // Another transaction's reply, and this transaction's id from another unit: neither answers.
    rig.Receive(rig.Reply("010620000001", 7) + rig.Reply("020620000001"));
    ASSERT_GT(rig.TickUntilExamined(), 0);
    EXPECT_TRUE(rig.routed.isEmpty());
    EXPECT_EQ(rig.state.timeoutCount, 1);
    EXPECT_EQ(rig.state.errorCount, 0);
    EXPECT_TRUE(rig.LastLine().contains("  -----> No response!   (2 late replies to earlier requests dropped: "))
        << rig.LastLine().toStdString();
    EXPECT_TRUE(rig.LastLineRed());
    EXPECT_EQ(rig.lamps.LampColourOf(Lamp::Com), LampColour::Red);

    // A frame cut short is a bad reply, not a stale one.
    rig.QueueControl(QStringLiteral("010620000001"));
    rig.Tick();
    rig.Receive(rig.Reply("010620000001").chopped(2));
    ASSERT_GT(rig.TickUntilExamined(), 0);
    EXPECT_EQ(rig.state.errorCount, 1);
    EXPECT_EQ(rig.state.timeoutCount, 1);

    // An exception reply is a bad reply that names the exception.
    rig.state.paramReadRequest = QStringLiteral("010301040001");
    rig.state.paramReadQueued = true;
    rig.Tick();
    rig.Receive(rig.Reply("018302"));
    ASSERT_GT(rig.TickUntilExamined(), 0);
    EXPECT_EQ(rig.state.errorCount, 2);
    EXPECT_TRUE(rig.LastLine().contains("018302  ")) << rig.LastLine().toStdString();
}

TEST(EngineOnModbusTcp, BroadcastIsSentAsUnitZeroWithoutAReplyWindow)
{
    MbapRig rig;
    rig.context.machineId = QStringLiteral("0");
    rig.QueueControl(QStringLiteral("000620000001"));
    rig.Tick();
    ASSERT_EQ(rig.port.frames.size(), 1);
    EXPECT_EQ(rig.port.frames[0].toHex(), "000100000006000620000001");
    EXPECT_FALSE(rig.state.awaitingReply);
    rig.QueueControl(QStringLiteral("000620000005"));
    rig.Tick();
    EXPECT_EQ(rig.port.frames.size(), 2) << "the next request goes out at the next tick";
    EXPECT_EQ(rig.state.timeoutCount, 0);
}

} // namespace
