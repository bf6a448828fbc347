/*
 * Checks the parameter rules the rest of the program builds on, by calling the free functions
 * directly with literal inputs and no window, line or drive. The rules covered are how many
 * decimals each code carries in each drive series, and how a code such as "A05" becomes a number
 * and a register address. They also cover how typed text is normalised and turned into a 16-bit
 * register word and back, and how the modify button's input becomes a write request or a refusal.
 * The decimal-place test rebuilds its expected table from the text lists in this file and compares
 * it against every possible code.
 */
#include "base/ConversionError.h"
#include "base/DataError.h"
#include "params/ParamRules.h"
#include "params/ParameterCode.h"

#include <QMap>
#include <QRegularExpression>
#include <QStringList>
#include <gtest/gtest.h>

namespace {
// The drive maker's decimal-place lists for the series below 22 kW, as published, and the
// eight codes in which the series above 30 kW differs. Written out again here, apart from
// the program's own ranges, so that a slip in either shows.
const char *const OneDecimal =
    "102, 110, 114 to 117, 120, 125, 126, 215, 217, 241, 257, 272, 277 to 280, 304, 305, 310, 326, 404, 410, "
    "416, 450, 519 to 548, 557 to 572, 610, 619, 623, 626, 634, 635, 657, 701, 712, 715, 718, 728, 730, 755, "
    "801, 803, 809, 822, 823, 825, 829, 844, 848, 849, 870, 876 to 880, 905, 1003 to 1005, 1010, 1011, 1016, "
    "1017, 1020 to 1022, 1029 to 1032, 1058, 1066, 1201, 1202, 1205, 1209, 1216, 1217, 1223, 1225, 1230, "
    "1235, 1245";
const char *const TwoDecimals =
    "103, 105, 109, 111 to 113, 118, 124, 127 to 130, 133, 140, 142, 144, 146, 148, 150, 155, 157, 210, 211, "
    "307, 308, 312, 400 to 403, 405 to 409, 411 to 415, 417 to 420, 424, 425, 428, 429, 433, 434, 436, 440, "
    "446, 462 to 473, 504 to 518, 601, 604, 605, 628, 633, 636, 637, 651 to 653, 656, 658 to 660, 711, 714, "
    "738, 758, 808, 810 to 821, 826 to 828, 837 to 840, 842, 843, 851 to 855, 871, 872, 889, 1009, 1019, 1060";
const char *const ThreeDecimals = "134, 258, 259, 806, 807, 832 to 835, 873, 887, 888, 1207, 1215, 1229, 1234";
// Each row is {code, places below 22 kW, places above 30 kW}; the middle column is checked against
// the lists above before the third column replaces it.
const int AboveDifferences[][3] = {{103, 2, 1}, {728, 1, 0}, {806, 3, 1}, {807, 3, 1},
                                   {808, 2, 3}, {809, 1, 2}, {813, 2, 0}, {815, 2, 0}};

// Splits each list on ", " and each item on " to ", so a lone number has the same first and last
// end and the inner loop runs once. Codes in no list stay absent, and the callers read absence as
// zero places.
QMap<int, int> PublishedBelow22kW()
{
    QMap<int, int> places;
    const std::pair<const char *, int> lists[] = {{OneDecimal, 1}, {TwoDecimals, 2}, {ThreeDecimals, 3}};
    for (const auto &[list, p] : lists) {
        for (const QString &item : QString::fromLatin1(list).split(QStringLiteral(", "))) {
            const QStringList ends = item.split(QStringLiteral(" to "));
            for (int code = ends.first().toInt(); code <= ends.last().toInt(); ++code) {
                // A code listed twice would let the later list silently win, so it fails the test
                // instead.
                EXPECT_FALSE(places.contains(code)) << code << " appears in two lists";
                places[code] = p;
            }
        }
    }
    return places;
}
} // namespace

