/*
 * Tests the status scan helpers: the request body for six registers from 1000H, and the decoding
 * of a six-register reply into display texts. It also covers the two-decimal and padding helpers,
 * the speed calculation, and the table of machine status texts and lamps. Replies are built in the
 * byte layout the engine leaves in its reply buffer.
 */
#include "drive/StatusScan.h"
#include "params/ParamRules.h"

#include <gtest/gtest.h>
#include <initializer_list>

using namespace StatusScan;

namespace {
using ReplyBytes = std::array<uint8_t, EngineState::ReplyBufferSize>;

// A status reply as the engine leaves it: slave, 03, byte count 12, six registers.
ReplyBytes StatusReply(int slave, std::initializer_list<uint16_t> registers)
{
    // Value-initialised, so bytes past the registers are zero. The byte count is twice the number
    // of registers, and each register is written high byte first.
    ReplyBytes bytes{};
    bytes[0] = uint8_t(slave);
    bytes[1] = 0x03;
    bytes[2] = uint8_t(2 * registers.size());
    int at = 3;
    for (uint16_t value : registers) {
        bytes[at++] = uint8_t(value >> 8);
        bytes[at++] = uint8_t(value & 0xFF);
    }
    return bytes;
}
} // namespace

TEST(StatusScanTest, RequestReadsSixRegistersFrom1000H)
{
    // The body is hex text: the slave, function 03, start 1000 and count 0006, with the slave as
    // two capital digits (247 as F7).
    EXPECT_EQ(StatusRequestBody(1), "010310000006");
    EXPECT_EQ(StatusRequestBody(247), "F70310000006");
}

TEST(StatusScanTest, ReplyOfARunningDriveIsScaledForDisplay)
{
    // The registers 0x1388, 0x017C, 0x0253 and 0x021C are 5000, 380, 595 and 540, shown as 50.00,
    // 380, 5.95 and 540. The high bytes of 0x0400 and 0x1901 are 4 and 25, the two factors in the
    // speed comment, and the low byte 01 is the status code.
    const auto reading = DecodeStatusReply(StatusReply(1, {0x1388, 0x017C, 0x0253, 0x0400, 0x021C, 0x1901}), ".");
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->slave, 1);
    EXPECT_EQ(reading->frequency, "50.00");
    EXPECT_EQ(reading->outputVoltage, "380");
    EXPECT_EQ(reading->outputCurrent, "5.95");
    EXPECT_EQ(reading->dcVoltage, "540");
    EXPECT_EQ(reading->speed, "6000"); // 5000 x 120 / (4 x 25)
    EXPECT_EQ(reading->statusCode, 1);
    EXPECT_EQ(reading->machineStatus, "Forward Start");
}

TEST(StatusScanTest, HundredthsKeepTwoDecimalsWithTheLocaleSeparator)
{
    // The fraction is always two digits: 5 hundredths is 0.05, and 65535, the largest register
    // value, is 655.35.
    EXPECT_EQ(HundredthsText(0, "."), "0.00");
    EXPECT_EQ(HundredthsText(5, "."), "0.05");
    EXPECT_EQ(HundredthsText(5020, "."), "50.20");
    EXPECT_EQ(HundredthsText(5025, ","), "50,25");
    EXPECT_EQ(HundredthsText(65535, "."), "655.35");
}

TEST(StatusScanTest, PadDecimalsFillsTheFractionButNeverCutsIt)
{
    // Padding only adds zeros up to the count. A longer fraction such as 0.125 stays whole, and a
    // count of 0 adds no separator.
    EXPECT_EQ(PadDecimals("12", 2, "."), "12.00");
    EXPECT_EQ(PadDecimals("0.5", 2, "."), "0.50");
    EXPECT_EQ(PadDecimals("0.125", 2, "."), "0.125");
    EXPECT_EQ(PadDecimals("7", 0, "."), "7");
    EXPECT_EQ(PadDecimals("3,5", 1, ","), "3,5");
}

TEST(StatusScanTest, SpeedTruncatesAndReportsAZeroFactorAsNotAvailable)
{
    // 5000 x 120 / (4 x 100) = 1500. 65535 x 120 = 7864200 shows that the product does not wrap at
    // 16 bits. A zero in either factor gives SpeedNotAvailable.
    EXPECT_EQ(SpeedText(5000, 4, 100), "1500");
    EXPECT_EQ(SpeedText(1, 7, 3), "5"); // 120 / 21 truncated
    EXPECT_EQ(SpeedText(65535, 1, 1), "7864200");
    EXPECT_EQ(SpeedText(5000, 0, 25), SpeedNotAvailable);
    EXPECT_EQ(SpeedText(5000, 4, 0), SpeedNotAvailable);

    // The other values of such a reply are shown as usual.
    const auto reading = DecodeStatusReply(StatusReply(3, {0x1388, 0x017C, 0x0253, 0x00FF, 0x021C, 0x0002}), ".");
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->speed, SpeedNotAvailable);
    EXPECT_EQ(reading->frequency, "50.00");
    EXPECT_EQ(reading->dcVoltage, "540");
    EXPECT_EQ(reading->machineStatus, "Reverse Start");
}

// Every machine status code the drive reports, with its text and the lamps it lights;
// codes past the table are faults without a name.
TEST(StatusScanTest, EveryStatusCodeHasItsTextAndLamps)
{
    const char *const texts[] = {"Stop", "Forward Start", "Reverse Start", "Unpredictable Fault", "OC", "OE", "PF1",
                                 "0L1", "LU", "OH", "OL2", "ERR", "LL", "ESP", "ERR1", "ERR2", "ERR3", "ERR4", "OC1",
                                 "PFO", "AErr", "EP3", "EP", "PP", "nP", "Err5"};
    // Every code from 3 up, named or not, lights the same lamps: an olive stop lamp and a red
    // fault lamp.
    const StateLamps fault{.stop = LampColour::Olive, .fault = LampColour::Red};
    for (int code = 0; code < 26; ++code) {
        SCOPED_TRACE(code);
        EXPECT_EQ(MachineStatusText(code), texts[code]);
        const std::optional<StatusReading> reading =
            DecodeStatusReply(StatusReply(1, {0x1388, 0x017C, 0x0253, 0x0400, 0x021C, uint16_t(0x1900 | code)}), ".");
        ASSERT_TRUE(reading);
        EXPECT_EQ(reading->machineStatus, texts[code]);
        const StateLamps expected = code == 0   ? StateLamps{.stop = LampColour::Olive}
                                    : code == 1 ? StateLamps{.run = LampColour::Lime, .fwd = LampColour::Lime}
                                    : code == 2 ? StateLamps{.run = LampColour::Lime, .rev = LampColour::Lime}
                                                : fault;
        EXPECT_EQ(LampsForStatus(code), expected);
    }
    for (int code : {26, 100, 255}) {
        EXPECT_EQ(MachineStatusText(code), "Unpredictable Fault") << code;
        EXPECT_EQ(LampsForStatus(code), fault) << code;
    }
}

TEST(StatusScanTest, ReplyWithoutAllSixRegistersIsNotDecoded)
{
    // Two registers give a byte count of 4, and no reading is returned.
    EXPECT_FALSE(DecodeStatusReply(StatusReply(1, {0x1388, 0x017C}), "."));
}

