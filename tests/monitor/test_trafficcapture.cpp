// A master's own traffic as a capture, fed as the engine feeds it: frames written, reads
// received, with their times. The file read back must hold the frames in order, requests
// and replies told apart, damaged replies as they came, whatever the framing.

#include "modbus/LineTiming.h"
#include "modbus/ModbusFraming.h"
#include "SeenFrames.h"
#include "monitor/TrafficCapture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using ModbusFraming::Encode;
using ModbusFraming::Framing;
using std::chrono::microseconds;

QByteArray Hex(const char *hex) { return QByteArray::fromHex(hex); }

TrafficLine LineOf(Framing framing, int baud = 115200)
{
    const int bits = LineTiming::BitsPerCharacter(framing == Framing::Ascii ? 7 : 8, false, 1);
    return {framing, LineTiming::CharacterUs(baud, bits), LineTiming::InterFrameGapUs(baud, bits), framing == Framing::Tcp};
}

using Seen = SeenFrame;

class TrafficCaptureTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(capture.Open(files.filePath("own.pcap"), &error)) << error.toStdString();
    }
    // A frame written at `us` and, when given, its reply coming in one read after `turnUs`
    // more.
    void Exchange(const TrafficLine &line, const QByteArray &wire, const QByteArray &reply = {})
    {
        capture.FrameWritten(wire, line, microseconds(nowUs));
        nowUs += wire.size() * line.characterUs + 5000;
        if (!reply.isEmpty())
            capture.BytesReceived(reply, microseconds(nowUs += reply.size() * line.characterUs));
        nowUs += 20000;
    }

    QTemporaryDir files;
    TrafficCapture capture;
    qint64 nowUs = 5000000;
};

// The retry of a write nobody answered is another request, not the reply the first one
// waited for: the engine writes only once the exchange before has ended.
TEST_F(TrafficCaptureTest, RtuRequestsRetriesAndDamagedRepliesKeepTheirPlaces)
{
    const TrafficLine rtu = LineOf(Framing::Rtu);
    const QByteArray read = Encode(Framing::Rtu, Hex("010310000006"));
    const QByteArray status = Encode(Framing::Rtu, Hex("01030C1388017C02530400021C1901"));
    const QByteArray write = Encode(Framing::Rtu, Hex("010620000001"));
    QByteArray damaged = Encode(Framing::Rtu, Hex("0103021194"));
    damaged[damaged.size() - 1] = char(damaged.back() ^ 0x5A);

    capture.FrameWritten(read, rtu, microseconds(nowUs));
    // A reply handed over in two reads is one frame.
    capture.BytesReceived(status.first(10), microseconds(nowUs += 3000));
    capture.BytesReceived(status.sliced(10), microseconds(nowUs += 800));
    nowUs += 20000;
    Exchange(rtu, write);
    Exchange(rtu, write, write);
    Exchange(rtu, Encode(Framing::Rtu, Hex("0103010D0001")), damaged);
    // A function of no known length is still whole once written.
    Exchange(rtu, Encode(Framing::Rtu, Hex("0141AA")), Encode(Framing::Rtu, Hex("0141AA55")));
    capture.Close();

    const QList<Seen> expected = {{true, read},    {false, status}, {true, write},
                                  {true, write},   {false, write},  {true, Encode(Framing::Rtu, Hex("0103010D0001"))},
                                  {false, damaged}, {true, Encode(Framing::Rtu, Hex("0141AA"))},
                                  {false, Encode(Framing::Rtu, Hex("0141AA55"))}};
    EXPECT_EQ(SeenInCapture(files.filePath("own.pcap")), expected);
    EXPECT_EQ(capture.FramesWritten(), expected.size());
}

// ASCII frames go into the file in their RTU form; a reply cut short, which the next request
// ends, is kept as heard. Each frame's time is its first byte, never before the frame
// before it, even where a pseudo-terminal hands a reply over sooner than a line could.
TEST_F(TrafficCaptureTest, AsciiFramesAreStoredInRtuFormAndCutRepliesAsHeard)
{
    const TrafficLine ascii = LineOf(Framing::Ascii);
    capture.FrameWritten(Encode(Framing::Ascii, Hex("010310000006")), ascii, microseconds(nowUs));
    capture.BytesReceived(Encode(Framing::Ascii, Hex("01030C1388017C02530400021C1901")), microseconds(nowUs + 10));
    nowUs += 40000;
    Exchange(ascii, Encode(Framing::Ascii, Hex("010310000006")), ":01030C13");
    Exchange(ascii, Encode(Framing::Ascii, Hex("010620000003")), Encode(Framing::Ascii, Hex("010620000003")));
    capture.Flush();

    const QList<Seen> expected = {{true, Encode(Framing::Rtu, Hex("010310000006"))},
                                  {false, Encode(Framing::Rtu, Hex("01030C1388017C02530400021C1901"))},
                                  {true, Encode(Framing::Rtu, Hex("010310000006"))},
                                  {false, ":01030C13"},
                                  {true, Encode(Framing::Rtu, Hex("010620000003"))},
                                  {false, Encode(Framing::Rtu, Hex("010620000003"))}};
    EXPECT_EQ(SeenInCapture(files.filePath("own.pcap")), expected);
    const QList<PcapCapture::Packet> packets = CapturePackets(files.filePath("own.pcap"));
    for (qsizetype i = 1; i < packets.size(); ++i)
        EXPECT_GE(packets[i].wallUs, packets[i - 1].wallUs) << i;
    EXPECT_GT(packets[1].wallUs, packets[0].wallUs) << "the reply is stamped after its request";
}