TEST(ParamRules, DecimalPlacesFollowThePublishedListsOfBothSeries)
{
    const QMap<int, int> below = PublishedBelow22kW();
    QMap<int, int> above = below;
    for (const auto &d : AboveDifferences) {
        ASSERT_EQ(below.value(d[0]), d[1]) << d[0];
        above[d[0]] = d[2];
    }
    // Every code number a parameter can have: groups 0 to F, indexes 00 to 99.
    int differences = 0;
    for (int group = 0; group < 16; ++group) {
        for (int index = 0; index < 100; ++index) {
            // Group g and index i give code g*100+i, so group A, index 05 is 1005, the same number
            // ParamCodeNumber gives "A05" below.
            const int code = group * 100 + index;
            // Series index 0 is the table below 22 kW and index 1 the table above 30 kW; a code
            // missing from the map must give 0.
            ASSERT_EQ(ParamDecimalPlaces(code, 0), below.value(code, 0)) << "series 0, code " << code;
            ASSERT_EQ(ParamDecimalPlaces(code, 1), above.value(code, 0)) << "series 1, code " << code;
            differences += ParamDecimalPlaces(code, 0) != ParamDecimalPlaces(code, 1);
        }
    }
    // Eight is the number of AboveDifferences rows, so no other code may differ between the two
    // series.
    EXPECT_EQ(differences, 8);
    // No series selected: whole numbers everywhere.
    EXPECT_EQ(ParamDecimalPlaces(103, -1), 0);
    EXPECT_EQ(ParamDecimalPlaces(134, 2), 0);
}

TEST(ParamRules, CodeNumbersAndRegisterAddresses)
{
    EXPECT_EQ(ParamCodeNumber("103"), 103);
    // The group character counts as its hex value times 100, in either case: "A05" is 10*100+5 and
    // "c45" is 12*100+45.
    EXPECT_EQ(ParamCodeNumber("A05"), 1005);
    EXPECT_EQ(ParamCodeNumber("c45"), 1245);
    EXPECT_EQ(ParamRegisterAddress("103"), "0103");
    // The group is the high byte and the index the low byte: "145" is 0x01 and 45 = 0x2D, and
    // "f99" is 0x0F and 99 = 0x63.
    EXPECT_EQ(ParamRegisterAddress("145"), "012D");
    EXPECT_EQ(ParamRegisterAddress("A05"), "0A05");
    EXPECT_EQ(ParamRegisterAddress("f99"), "0F63");
    EXPECT_EQ(ParamRegisterAddress("639"), "0627");
    // Anything but one hex group character followed by two decimal digits throws DataError instead
    // of giving an address.
    for (const char *bad : {"", "10", "1034", "G03", "1X3", " 13"})
        EXPECT_THROW(ParamRegisterAddress(bad), DataError) << bad;
}

// Files, compare and the command line name a parameter with or without its "F", in either
// case; a hex index or a Unicode digit names none.
TEST(ParamRules, ParameterNamesInFilesAndOnTheCommandLine)
{
    EXPECT_EQ(NormalisedParameterCode(" f113 "), QString("F113"));
    EXPECT_EQ(NormalisedParameterCode("113"), QString("F113"));
    EXPECT_EQ(NormalisedParameterCode("a05"), QString("FA05"));
    EXPECT_EQ(NormalisedParameterCode("FA05"), QString("FA05"));
    // A three-character name that starts with F is read as group F, so "F11" becomes FF11, not
    // F011.
    EXPECT_EQ(NormalisedParameterCode("F11"), QString("FF11")); // group F, index 11
    for (const char *none : {"", "F", "F1A3", "FF1", "F1123", "G103", "X103", "F1 3", "F\u0661\u0662\u0663"})
        EXPECT_EQ(NormalisedParameterCode(QString::fromUtf8(none)), std::nullopt) << none;
    // SplitCodeCharacters gives both forms of one code: C45 is register 0x0C2D and number 1245.
    EXPECT_EQ(SplitCodeCharacters("C45")->registerAddress(), 0x0C2D);
    EXPECT_EQ(SplitCodeCharacters("c45")->number(), 1245);
}

TEST(ParamRules, NormalisingCutsNeverRounds)
{
    EXPECT_EQ(NormaliseDecimals("5", 2, "."), "5.00");
    EXPECT_EQ(NormaliseDecimals("5", 1, "."), "5.0");
    // A leading separator gains a zero, and missing places are padded with zeros.
    EXPECT_EQ(NormaliseDecimals(",5", 1, ","), "0,5");
    EXPECT_EQ(NormaliseDecimals("12.9", 0, "."), "12");
    // Extra places are cut, not rounded: 12.345 at two places gives 12.34, and 12.999 at one place
    // gives 12.9.
    EXPECT_EQ(NormaliseDecimals("12.345", 2, "."), "12.34");
    EXPECT_EQ(NormaliseDecimals("12.999", 1, "."), "12.9");
    EXPECT_EQ(NormaliseDecimals("7.", 3, "."), "7.000");
    EXPECT_EQ(NormaliseDecimals("12", 0, "."), "12");
    EXPECT_EQ(NormaliseDecimals(".", 0, "."), "");
    // Another separator is not a decimal point to the rule.
    EXPECT_EQ(NormaliseDecimals("12,5", 1, "."), "12,5.0");
}

