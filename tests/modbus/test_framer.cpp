// The byte-level framers that the master and the simulated drive share: every framing fed
// the same cases (whole, in halves, byte by byte, behind junk, two frames back to back, a
// bad checksum, an over-long frame, and a Modbus TCP reply split inside its header), and
// the one table of function lengths that finds an RTU frame's end.
#include "modbus/FrameCodec.h"
#include "modbus/FunctionLengths.h"
#include "modbus/MbapFrame.h"
#include "modbus/ModbusFraming.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using ModbusFraming::Decoded;
using ModbusFraming::Direction;
using ModbusFraming::Framing;
using Status = Decoded::Status;

const QByteArray ReadReply = QByteArray::fromHex("010302017C");   // 0103 with one register
const QByteArray WriteRequest = QByteArray::fromHex("010620000001");

const char *NameOf(Framing framing)
{
    switch (framing) {
    case Framing::Ascii: return "ASCII";
    case Framing::Rtu: return "RTU";
    case Framing::Tcp: return "TCP";
    }
    return "?";
}

// Feeds `wire` in the given pieces as a receiver does: bytes are kept until a decode says
// what they hold; whole frames and bad ones are taken off the front, junk is skipped.
struct Receiver
{
    Framing framing;
    Direction direction = Direction::Reply;
    QByteArray pending;
    std::vector<QByteArray> pdus;
    int badFrames = 0;
    bool awaitsSilence = false;

    void Feed(const QByteArray &piece)
    {
        pending += piece;
        while (!pending.isEmpty()) {
            const Decoded decoded = ModbusFraming::Decode(framing, direction, pending);
            pending.remove(0, decoded.junk);
            awaitsSilence = decoded.status == Status::UntilSilence;
            if (decoded.status == Status::NeedMore || decoded.status == Status::UntilSilence)
                return;
            if (decoded.status == Status::Frame)
                pdus.push_back(decoded.pdu);
            else
                ++badFrames;
            pending.remove(0, decoded.length);
        }
    }
    void Silence()
    {
        if (pending.isEmpty())
            return;
        const Decoded decoded = ModbusFraming::Decode(framing, direction, pending, true);
        if (decoded.status == Status::Frame)
            pdus.push_back(decoded.pdu);
        else if (decoded.status == Status::BadFrame)
            ++badFrames;
        pending.remove(0, decoded.junk + decoded.length);
    }
};

std::vector<QByteArray> Pieces(const QByteArray &wire, int pieceSize)
{
    std::vector<QByteArray> pieces;
    for (qsizetype at = 0; at < wire.size(); at += pieceSize)
        pieces.push_back(wire.mid(at, pieceSize));
    return pieces;
}

QByteArray WithBadChecksum(Framing framing, const QByteArray &wire)
{
    QByteArray broken = wire;
    switch (framing) {
    case Framing::Ascii: broken[broken.size() - 3] = broken[broken.size() - 3] == '0' ? '1' : '0'; break;
    case Framing::Rtu: broken[broken.size() - 1] = char(broken[broken.size() - 1] ^ 0x5A); break;
    case Framing::Tcp: broken[2] = 1; break; // no checksum: a protocol id that cannot be
    }
    return broken;
}

struct Case
{
    const char *name;
    // The pieces the wire bytes come in; what the receiver must end with.
    std::function<std::vector<QByteArray>(Framing, const QByteArray &wire)> pieces;
    std::vector<QByteArray> pdus;
    int badFrames = 0;
    bool silenceNeeded = false; // only the silence after them ends the bytes
};

class FramerMatrix : public ::testing::TestWithParam<Framing>
{
};