// A search changes framing and baud rate from probe to probe; every probe lands in the one
// file, and a Modbus TCP gateway's frames in their serial form.
TEST_F(TrafficCaptureTest, LineChangesAndModbusTcpFramesShareOneFile)
{
    Exchange(LineOf(Framing::Ascii, 9600), Encode(Framing::Ascii, Hex("010310000006")));
    Exchange(LineOf(Framing::Rtu, 19200), Encode(Framing::Rtu, Hex("020310000006")),
             Encode(Framing::Rtu, Hex("02030C1388017C02530400021C1901")));
    const TrafficLine tcp = LineOf(Framing::Tcp);
    capture.FrameWritten(Encode(Framing::Tcp, Hex("090310000001"), 7), tcp, microseconds(nowUs));
    const QByteArray reply = Encode(Framing::Tcp, Hex("0903021388"), 7);
    capture.BytesReceived(reply.first(4), microseconds(nowUs += 2000));
    capture.BytesReceived(reply.sliced(4), microseconds(nowUs += 30000));
    capture.Flush();

    const QList<Seen> expected = {{true, Encode(Framing::Rtu, Hex("010310000006"))},
                                  {true, Encode(Framing::Rtu, Hex("020310000006"))},
                                  {false, Encode(Framing::Rtu, Hex("02030C1388017C02530400021C1901"))},
                                  {true, Encode(Framing::Rtu, Hex("090310000001"))},
                                  {false, Encode(Framing::Rtu, Hex("0903021388"))}};
    EXPECT_EQ(SeenInCapture(files.filePath("own.pcap")), expected);
}

// The file is written as the frames come, so nothing grows in memory; a new Open (the log's
// "Clear") starts a new file on the same line; SaveAs copies what there is, and says why
// when it cannot.
TEST_F(TrafficCaptureTest, WritesAsItGoesStartsAgainAndSavesACopy)
{
    const TrafficLine rtu = LineOf(Framing::Rtu);
    TrafficCapture window;
    QString error;
    ASSERT_TRUE(window.Open(QString(), &error)) << error.toStdString();
    window.FrameWritten(Encode(Framing::Rtu, Hex("010310000006")), rtu, microseconds(nowUs));
    window.BytesReceived(Encode(Framing::Rtu, Hex("01030C1388017C02530400021C1901")), microseconds(nowUs += 4000));
    const QString first = files.filePath("first.pcap");
    ASSERT_TRUE(window.SaveAs(first, &error)) << error.toStdString();
    EXPECT_EQ(SeenInCapture(first).size(), 2);

    ASSERT_TRUE(window.Open(QString(), &error)) << error.toStdString();
    EXPECT_EQ(window.FramesWritten(), 0);
    // Noise after the new start is heard on the line already known.
    window.BytesReceived(Hex("FF"), microseconds(nowUs += 50000));
    window.FrameWritten(Encode(Framing::Rtu, Hex("010620000001")), rtu, microseconds(nowUs += 50000));
    window.BytesReceived(Encode(Framing::Rtu, Hex("010620000001")), microseconds(nowUs += 4000));
    ASSERT_TRUE(window.SaveAs(first, &error)) << "replaces the file saved before: " << error.toStdString();
    const QList<Seen> later = {{false, Hex("FF")},
                               {true, Encode(Framing::Rtu, Hex("010620000001"))},
                               {false, Encode(Framing::Rtu, Hex("010620000001"))}};
    EXPECT_EQ(SeenInCapture(first), later);

    EXPECT_FALSE(window.SaveAs(files.filePath("no/such/folder/c.pcap"), &error));
    EXPECT_FALSE(error.isEmpty());
    TrafficCapture never;
    EXPECT_FALSE(never.SaveAs(files.filePath("never.pcap"), &error));
    EXPECT_EQ(error, "no capture was kept");
    EXPECT_FALSE(never.Open(files.filePath("no/such/folder/c.pcap"), &error));
    never.FrameWritten(Encode(Framing::Rtu, Hex("010310000006")), rtu, microseconds(nowUs));
    EXPECT_EQ(never.FramesWritten(), 0);
}

} // namespace