TEST(ParamRules, RegisterWordsOfValues)
{
    // The text is scaled by ten to the power of its places: 5.00 at two places is 500 = 0x01F4,
    // and 0,5 at one place is 5.
    EXPECT_EQ(ValueToRegister("5.00", 2, "."), "01F4");
    EXPECT_EQ(ValueToRegister("5.0", 1, "."), "0032");
    EXPECT_EQ(ValueToRegister("0,5", 1, ","), "0005");
    EXPECT_EQ(ValueToRegister("12", 0, "."), "000C");
    EXPECT_EQ(ValueToRegister("0", 0, "."), "0000");
    EXPECT_EQ(ValueToRegister("1234", 0, "."), "04D2");
    // Binary fractions: 1.15 x 100 is 114.99999999999999 in a double.
    EXPECT_EQ(ValueToRegister("1.15", 2, "."), "0073");
    EXPECT_EQ(ValueToRegister("0.29", 2, "."), "001D");
    EXPECT_EQ(ValueToRegister("4.35", 2, "."), "01B3");
    // 0xFFFF = 65535 is the largest word, reached as 65.535 at three places or 655.35 at two;
    // 655.36 would need 65536.
    EXPECT_EQ(ValueToRegister("65.535", 3, "."), "FFFF");
    EXPECT_EQ(ValueToRegister("655.35", 2, "."), "FFFF");
    // Beyond one register word nothing is made up.
    EXPECT_EQ(ValueToRegister("655.36", 2, "."), std::nullopt);
    EXPECT_EQ(ValueToRegister("65536", 0, "."), std::nullopt);
    EXPECT_EQ(ValueToRegister("99999999999999999999999", 0, "."), std::nullopt);
    EXPECT_EQ(ValueToRegister("99999999999999999999999.0", 1, "."), std::nullopt);
    // A second separator, or a separator other than the one given, throws ConversionError instead
    // of giving nullopt.
    EXPECT_THROW(ValueToRegister("1.2.3", 1, "."), ConversionError);
    EXPECT_THROW(ValueToRegister("12,5", 0, "."), ConversionError);
    EXPECT_EQ(LargestRegisterValue(2, ","), "655,35");
}

TEST(ParamRules, ValuesOfRegisterWords)
{
    EXPECT_EQ(RegisterToValue(0x01F4, 2, "."), "5.00");
    // The word is divided by ten to the power of the places: 500 shows as 5.00 at two places or
    // 50.0 at one, and 7 at three places gets leading zeros as 0.007.
    EXPECT_EQ(RegisterToValue(0x01F4, 1, "."), "50.0");
    EXPECT_EQ(RegisterToValue(0x04D2, 2, "."), "12.34");
    EXPECT_EQ(RegisterToValue(0x04B0, 2, "."), "12.00");
    EXPECT_EQ(RegisterToValue(0x0005, 1, ","), "0,5");
    EXPECT_EQ(RegisterToValue(0, 3, "."), "0.000");
    EXPECT_EQ(RegisterToValue(7, 3, "."), "0.007");
    EXPECT_EQ(RegisterToValue(0xFFFE, 0, "."), "65534");
    // PadDecimals only adds zeros and never cuts, so 0.125 at two places keeps its third digit.
    EXPECT_EQ(PadDecimals("12", 2, "."), "12.00");
    EXPECT_EQ(PadDecimals("0.5", 2, "."), "0.50");
    EXPECT_EQ(PadDecimals("0.125", 2, "."), "0.125");
    EXPECT_EQ(PadDecimals("7", 0, "."), "7");
}

