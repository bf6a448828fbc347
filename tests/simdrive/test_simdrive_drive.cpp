/*
 * Tests the simulated drive model through its bus. Requests are raw protocol data for slave 1
 * (function 06 writes, function 03 reads) passed to SimDriveBus::handleRequest. The drive's state
 * is then checked through statusRegisters, statusCode and parameter after simulated time is moved
 * on with advance. Commands are writes to register 0x2000, and parameters sit at registers derived
 * from their F codes. The last test checks the helpers that turn parameter-table text into codes,
 * raw values, limits and parameters.
 */
#include "SimDriveTestData.h"

#include <gtest/gtest.h>

using namespace simdrive;

namespace {

// Builds a write-single-register request to the command register 0x2000 with the code big-endian,
// so code 0x0001 gives 01 06 20 00 00 01. An accepted write is echoed, so tests compare replies
// against command(...) itself.
QByteArray command(uint16_t code)
{
    return hex("0106") + hex("2000") + QByteArray(1, char(code >> 8)) + QByteArray(1, char(code & 0xFF));
}

// Same layout as command but for any register. Returns the bus reply, or nullopt when the bus
// gives none.
std::optional<QByteArray> writeRegister(SimDriveBus &bus, uint16_t reg, uint16_t value)
{
    QByteArray pdu = hex("0106");
    for (uint16_t w : {reg, value}) {
        pdu.append(char(w >> 8));
        pdu.append(char(w & 0xFF));
    }
    return bus.handleRequest(pdu);
}

// Function 03 request with a big-endian start register and register count.
std::optional<QByteArray> readRegister(SimDriveBus &bus, uint16_t reg, uint16_t count = 1)
{
    QByteArray pdu = hex("0103");
    for (uint16_t w : {reg, count}) {
        pdu.append(char(w >> 8));
        pdu.append(char(w & 0xFF));
    }
    return bus.handleRequest(pdu);
}

uint16_t speedOf(const std::array<uint16_t, 6> &r)
{
    // r[0] is the frequency in hundredths of a hertz, and the high bytes of r[3] and r[5] are the
    // pole count and speed scale. For example, 4000 x 120 / (4 x 100) = 1200.
    return uint16_t(r[0] * 120 / ((r[3] >> 8) * (r[5] >> 8)));
}

} // namespace

TEST(SimDriveModel, ForwardStartRampsToTheTargetFrequencyAndStopRampsDown)
{
    SimDriveBus bus({1}, sampleParameters());
    SimDrive &drive = *bus.drive(1);
    ASSERT_TRUE(bus.handleRequest(command(CommandForwardStart)));
    EXPECT_EQ(drive.statusCode(), StatusForward);
    // The start command alone does not move the frequency; only advance runs the ramp.
    EXPECT_EQ(drive.statusRegisters()[0], 0);

    // Target 40.00 Hz (F113), 10.0 s per 50 Hz (F114): 5 Hz a second.
    drive.advance(4);
    // 4 s at 5 Hz a second gives 20.00 Hz, read as 2000.
    auto r = drive.statusRegisters();
    EXPECT_EQ(r[0], 2000);
    // Kept to show that the current under acceleration is higher than at steady speed.
    const uint16_t currentWhileAccelerating = r[2];
    // 10 more seconds would pass 40 Hz, but the ramp stops at the target.
    drive.advance(10);
    r = drive.statusRegisters();
    EXPECT_EQ(r[0], 4000);
    EXPECT_EQ(r[1], 304); // 380 V x 40 / 50
    EXPECT_GT(r[2], 0);
    EXPECT_LT(r[2], currentWhileAccelerating);
    EXPECT_EQ(r[4], 531); // 537 V bus, a little lower under load
    EXPECT_EQ(r[5] & 0xFF, StatusForward);
    EXPECT_EQ(speedOf(r), 1200); // 4 poles at 40 Hz

    // Decelerating stop: still turning (and shown running) until 0 Hz.
    bus.handleRequest(command(CommandDecelerateStop));
    // 2 s of deceleration at 5 Hz a second takes 40 Hz down to 30.00 Hz.
    drive.advance(2);
    EXPECT_EQ(drive.statusRegisters()[0], 3000);
    EXPECT_EQ(drive.statusCode(), StatusForward);
    // Runs past the 6 s still needed, so the frequency ends at 0 and the status turns to Stop.
    drive.advance(10);
    r = drive.statusRegisters();
    EXPECT_EQ(r[0], 0);
    EXPECT_EQ(r[1], 0);
    EXPECT_EQ(r[2], 0);
    EXPECT_EQ(r[5] & 0xFF, StatusStop);
}

