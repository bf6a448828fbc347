/*
 * Checks how bus frames are turned into words in the drive's own terms: Describe names writes,
 * reads, replies, exceptions and clone steps; TextLine makes a log line with time, bytes, meaning
 * and fault or outcome; DecodePasted checks the checksum of typed-in frames and describes each
 * one. Every test builds frames with Heard and describes them against a Drive whose parameter
 * names come from a temporary program folder, so they need no line.
 */
#include "monitor/FrameMeaning.h"
#include "support/TempDataFolder.h"

#include <QByteArray>
#include <QDateTime>
#include <gtest/gtest.h>

namespace {
using BusMonitor::Frame;
using FunctionLengths::Direction;

// Builds a frame as if heard: the first PDU byte is taken as the slave and the second as the
// function. The wire bytes are the PDU alone, with no checksum.
Frame Heard(const char *pduHex, Direction direction, const char *requestHex = "")
{
    Frame frame;
    frame.pdu = QByteArray::fromHex(pduHex);
    frame.wire = frame.pdu;
    frame.slave = uint8_t(frame.pdu[0]);
    frame.function = uint8_t(frame.pdu[1]);
    frame.direction = direction;
    // Left empty by default, but a reply to a read needs it, because only the request says which
    // registers the reply's words belong to.
    frame.requestPdu = QByteArray::fromHex(requestHex);
    return frame;
}

class FrameMeaningTest : public ::testing::Test
{
protected:
    // The names come from the copied data folder with series 0, and are loaded before any test
    // describes a parameter.
    FrameMeaningTest() { drive.names = FrameMeaning::LoadParameterNames(folder.dataFolder(), 0); }
    TempProgramFolder folder;
    FrameMeaning::Drive drive;
};

TEST_F(FrameMeaningTest, ControlWritesAndParametersInTheDrivesTerms)
{
    EXPECT_EQ(FrameMeaning::Describe(Heard("010620000001", Direction::Request), drive), "write 2000H = 0001: FWD START");
    EXPECT_EQ(FrameMeaning::Describe(Heard("000620000009", Direction::Request), drive), "write 2000H = 0009: RESET");

    ASSERT_TRUE(drive.names.contains("F113")) << "the series table names its parameters";
    const QString f113 = "F113 " + drive.names.value("F113");
    // Register 010D is shown as its parameter code F113 with the name taken from the series table.
    EXPECT_EQ(FrameMeaning::Describe(Heard("0103010D0001", Direction::Request), drive), "read " + f113);
    // F113 has two decimals in this series: 4500 is 45.00.
    EXPECT_EQ(FrameMeaning::Describe(Heard("0103021194", Direction::Reply, "0103010D0001"), drive),
              f113 + " \u2192 45.00");
    EXPECT_EQ(FrameMeaning::Describe(Heard("0106010D1194", Direction::Reply), drive), "written " + f113 + " = 45.00");
}

TEST_F(FrameMeaningTest, StatusRepliesShowAsTheStatusPanel)
{
    // 50.00 Hz, 380 V, 5.95 A, speed factors 4 and 25, DC 540 V, Forward Start.
    const Frame reply = Heard("01030C1388017C02530400021C1901", Direction::Reply, "010310000006");
    // The speed is worked out from the two speed factors; it is not a register value.
    EXPECT_EQ(FrameMeaning::Describe(reply, drive), "status: 50.00 Hz, 380 V, 5.95 A, 6000 r/min, DC 540 V, Forward Start");
    EXPECT_EQ(FrameMeaning::Describe(Heard("010310000006", Direction::Request), drive), "read status 1000H-1005H");
}

TEST_F(FrameMeaningTest, ExceptionsAndCloneStepsByName)
{
    EXPECT_EQ(FrameMeaning::Describe(Heard("018602", Direction::Reply), drive), "exception to 06: Invalid address");
    EXPECT_EQ(FrameMeaning::Describe(Heard("018304", Direction::Reply), drive), "exception to 03: Slave inverter is in fault status");
    EXPECT_EQ(FrameMeaning::Describe(Heard("010A0F00", Direction::Request), drive), "clone: enable module");
    EXPECT_EQ(FrameMeaning::Describe(Heard("016223100007", Direction::Request), drive), "clone: ask for upload packet 7");
    EXPECT_EQ(FrameMeaning::Describe(Heard("017223500001", Direction::Reply), drive), "clone: upload ended");
}

TEST_F(FrameMeaningTest, TextLineNamesWhatWentWrong)
{
    // Built by hand because the bytes stop short of a whole frame: only the wire bytes, slave and
    // function are set, with no PDU.
    Frame bad;
    bad.wire = QByteArray::fromHex("0103100000");
    bad.slave = 1;
    bad.function = 3;
    bad.fault = Frame::Fault::Cut;
    const QString line = FrameMeaning::TextLine(bad, 0, drive, BusMonitor::Framing::Rtu);
    EXPECT_TRUE(line.contains("01 03 10 00 00")) << line.toStdString();
    EXPECT_TRUE(line.endsWith("cut")) << line.toStdString();

    Frame request = Heard("010620000003", Direction::Request);
    request.outcome = Frame::Outcome::NoReply;
    // The meaning comes before the outcome, so a request that got no reply ends with both.
    EXPECT_TRUE(FrameMeaning::TextLine(request, 0, drive, BusMonitor::Framing::Ascii).endsWith("DEC STOP  no reply"));
}

// The time column is the moment's local time to the millisecond, from one frame to the next
// within a second, into the next one and back to an earlier one.
TEST_F(FrameMeaningTest, TextLineStartsWithTheLocalTimeOfEachFrame)
{
    const Frame request = Heard("010620000003", Direction::Request);
    const qint64 base = QDateTime(QDate(2026, 3, 29), QTime(1, 59, 59)).toMSecsSinceEpoch();
    for (const qint64 ms : {base + 5, base + 998, base + 1000, base + 1007, base + 3600123, base - 1, base + 5}) {
        const QString expected = QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("HH:mm:ss.zzz"));
        // The time is given in microseconds; the extra 999 must not carry into the next
        // millisecond, so the shown time is cut off at the millisecond, not rounded.
        const QString line = FrameMeaning::TextLine(request, ms * 1000 + 999, drive, BusMonitor::Framing::Rtu);
        EXPECT_TRUE(line.startsWith(expected + QStringLiteral("  "))) << line.toStdString() << " / " << expected.toStdString();
    }
}
TEST_F(FrameMeaningTest, PastedFramesAreDecodedWithTheirChecksumChecked)
{
    EXPECT_EQ(FrameMeaning::DecodePasted("01 03 10 00 00 06 C1 08", drive),
              QStringList{"CRC right, request: read status 1000H-1005H"});
    EXPECT_EQ(FrameMeaning::DecodePasted(":010620000001D8", drive), QStringList{"LRC right, request: write 2000H = 0001: FWD START"});
    // With a bad LRC the frame is not described; the line shows the pasted text as it was typed.
    EXPECT_EQ(FrameMeaning::DecodePasted(":010620000001D9", drive), QStringList{"bad LRC, request: :010620000001D9"});
    // A request and its reply pasted together are two frames.
    const QStringList both = FrameMeaning::DecodePasted("010310000006C108 0103021194 B6 0A", drive);
    ASSERT_EQ(both.size(), 2);
    // Spaces inside the pasted text don't split a frame, but "B6 0A" doesn't match that reply's
    // CRC.
    EXPECT_EQ(both[1].left(16), "bad CRC, reply: ");
    // A leftover odd digit still gives a line of its own and is not dropped.
    EXPECT_EQ(FrameMeaning::DecodePasted("0103 1", drive).size(), 1);
}

} // namespace
