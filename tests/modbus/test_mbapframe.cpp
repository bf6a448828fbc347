// Modbus TCP frames: where a frame ends, and picking the reply to the request on the line
// out of a window that may also hold late replies to earlier ones. (Request frames are
// checked through the engine, in test_engine_mbap.)
#include "modbus/MbapFrame.h"

#include <gtest/gtest.h>

namespace {

QByteArray Hex(const char *text)
{
    return QByteArray::fromHex(text);
}

TEST(MbapFrame, TransactionIdsWrapAround)
{
    Mbap::Transactions ids;
    EXPECT_EQ(ids.Next(), 1);
    for (int i = 0; i < 65534; ++i)
        ids.Next();
    EXPECT_EQ(ids.Last(), 0xFFFF);
    EXPECT_EQ(ids.Next(), 0);
}

TEST(MbapFrame, ScanTellsWhereTheFirstFrameEnds)
{
    using End = Mbap::FrameScan::End;
    const QByteArray reply = Hex("000700000005010302017C");
    for (qsizetype have = 0; have < reply.size(); ++have)
        EXPECT_EQ(Mbap::ScanFrame(reply.first(have)).end, End::NeedMore) << have;
    EXPECT_EQ(Mbap::ScanFrame(reply).end, End::Complete);
    EXPECT_EQ(Mbap::ScanFrame(reply + Hex("0008")).length, reply.size());

    // Protocol id not 0, a length too short for unit and function, or longer than any frame.
    for (const char *header : {"000700010005", "000700000001", "0007000000FF"})
        EXPECT_EQ(Mbap::ScanFrame(Hex(header) + QByteArray(300, '\0')).end, End::Broken) << header;
    EXPECT_EQ(Mbap::ScanFrame(Hex("0007000000FE") + QByteArray(254, '\0')).end, End::Complete);
}

TEST(MbapFrame, ReplyIsFoundByTransactionAndUnitAndLateRepliesAreStale)
{
    using Outcome = Mbap::ReplySearch::Outcome;
    const QByteArray late = Hex("000600000005010302000A");     // transaction 6: given up on
    const QByteArray otherUnit = Hex("000700000005020302000B"); // transaction 7 but unit 2
    const QByteArray reply = Hex("000700000005010302000C");

    Mbap::ReplySearch search = Mbap::FindReply(late + otherUnit + reply, 7, 1);
    EXPECT_EQ(search.outcome, Outcome::Found);
    EXPECT_EQ(search.frame, reply);
    EXPECT_EQ(search.staleFrames, 2);

    search = Mbap::FindReply(reply + late, 7, 1);
    EXPECT_EQ(search.outcome, Outcome::Found);
    EXPECT_EQ(search.staleFrames, 1);

    search = Mbap::FindReply(late, 7, 1);
    EXPECT_EQ(search.outcome, Outcome::OnlyStale);
    EXPECT_TRUE(search.frame.isEmpty());
    EXPECT_EQ(search.staleFrames, 1);

    // A frame cut short, or bytes that are no frame, make the window a bad reply.
    EXPECT_EQ(Mbap::FindReply(reply.chopped(1), 7, 1).outcome, Outcome::Broken);
    EXPECT_EQ(Mbap::FindReply(reply + Hex("00"), 7, 1).outcome, Outcome::Broken);
    EXPECT_EQ(Mbap::FindReply(Hex(":010302000CF0\r\n"), 7, 1).outcome, Outcome::Broken);
}

} // namespace