TEST(SimDriveModel, ReversalFreeStopJogAndStart)
{
    SimDriveBus bus({1}, sampleParameters());
    SimDrive &drive = *bus.drive(1);
    bus.handleRequest(command(CommandForwardStart));
    // 8 s is enough to reach 40 Hz, so 20 s leaves the drive at the target.
    drive.advance(20);
    // Reverse start ramps down through 0 Hz and up again the other way.
    bus.handleRequest(command(CommandReverseStart));
    // 4 s down from 40 Hz at 5 Hz a second: still forward, at 20 Hz.
    drive.advance(4);
    EXPECT_EQ(drive.statusCode(), StatusForward);
    EXPECT_NEAR(drive.outputFrequencyHz(), 20, 1e-9);
    // 4 s to reach 0 Hz, then 4 s up the other way to 20 Hz.
    drive.advance(8);
    EXPECT_EQ(drive.statusCode(), StatusReverse);
    EXPECT_NEAR(drive.outputFrequencyHz(), 20, 1e-9);

    // A free stop drops the output to 0 at once, without any advance.
    bus.handleRequest(command(CommandFreeStop));
    EXPECT_EQ(drive.statusCode(), StatusStop);
    EXPECT_EQ(drive.outputFrequencyHz(), 0);

    // Jog: 5.00 Hz (F124) at 2.0 s per 50 Hz (F125), down again on release.
    bus.handleRequest(command(CommandForwardJog));
    // The jog ramp is 25 Hz a second, so 1 s reaches the 5.00 Hz jog cap.
    drive.advance(1);
    EXPECT_EQ(drive.statusRegisters()[0], 500);
    EXPECT_TRUE(drive.isJogging());
    bus.handleRequest(command(CommandForwardJogRelease));
    // 0.1 s at 25 Hz a second removes 2.5 Hz, leaving 2.50 Hz.
    drive.advance(0.1);
    EXPECT_EQ(drive.statusRegisters()[0], 250);
    drive.advance(1);
    EXPECT_EQ(drive.statusCode(), StatusStop);
    EXPECT_FALSE(drive.isJogging());

    // START runs in the direction of the last run or jog.
    bus.handleRequest(command(CommandReverseJog));
    bus.handleRequest(command(CommandReverseJogRelease));
    // Gives the reverse jog time to ramp back to a stop before START is sent.
    drive.advance(5);
    bus.handleRequest(command(CommandStart));
    EXPECT_EQ(drive.statusCode(), StatusReverse);
    EXPECT_EQ(drive.lastCommand(), CommandStart);

    // A jog press while running normally changes nothing.
    bus.handleRequest(command(CommandForwardJog));
    EXPECT_FALSE(drive.isJogging());
    EXPECT_EQ(drive.statusCode(), StatusReverse);
}

TEST(SimDriveModel, FaultRefusesRunCommandsUntilReset)
{
    SimDriveBus bus({1}, sampleParameters());
    SimDrive &drive = *bus.drive(1);
    bus.handleRequest(command(CommandForwardStart));
    drive.advance(3);
    // The fault is injected while running at 15 Hz (3 s at 5 Hz a second); the output drops to 0.
    drive.injectFault(StatusOvercurrent);
    EXPECT_EQ(drive.statusRegisters()[5] & 0xFF, StatusOvercurrent);
    EXPECT_EQ(drive.outputFrequencyHz(), 0);

    // A run command while faulted gets exception 04, as function 0x86 (0x06 with bit 7 set).
    EXPECT_EQ(*bus.handleRequest(command(CommandForwardStart)), hex("018604"));
    // Parameters read FFFF while the drive is faulted.
    EXPECT_EQ(*readRegister(bus, 0x0104), hex("010302FFFF"));
    // A stop command is still accepted and echoed while faulted.
    EXPECT_EQ(*bus.handleRequest(command(CommandDecelerateStop)), command(CommandDecelerateStop));

    bus.handleRequest(command(CommandReset));
    EXPECT_EQ(drive.statusCode(), StatusStop);
    // After reset, F104 reads 0x017C, which is 380.
    EXPECT_EQ(*readRegister(bus, 0x0104), hex("010302017C"));
    EXPECT_EQ(*bus.handleRequest(command(CommandForwardStart)), command(CommandForwardStart));
    // Codes below 3 are no fault; the hook keeps the drive faulted anyway.
    drive.injectFault(0);
    EXPECT_EQ(drive.statusCode(), StatusUnpredictableFault);
}

