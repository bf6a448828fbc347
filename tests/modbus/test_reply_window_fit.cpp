// Whether the reply time-out holds a job's longest exchange, and what a walk would take
// with fast polling: the line arithmetic the window and kvt both rely on.
#include "clone/CloneProtocol.h"
#include "modbus/LineTiming.h"
#include "modbus/ReplyWindowFit.h"

#include <gtest/gtest.h>

using namespace ReplyWindowFit;

namespace {
LineSpeed Line(int baud, bool rtu, bool parity = true, int stopBits = 1)
{
    LineSpeed line;
    line.baud = baud;
    line.rtu = rtu;
    line.bitsPerCharacter = LineTiming::BitsPerCharacter(rtu ? 8 : 7, parity, stopBits);
    return line;
}
} // namespace

// A full clone packet: 17 characters out and 417 back in ASCII, 8 and 208 bytes in RTU.
TEST(ReplyWindowFit, AClonePacketNeedsItsRequestAndReplyOnTheWire)
{
    using namespace CloneProtocol;
    const int request = PacketShortPduBytes;
    const int reply = PacketPduBytes(EntriesPerPacket);
    EXPECT_EQ(WireCharacters(false, request), 17);
    EXPECT_EQ(WireCharacters(false, reply), 417);
    EXPECT_EQ(WireCharacters(true, reply), 208);

    const LineSpeed ascii = Line(9600, false);
    EXPECT_EQ(ExchangeMs(ascii, request, reply), 453);
    EXPECT_EQ(NeededTimeoutMs(ascii, request, reply), 460);
    EXPECT_EQ(Shortfall(ascii, 300, QStringLiteral("a clone packet"), request, reply),
              "At 9600 baud in ASCII a clone packet needs about 460 ms; the reply time-out is 300 ms.");
    EXPECT_TRUE(Shortfall(ascii, 460, QStringLiteral("a clone packet"), request, reply).isEmpty());
    // A download carries the entries out and gets the short answer back: the same need.
    EXPECT_EQ(NeededTimeoutMs(ascii, reply, request), 460);

    const LineSpeed rtu = Line(9600, true, false);
    EXPECT_EQ(NeededTimeoutMs(rtu, request, reply), 230);
    EXPECT_EQ(Shortfall(rtu, 200, QStringLiteral("a clone packet"), request, reply),
              "At 9600 baud in RTU a clone packet needs about 230 ms; the reply time-out is 200 ms.");
    // Eleven bits a character (8 data bits with parity) take longer.
    EXPECT_EQ(NeededTimeoutMs(Line(9600, true, true), request, reply), 250);

    LineSpeed gateway = ascii;
    gateway.network = true;
    EXPECT_TRUE(Shortfall(gateway, 10, QStringLiteral("a clone packet"), request, reply).isEmpty());
}

TEST(ReplyWindowFit, AParameterReadAtLowBaudRatesOutgrowsAShortTimeOut)
{
    const QString read = QStringLiteral("a parameter read");
    EXPECT_EQ(Shortfall(Line(2400, false), 100, read, ParameterReadRequestBytes, ParameterReadReplyBytes),
              "At 2400 baud in ASCII a parameter read needs about 140 ms; the reply time-out is 100 ms.");
    EXPECT_TRUE(Shortfall(Line(9600, false), 50, read, ParameterReadRequestBytes, ParameterReadReplyBytes).isEmpty());
    EXPECT_TRUE(Shortfall(Line(1200, false), 270, read, ParameterReadRequestBytes, ParameterReadReplyBytes).isEmpty());
}

// 750 reads at 9600 baud in ASCII: 32 characters and the 3.5-character gap each.
TEST(ReplyWindowFit, FastPollingTimeIsTheWireTimeAndGapOfEachExchange)
{
    const LineSpeed ascii = Line(9600, false);
    const qint64 ms = FastPollingMs(ascii, 750, ParameterReadRequestBytes, ParameterReadReplyBytes, 0);
    EXPECT_NEAR(double(ms), 750 * (33.333 + 3.646), 5.0);
    EXPECT_EQ(FastPollingMs(ascii, 10, ParameterReadRequestBytes, ParameterReadReplyBytes, 5) - 
                  FastPollingMs(ascii, 10, ParameterReadRequestBytes, ParameterReadReplyBytes, 0),
              50);
    EXPECT_EQ(FastPollingMs(ascii, 0, ParameterReadRequestBytes, ParameterReadReplyBytes, 0), 0);
}