TEST(ParamRules, KeyFilterAndNumbers)
{
    // Backspace (8), digits and the given separator pass; a point when the separator is a comma,
    // signs, exponents and spaces do not.
    for (QChar key : {QChar(8), QChar(u'0'), QChar(u'9'), QChar(u',')})
        EXPECT_TRUE(ModifyKeyAccepted(key, ",")) << int(key.unicode());
    for (QChar key : {QChar(u'.'), QChar(u'-'), QChar(u'e'), QChar(u' '), QChar(u'+')})
        EXPECT_FALSE(ModifyKeyAccepted(key, ",")) << int(key.unicode());
    EXPECT_TRUE(IsDecimalText("12.5", "."));
    EXPECT_TRUE(IsDecimalText(".5", "."));
    EXPECT_FALSE(IsDecimalText("12,5", "."));
    EXPECT_FALSE(IsDecimalText(".", "."));
    EXPECT_FALSE(IsDecimalText("1.2.3", "."));
    // DecimalValue accepts a minus sign, although the key filter refuses one.
    EXPECT_DOUBLE_EQ(DecimalValue("-100,5", ","), -100.5);
    EXPECT_THROW(DecimalValue("1,2,3", ","), ConversionError);
    // The slave address is read as decimal and written as two hex digits: 17 is 0x11.
    EXPECT_EQ(SlaveAddressHex("17"), "11");
    EXPECT_THROW(SlaveAddressHex("x"), ConversionError);
}

TEST(ParamRules, WriteRequestsOfTheModifyButton)
{
    using Outcome = ModifyResult::Outcome;
    ModifyInput in;
    in.text = "5";
    in.min = "0.00";
    in.max = "650.00";
    in.codeChars = "103";
    in.machineIdText = "1";
    in.separator = ".";
    in.seriesIndex = 0;
    // Slave 01, function 06, register 0103, word 01F4: code 103 has two places in series 0, so 5
    // becomes 5.00 and then 500.
    ModifyResult r = PrepareParamWrite(in);
    EXPECT_EQ(r.outcome, Outcome::Queued);
    EXPECT_TRUE(r.rangeChecked);
    EXPECT_EQ(r.normalisedText, "5.00");
    EXPECT_EQ(r.request, "01060103" "01F4");

    // In series 1 code 103 has one place, so the same 5 becomes 5.0 and the word 50 = 0x32.
    in.seriesIndex = 1;
    r = PrepareParamWrite(in);
    EXPECT_EQ(r.normalisedText, "5.0");
    EXPECT_EQ(r.request, "010601030032");

    // Both limits are inclusive; one past is refused.
    in.text = "650.00";
    EXPECT_EQ(PrepareParamWrite(in).outcome, Outcome::Queued);
    in.text = "0";
    EXPECT_EQ(PrepareParamWrite(in).outcome, Outcome::Queued);
    in.text = "650.01";
    EXPECT_EQ(PrepareParamWrite(in).outcome, Outcome::OutOfRange);

    // A limit naming another parameter leaves the range to the drive.
    in.min = "F112";
    in.text = "999";
    r = PrepareParamWrite(in);
    EXPECT_EQ(r.outcome, Outcome::Queued);
    EXPECT_FALSE(r.rangeChecked);
    // ... but not what a register cannot carry (999.0 x 10 fits, 9999.0 x 10 does not).
    in.text = "9999";
    EXPECT_EQ(PrepareParamWrite(in).outcome, Outcome::TooLarge);

    // A limit that is empty or "--" on either side makes the parameter not modifiable, whatever
    // the text.
    for (const auto &[min, max] : {std::pair{"--", "--"}, {"", "5"}, {"0", ""}, {"0", "--"}}) {
        in.min = min;
        in.max = max;
        in.text = "1";
        EXPECT_EQ(PrepareParamWrite(in).outcome, Outcome::NotModifiable) << min << " " << max;
    }
    in.min = "0";
    in.max = "5";
    // Text of only spaces counts as not modifiable, while truly empty text has its own outcome.
    in.text = " ";
    EXPECT_EQ(PrepareParamWrite(in).outcome, Outcome::NotModifiable);
    in.text = "";
    EXPECT_EQ(PrepareParamWrite(in).outcome, Outcome::EmptyInput);

    // Write-all writes stored values without limits.
    in.min = "--";
    in.max = "--";
    in.text = "7.5";
    in.skipChecks = true;
    in.codeChars = "A05";
    in.machineIdText = "12";
    in.seriesIndex = 0;
    r = PrepareParamWrite(in);
    // Slave 12 is 0x0C, and A05 is register 0x0A05 with one place in series 0, so 7.5 becomes 75 =
    // 0x4B even with both limits "--".
    EXPECT_EQ(r.request, "0C060A05004B");

    // Only a separator for a parameter without decimals leaves nothing to write.
    in.codeChars = "100";
    // Code 100 is in no list and has zero places, so "." normalises to an empty string.
    in.text = ".";
    EXPECT_EQ(PrepareParamWrite(in).outcome, Outcome::NothingToWrite);

    in.skipChecks = false;
    in.min = "0";
    in.max = "10";
    in.text = "1.2.3";
    EXPECT_THROW(PrepareParamWrite(in), ConversionError);
}