TEST(SimDriveModel, ParameterReadsFollowTheCodeRuleAndScaling)
{
    SimDriveBus bus({1}, sampleParameters());
    EXPECT_EQ(*readRegister(bus, 0x0103), hex("01030202EE"));  // 7.50 kW, 2 decimals
    EXPECT_EQ(*readRegister(bus, 0x0A05), hex("010302000F"));  // FA05: 1,5 with 1 decimal
    EXPECT_EQ(*readRegister(bus, 0x0105), hex("010302FFFF"));  // Reserved
    EXPECT_EQ(*readRegister(bus, 0x0103, 2), hex("01030402EE017C"));
    EXPECT_EQ(*readRegister(bus, 0x0106), hex("018302"));      // no such parameter
    EXPECT_EQ(*readRegister(bus, 0x011A, 2), hex("018302"));   // runs into one
    // A count of 0 and a count of 126 are both refused with exception 03.
    EXPECT_EQ(*readRegister(bus, 0x1000, 0), hex("018303"));
    EXPECT_EQ(*readRegister(bus, 0x1000, 126), hex("018303"));
    EXPECT_EQ(*bus.handleRequest(hex("01031000")), hex("018303")); // fields cut short
    // The command register reads 0 before any command has been given.
    EXPECT_EQ(*readRegister(bus, 0x2000), hex("0103020000"));
}

TEST(SimDriveModel, ParameterWritesCheckLimitsAndRefuseReadOnlyOnes)
{
    SimDriveBus bus({1}, sampleParameters());
    SimDrive &drive = *bus.drive(1);
    EXPECT_EQ(*writeRegister(bus, 0x010E, 1), hex("0106010E0001"));       // 0.1 s, the minimum
    EXPECT_EQ(*writeRegister(bus, 0x010E, 30000), hex("0106010E7530"));   // 3000.0 s, the maximum
    EXPECT_EQ(*writeRegister(bus, 0x010E, 0), hex("018603"));
    EXPECT_EQ(*writeRegister(bus, 0x010E, 30001), hex("018603"));
    // The refused writes leave the last accepted value, 30000, in place.
    EXPECT_EQ(drive.parameter("F114")->raw, 30000);

    // The upper limit of F113 is the maximum frequency F111 (50.00 Hz).
    EXPECT_EQ(*writeRegister(bus, 0x010D, 5001), hex("018603"));
    // Raising F111 to 60.00 Hz lifts the upper limit of F113, so 50.01 Hz is then accepted.
    writeRegister(bus, 0x010B, 6000);
    EXPECT_EQ(*writeRegister(bus, 0x010D, 5001), hex("0106010D1389"));
    EXPECT_EQ(*readRegister(bus, 0x010D), hex("0103021389"));

    EXPECT_EQ(*writeRegister(bus, 0x0105, 1), hex("018602")); // Reserved
    EXPECT_EQ(*writeRegister(bus, 0x0627, 13), hex("018602")); // F639 has no limits
    EXPECT_EQ(*writeRegister(bus, 0x1000, 1), hex("018602")); // status is read-only
    EXPECT_EQ(*writeRegister(bus, 0x0199, 1), hex("018602"));

    // A new target frequency takes effect while running.
    writeRegister(bus, 0x010E, 100);
    writeRegister(bus, 0x2000, CommandForwardStart);
    drive.advance(30);
    EXPECT_EQ(drive.statusRegisters()[0], 5001);
}

TEST(SimDriveModel, TableTextsBecomeParameters)
{
    // The letter after F picks the high byte and the last two decimal digits give the low byte:
    // F145 is 0x01 and 45 (0x2D). F1A5 has a non-digit in that pair and is refused.
    EXPECT_EQ(registerOfCode("F145"), 0x012D);
    EXPECT_EQ(registerOfCode("FA05"), 0x0A05);
    EXPECT_EQ(registerOfCode("F1A5"), std::nullopt);
    // Works in reverse: 0x0627 is group 6 and 39.
    EXPECT_EQ(codeOfRegister(0x0627), "F639");
    EXPECT_EQ(codeOfRegister(0x0C05), "FC05");

    // Decimal text is scaled by ten to the number of decimals, with a comma accepted as the
    // separator. 655.36 with 2 decimals would be 65536, which does not fit in 16 bits.
    EXPECT_EQ(scaleToRaw("1.15", 2), 115);
    EXPECT_EQ(scaleToRaw("12,5", 1), 125);
    EXPECT_EQ(scaleToRaw("655.36", 2), std::nullopt);
    EXPECT_EQ(scaleToRaw("-1", 0), std::nullopt);
    EXPECT_EQ(scaleToRaw("--", 0), std::nullopt);

    // A malformed code gives no limit, a parameter code gives a register limit and anything else
    // gives a number.
    EXPECT_EQ(parseLimit("F1..").kind, ParameterLimit::None);
    EXPECT_EQ(parseLimit("F111").register_, 0x010B);
    EXPECT_EQ(parseLimit("650,0").number, 650.0);

    // The lower-case code comes out upper-cased; with these limit columns the parameter is
    // read-only.
    const auto p = parameterFromRow("f201", "Stop mode", "0", "--", "text", 0);
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->readOnly);
    EXPECT_EQ(p->raw, 0);
    EXPECT_EQ(p->code, "F201");
    // A code that does not parse yields no parameter.
    EXPECT_FALSE(parameterFromRow("X", "Broken", "0", "1", "0", 0));
}
