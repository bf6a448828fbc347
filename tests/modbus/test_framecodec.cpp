/*
 * Checks FrameCodec against known values: its checksums, its ASCII and RTU framing, its strict and
 * lenient hex conversions, and its small string helpers, plus the override of DecimalSeparator.
 */
#include "modbus/FrameCodec.h"

#include <gtest/gtest.h>

using namespace FrameCodec;

TEST(FrameCodec, ChecksumsMatchPublishedVectors)
{
    EXPECT_EQ(Crc16OfBytes(QByteArray("123456789")), "374B"); // CRC-16/MODBUS 0x4B37, low byte first
    // Empty input leaves the CRC at its start value.
    EXPECT_EQ(Crc16OfBytes(QByteArray()), "FFFF");
    EXPECT_EQ(Crc16OfBytes(HexPairsToBytes("1103006B0003")), "7687");
    EXPECT_EQ(LrcOfHexText("1103006B0003"), "7E");
    EXPECT_EQ(Crc16OfBytes(HexPairsToBytes("0207")), "4112");
    EXPECT_EQ(LrcOfHexText("0207"), "F7");
    EXPECT_EQ(LrcOfHexText(""), "00");
    // A null pointer with zero length gives the same result.
    EXPECT_EQ(Crc16OfBytes(nullptr, 0), "FFFF");
}

TEST(FrameCodec, OddLengthAndLowerCaseAreTolerated)
{
    // A trailing odd digit is dropped, so "02071" is handled as "0207".
    EXPECT_EQ(LrcOfHexText("02071"), LrcOfHexText("0207"));
    EXPECT_EQ(HexPairsToBytes("02071"), HexPairsToBytes("0207"));
    EXPECT_EQ(LrcOfHexText("1103006b0003"), "7E");
    EXPECT_EQ(RtuFrame("1103006b0003"), RtuFrame("1103006B0003"));
}

TEST(FrameCodec, FramesForBothModes)
{
    const QByteArray ascii = AsciiFrame("010310000006");
    EXPECT_EQ(ascii, QByteArray(":010310000006E6\r\n"));
    // 17 bytes: ':' plus 12 body digits plus 2 LRC digits plus CR LF.
    EXPECT_EQ(ascii.size(), 17);
    // Lower-case characters of a typed body go on the wire as typed.
    EXPECT_EQ(AsciiFrame("0103100a0001"), QByteArray(":0103100a0001E1\r\n"));

    const QByteArray rtu = RtuFrame("010310000006");
    // 6 body bytes plus 2 CRC bytes.
    EXPECT_EQ(rtu.size(), 8);
    EXPECT_EQ(BytesToHex(rtu), "010310000006C108");
}

TEST(FrameCodec, NonHexPairRaisesConversionErrorNamingThePair)
{
    try {
        HexPairsToBytes("01G3");
        FAIL() << "expected a conversion error";
    } catch (const HexConversionError &e) {
        // The message quotes the pair that failed.
        EXPECT_NE(std::string(e.what()).find("'G3'"), std::string::npos);
    }
    // A space is not a hex digit either.
    EXPECT_THROW(RtuFrame("01 3"), HexConversionError);
}

TEST(FrameCodec, LenientByteReadingFollowsTheDigitWalk)
{
    EXPECT_EQ(HexTextToByte("7e"), 0x7E);
    EXPECT_EQ(HexTextToByte("FF"), 0xFF);
    // A non-hex character repeats the previous digit's value.
    EXPECT_EQ(HexTextToByte("3G"), 0x33);
    EXPECT_EQ(HexTextToByte("G"), 0x00);
    // Only the last two positions weigh in an 8-bit sum.
    EXPECT_EQ(HexTextToByte("ABC"), 0xBC);
}

TEST(FrameCodec, NonHexCheckLooksBetweenColonAndLineEnd)
{
    EXPECT_FALSE(HasNonHexChar(":\r\n"));
    EXPECT_FALSE(HasNonHexChar(":0103020001F9\r\n"));
    // Here lower-case digits count as non-hex, unlike in LrcOfHexText.
    EXPECT_TRUE(HasNonHexChar(":0103020001f9\r\n"));
    EXPECT_TRUE(HasNonHexChar(":01 3020001F9\r\n"));
}

TEST(FrameCodec, StringHelpers)
{
    EXPECT_EQ(CountOccurrences("0A0A0", "0"), 3);
    EXPECT_EQ(CountOccurrences("abab", "ab"), 4);
    EXPECT_EQ(RightChars("abc", 5), "abc");
    EXPECT_EQ(RightChars("abcdef", 2), "ef");
    EXPECT_EQ(LeftChars("abc", 5), "abc");
    // Spaces around the digits and empty text both pass.
    EXPECT_TRUE(IsAllDigits(" 123 "));
    EXPECT_TRUE(IsAllDigits(""));
    EXPECT_FALSE(IsAllDigits("1a"));
    EXPECT_EQ(HexField(0x2000, 4), "2000");
    // The width is a minimum, and -1 is shown as its 32-bit pattern.
    EXPECT_EQ(HexField(0x1FFFF, 4), "1FFFF");
    EXPECT_EQ(HexField(-1, 4), "FFFFFFFF");
    EXPECT_EQ(HexField(5, 2), "05");
}

TEST(DecimalSeparator, OverrideWinsOverLocale)
{
    // An override wins over the locale; an empty override gives the locale's separator back.
    DecimalSeparator::OverrideForTests(",");
    EXPECT_EQ(DecimalSeparator::ReadDecimalSeparator(), ",");
    DecimalSeparator::OverrideForTests(QString());
    EXPECT_FALSE(DecimalSeparator::ReadDecimalSeparator().isEmpty());
}