// A value is never cut to the parameter's decimals: a digit that would be lost refuses it,
// zeros that would be lost do not. Write-all's stored values are the walk's to check.
TEST(ParamRules, LimitsNamedByOtherParametersAndTheRangeLine)
{
    // Only an upper-case F followed by exactly three characters counts; the text is trimmed and
    // the F dropped.
    EXPECT_EQ(LimitParameterCode("F112"), QString("112"));
    EXPECT_EQ(LimitParameterCode(" FA05 "), QString("A05"));
    for (const char *notNamed : {"0.50", "--", "", "F1", "F1123", "FG12", "f112", "112"})
        EXPECT_EQ(LimitParameterCode(notNamed), std::nullopt) << notNamed;

    // The limit carries the decimals of the parameter that holds it; FFFF is no value.
    EXPECT_EQ(LimitValue("111", 5000, 0, "."), QString("50.00"));
    EXPECT_EQ(LimitValue("103", 75, 1, ","), QString("7,5"));
    EXPECT_EQ(LimitValue("111", 0xFFFF, 0, "."), std::nullopt);

    EXPECT_EQ(RangeLabelText("0,0", "650,0"), "Please input data (0,0----650,0)");
    EXPECT_EQ(RangeLabelText("F112", "F111"), "Please input data (F112----F111)");
    // The resolved values are appended only when both of them are present.
    EXPECT_EQ(RangeLabelText("F112", "F111", "0.50", "50.00"), "Please input data (F112----F111)  =  0.50----50.00");
    EXPECT_EQ(RangeLabelText("F112", "F111", "0.50", ""), "Please input data (F112----F111)");
    EXPECT_EQ(RangeLabelText("", ""), "Please input data");
}

TEST(ParamRules, ExtraDecimalsAreRefusedUnlessTheyAreZeros)
{
    using Outcome = ModifyResult::Outcome;
    // Only non-zero digits beyond the places count, so 7.50 at one place and "12." at zero places
    // pass.
    EXPECT_TRUE(HasMoreDecimals("7.55", 1, "."));
    EXPECT_TRUE(HasMoreDecimals("12.9", 0, "."));
    EXPECT_TRUE(HasMoreDecimals("0,001", 2, ","));
    EXPECT_FALSE(HasMoreDecimals("7.50", 1, "."));
    EXPECT_FALSE(HasMoreDecimals("12.", 0, "."));
    EXPECT_FALSE(HasMoreDecimals("7.5", 1, "."));
    EXPECT_FALSE(HasMoreDecimals("75", 0, "."));
    EXPECT_EQ(MoreDecimalsText("F114", 1, "7.55"), "F114 carries 1 decimal(s); 7.55 has more.");

    ModifyInput in;
    in.min = "0.1";
    in.max = "3000.0";
    in.codeChars = "114";
    in.machineIdText = "1";
    in.separator = ".";
    in.seriesIndex = 0;
    in.text = "7.55";
    ModifyResult r = PrepareParamWrite(in);
    EXPECT_EQ(r.outcome, Outcome::MoreDecimals);
    EXPECT_EQ(r.decimals, 1);
    EXPECT_TRUE(r.request.isEmpty());
    in.text = "7.50";
    // Code 114 is register 0x010E; 7.50 passes because its extra digit is zero, and it is sent as
    // 75 = 0x4B.
    EXPECT_EQ(PrepareParamWrite(in).request, "0106010E004B");
    in.text = "7.55";
    in.skipChecks = true;
    EXPECT_EQ(PrepareParamWrite(in).outcome, Outcome::Queued);

    // The sequence's "Data" cell and the clone list: two decimals after a lone separator.
    EXPECT_EQ(NormaliseDecimalsFillingTwo("5.", 3, "."), "5.00");
    EXPECT_EQ(NormaliseDecimalsFillingTwo("5.1", 3, "."), "5.100");
    EXPECT_EQ(NormaliseDecimalsFillingTwo(",5", 3, ","), "0,500");
    EXPECT_EQ(NormaliseDecimalsFillingTwo("5", 3, "."), "5.000");
    EXPECT_EQ(NormaliseDecimalsFillingTwo("5.", 1, "."), "5.0");
    EXPECT_EQ(NormaliseDecimalsFillingTwo("12.", 0, "."), "12");
}