TEST_P(FramerMatrix, EveryWayAReplyArrivesGivesItsPduOnce)
{
    const Framing framing = GetParam();
    const QByteArray wire = ModbusFraming::Encode(framing, ReadReply, 7);
    const std::vector<Case> cases{
        {"whole", [](Framing, const QByteArray &w) { return std::vector{w}; }, {ReadReply}},
        {"two halves", [](Framing, const QByteArray &w) { return Pieces(w, int(w.size() + 1) / 2); }, {ReadReply}},
        {"byte by byte", [](Framing, const QByteArray &w) { return Pieces(w, 1); }, {ReadReply}},
        {"two frames back to back", [](Framing, const QByteArray &w) { return std::vector{w + w}; },
         {ReadReply, ReadReply}},
        // ASCII skips what comes before ":"; RTU and TCP cannot tell junk from a frame, so
        // only the silence after it tells (RTU) or the header is broken (TCP).
        {"junk before", [](Framing, const QByteArray &w) { return std::vector{QByteArray("\x7F\x00?", 3) + w}; },
         {}, 0, true},
        {"bad checksum", [](Framing f, const QByteArray &w) { return std::vector{WithBadChecksum(f, w)}; }, {}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(NameOf(framing)) + ", " + c.name);
        Receiver receiver{framing};
        for (const QByteArray &piece : c.pieces(framing, wire))
            receiver.Feed(piece);
        if (framing == Framing::Ascii && std::string(c.name) == "junk before") {
            EXPECT_EQ(receiver.pdus, std::vector{ReadReply});
            EXPECT_TRUE(receiver.pending.isEmpty());
            continue;
        }
        if (framing == Framing::Rtu && std::string(c.name) == "bad checksum") {
            // The CRC is wrong where the function's length ends the frame: maybe the count
            // byte is broken, so only the silence tells the frame's end.
            EXPECT_TRUE(receiver.awaitsSilence);
            EXPECT_TRUE(receiver.pdus.empty());
            receiver.Silence();
        }
        if (c.silenceNeeded) {
            EXPECT_TRUE(receiver.pdus.empty());
            EXPECT_TRUE(receiver.awaitsSilence) << "nothing but a silent line can end these bytes";
            receiver.Silence();
            EXPECT_TRUE(receiver.pdus.empty());
            EXPECT_EQ(receiver.badFrames, 1) << "junk and frame end up as one bad frame";
            continue;
        }
        if (framing == Framing::Tcp && std::string(c.name) == "bad checksum") {
            EXPECT_TRUE(receiver.awaitsSilence);
            receiver.Silence();
        }
        EXPECT_EQ(receiver.pdus, c.pdus);
        EXPECT_EQ(receiver.badFrames, c.badFrames);
        EXPECT_TRUE(receiver.pending.isEmpty()) << receiver.pending.toHex().toStdString();
    }
}

// A frame that grows past the longest one of its framing without ending is a bad frame,
// so a receiver never keeps more than that.
TEST_P(FramerMatrix, AnOverLongFrameIsBadOnceItPassesTheLongest)
{
    const Framing framing = GetParam();
    const qsizetype longest = ModbusFraming::LongestFrame(framing);
    QByteArray bytes;
    switch (framing) {
    case Framing::Ascii: bytes = ":" + QByteArray(longest, 'A'); break;
    case Framing::Rtu: bytes = QByteArray::fromHex("0141") + QByteArray(longest - 1, '\x11'); break; // unknown length
    case Framing::Tcp: bytes = Mbap::RequestFrame(1, QByteArray(Mbap::LongestLength + 1, '\x01')); break;
    }
    ASSERT_GT(bytes.size(), longest);
    const Decoded decoded = ModbusFraming::Decode(framing, Direction::Reply, bytes);
    if (framing == Framing::Tcp) {
        // The length field itself says more than a frame may hold: the header cannot be right.
        EXPECT_EQ(decoded.status, Status::UntilSilence);
        EXPECT_EQ(ModbusFraming::Decode(framing, Direction::Reply, bytes, true).status, Status::BadFrame);
        return;
    }
    EXPECT_EQ(decoded.status, Status::BadFrame);
    EXPECT_EQ(decoded.junk + decoded.length, bytes.size());
    EXPECT_EQ(ModbusFraming::Decode(framing, Direction::Reply, bytes.first(longest)).status,
              framing == Framing::Rtu ? Status::UntilSilence : Status::NeedMore)
        << "up to the longest frame the bytes may still become one";
}

INSTANTIATE_TEST_SUITE_P(EveryFraming, FramerMatrix, ::testing::Values(Framing::Ascii, Framing::Rtu, Framing::Tcp),
                         [](const ::testing::TestParamInfo<Framing> &info) { return std::string(NameOf(info.param)); });

