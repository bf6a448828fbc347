#include "SimDriveTestData.h"
#include "SimFraming.h"

#include <gtest/gtest.h>

using namespace simdrive;
using namespace std::chrono_literals;

namespace {

using Clock = RequestAssembler::Clock;

// Everything the line does with one burst of received bytes, without the tty.
QByteArray exchange(SimDriveBus &bus, LineMode mode, const QByteArray &wire)
{
    RequestAssembler assembler(mode, 5ms);
    const Clock::time_point t0 = Clock::now();
    auto requests = assembler.feed(wire, t0);
    for (QByteArray &late : assembler.silence(t0 + 10ms))
        requests.push_back(late);
    QByteArray out;
    for (const QByteArray &request : requests) {
        if (const auto reply = bus.handleRequest(request))
            out += frameReply(mode, *reply);
    }
    return out;
}

} // namespace

TEST(SimDriveFraming, AnswersStatusReadAndCommandWithHandComputedFrames)
{
    SimDriveBus bus({1});
    // A drive at rest with no parameter table: 0 Hz, 0 V, 0 A, 4 poles, 537 V bus
    // (380 V x sqrt 2), speed scale 100, status Stop.
    EXPECT_EQ(exchange(bus, LineMode::Ascii, ":010310000006E6\r\n"),
              QByteArray(":01030C0000000000000400021964006D\r\n"));
    EXPECT_EQ(exchange(bus, LineMode::Rtu, hex("010310000006" "C108")),
              hex("01030C000000000000040002196400" "684B"));
    // A write is echoed.
    EXPECT_EQ(exchange(bus, LineMode::Rtu, hex("010620000001" "43CA")), hex("010620000001" "43CA"));
    EXPECT_EQ(exchange(bus, LineMode::Ascii, ":010620000001D8\r\n"), QByteArray(":010620000001D8\r\n"));
}

TEST(SimDriveFraming, ExceptionRepliesCarryTheFunctionCodeWithBit7)
{
    SimDriveBus bus({1, 2});
    // Unknown function (report slave id, length unknown here: ends at the gap).
    EXPECT_EQ(exchange(bus, LineMode::Rtu, hex("0211" "C0DC")), hex("029101" "7C50"));
    // Unknown register.
    EXPECT_EQ(exchange(bus, LineMode::Ascii, ":010330000001CB\r\n"), QByteArray(":0183027A\r\n"));
    // Command code 0007 is not used.
    EXPECT_EQ(exchange(bus, LineMode::Rtu, hex("010620000007" "C3C8")), hex("018603" "0261"));
}

TEST(SimDriveFraming, BadChecksumsAndBrokenFramesGetNoReply)
{
    SimDriveBus bus({1});
    RequestAssembler ascii(LineMode::Ascii, 5ms);
    const auto now = Clock::now();
    EXPECT_TRUE(ascii.feed(":010310000006E7\r\n", now).empty()); // LRC off by one
    EXPECT_TRUE(ascii.feed(":01031000000\r\n", now).empty());     // odd digit count
    EXPECT_TRUE(ascii.feed(":0103100G0006E6\r\n", now).empty());  // not hex
    EXPECT_EQ(ascii.rejectedFrames(), 3);

    RequestAssembler rtu(LineMode::Rtu, 5ms);
    EXPECT_TRUE(rtu.feed(hex("010310000006C109"), now).empty());
    EXPECT_TRUE(rtu.silence(now + 1ms).empty()); // not quiet long enough yet
    EXPECT_EQ(rtu.rejectedFrames(), 0);
    EXPECT_TRUE(rtu.silence(now + 6ms).empty());
    EXPECT_EQ(rtu.rejectedFrames(), 1);
    EXPECT_FALSE(rtu.silenceDeadline().has_value());
}

TEST(SimDriveFraming, RequestsSplitJoinedOrPrecededByNoiseAreFound)
{
    const auto now = Clock::now();
    RequestAssembler ascii(LineMode::Ascii, 5ms);
    const QByteArray frame = ":010310000006E6\r\n";
    std::vector<QByteArray> found;
    for (char c : QByteArray("garbage") + frame) {
        for (QByteArray &r : ascii.feed(QByteArray(1, c), now))
            found.push_back(r);
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], hex("010310000006"));
    // A ":" restarts an unfinished frame; lower-case digits are accepted.
    found = ascii.feed(":0103\r" + QByteArray(":010310000006e6\r\n"), now);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], hex("010310000006"));

    // RTU: two requests in one burst, the second one split over two reads.
    RequestAssembler rtu(LineMode::Rtu, 5ms);
    const QByteArray twice = frameReply(LineMode::Rtu, hex("010310000006")) + frameReply(LineMode::Rtu, hex("02062000000A"));
    found = rtu.feed(twice.left(11), now);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], hex("010310000006"));
    found = rtu.feed(twice.mid(11), now);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], hex("02062000000A"));
    // A clone packet's length comes from its byte count.
    const QByteArray packet = frameReply(LineMode::Rtu, hex("0164241005010001000A"));
    found = rtu.feed(packet.left(6), now);
    EXPECT_TRUE(found.empty());
    found = rtu.feed(packet.mid(6), now);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], hex("0164241005010001000A"));
}

TEST(SimDriveFraming, BroadcastIsExecutedByAllAndAnsweredByNone)
{
    SimDriveBus bus({1, 2, 3}, sampleParameters());
    EXPECT_TRUE(exchange(bus, LineMode::Rtu, hex("000620000001" "421B")).isEmpty());
    EXPECT_TRUE(exchange(bus, LineMode::Ascii, ":000620000001D9\r\n").isEmpty());
    for (int address : {1, 2, 3})
        EXPECT_EQ(bus.drive(address)->statusCode(), StatusForward) << "drive " << address;
    // A read to address 0 has nothing to answer either.
    EXPECT_FALSE(bus.handleRequest(hex("000310000006")).has_value());
}

TEST(SimDriveFraming, EachAddressAnswersForItselfAndOthersStaySilent)
{
    SimDriveBus bus({1, 2});
    EXPECT_EQ(exchange(bus, LineMode::Rtu, hex("020310000001" "80F9")).left(3), hex("020302"));
    EXPECT_EQ(exchange(bus, LineMode::Ascii, ":010620000001D8\r\n"), QByteArray(":010620000001D8\r\n"));
    EXPECT_EQ(bus.drive(1)->statusCode(), StatusForward);
    EXPECT_EQ(bus.drive(2)->statusCode(), StatusStop);
    EXPECT_TRUE(bus.handleRequest(hex("030310000006")) == std::nullopt);
    // Addresses outside 1..247 are not set up.
    EXPECT_EQ(SimDriveBus({0, 1, 248}).addresses(), std::vector<int>{1});
}

TEST(SimDriveFraming, SilentGapFollowsTheBaudRateWithAFloor)
{
    EXPECT_EQ(rtuSilentGap(1200), std::chrono::microseconds(32083)); // 3.5 x 11 bits at 1200 baud
    EXPECT_EQ(rtuSilentGap(115200), 5ms);
    EXPECT_EQ(rtuSilentGap(0), 5ms);
}