TEST(FramerEncode, WireBytesOfEachFraming)
{
    EXPECT_EQ(ModbusFraming::Encode(Framing::Ascii, WriteRequest), QByteArray(":010620000001D8\r\n"));
    EXPECT_EQ(ModbusFraming::Encode(Framing::Rtu, WriteRequest), FrameCodec::RtuFrame(QStringLiteral("010620000001")));
    EXPECT_EQ(ModbusFraming::Encode(Framing::Tcp, WriteRequest, 0x1234).toHex(), "123400000006010620000001");
}

// A Modbus TCP reply whose header comes in two pieces, the cut inside the length field.
TEST(FramerTcp, AReplySplitInsideItsHeaderWaitsForTheRestAndKeepsItsTransaction)
{
    const QByteArray wire = ModbusFraming::Encode(Framing::Tcp, ReadReply, 0xBEEF);
    for (qsizetype cut = 1; cut < Mbap::HeaderBytes; ++cut) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(ModbusFraming::Decode(Framing::Tcp, Direction::Reply, wire.first(cut)).status, Status::NeedMore);
        Receiver receiver{Framing::Tcp};
        receiver.Feed(wire.first(cut));
        receiver.Feed(wire.sliced(cut));
        EXPECT_EQ(receiver.pdus, std::vector{ReadReply});
    }
    const Decoded decoded = ModbusFraming::Decode(Framing::Tcp, Direction::Reply, wire);
    EXPECT_EQ(decoded.transactionId, 0xBEEF);
    EXPECT_EQ(decoded.length, wire.size());
}

// ASCII: a ":" before the line end starts the frame again, and lower-case digits are digits.
TEST(FramerAscii, AFrameBrokenOffByANewStartGivesWayToIt)
{
    const QByteArray whole = ModbusFraming::Encode(Framing::Ascii, ReadReply);
    const Decoded decoded = ModbusFraming::Decode(Framing::Ascii, Direction::Reply, ":0103" + whole);
    EXPECT_EQ(decoded.status, Status::Frame);
    EXPECT_EQ(decoded.junk, 5);
    EXPECT_EQ(decoded.pdu, ReadReply);
    EXPECT_EQ(ModbusFraming::Decode(Framing::Ascii, Direction::Reply, whole.toLower()).pdu, ReadReply);
    EXPECT_EQ(ModbusFraming::Decode(Framing::Ascii, Direction::Reply, ":01\r\n").status, Status::BadFrame)
        << "an address alone is no frame";
}

// RTU requests and replies of the same function differ in length; the table knows both,
// the drive's clone functions and exception replies included.
TEST(FunctionLengthTable, RequestsAndRepliesOfEveryFunction)
{
    using FunctionLengths::PduLength;
    struct Row
    {
        Direction direction;
        const char *start;
        int length;
    };
    const std::vector<Row> rows{
        {Direction::Request, "0103", 6},         {Direction::Reply, "010302", 5},
        {Direction::Reply, "0103", FunctionLengths::NeedMore},
        {Direction::Request, "0106", 6},         {Direction::Reply, "0106", 6},
        {Direction::Request, "0110000A000204", 11}, {Direction::Reply, "0110", FunctionLengths::Unknown},
        {Direction::Request, "010A", 4},         {Direction::Reply, "010B", 4},
        {Direction::Request, "0152", 6},         {Direction::Reply, "015223000A", 15},
        {Direction::Request, "0154230004", 9},   {Direction::Reply, "0154", 5},
        {Direction::Request, "0164231003", 8},   {Direction::Reply, "0164", 6},
        {Direction::Reply, "01C4", 6},           {Direction::Reply, "0183", 3},
        {Direction::Request, "0172", 6},         {Direction::Reply, "0172", 6},
        {Direction::Request, "0141", FunctionLengths::Unknown}, {Direction::Reply, "01", FunctionLengths::NeedMore},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.direction == Direction::Request ? "request " : "reply ") + row.start);
        EXPECT_EQ(PduLength(row.direction, QByteArray::fromHex(row.start)), row.length);
    }
}

} // namespace
