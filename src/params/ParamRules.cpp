/*
 * Converts between parameter codes, register words and the value texts shown, and builds the read
 * and write request texts. A code's characters are split into group and index to give its number
 * and register address. The number and the drive series choose how many decimals the value
 * carries. Value texts are scaled by ten to that power into a 16-bit word, and back.
 * PrepareParamWrite runs the checks in a fixed order: limits, range, number, decimals,
 * normalising, word size. Only then does it build the write request.
 */
#include "params/ParamRules.h"

#include "base/ConversionError.h"
#include "base/DataError.h"
#include "modbus/FrameCodec.h"
#include "params/ParameterCode.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace {
CodeCharacters SplitCode(const QString &codeChars)
{
    const std::optional<CodeCharacters> parts = SplitCodeCharacters(codeChars);
    // The parsing itself is SplitCodeCharacters; this wrapper turns its empty result into a
    // DataError for callers that need a code.
    if (!parts)
        throw DataError(QStringLiteral("\"%1\" is not a parameter code: it must be a group character (0 to 9 or A "
                                       "to F) followed by a two-digit index.")
                            .arg(codeChars));
    return *parts;
}

struct CodeRange
{
    int first;
    int last;
};

bool InRanges(int code, std::initializer_list<CodeRange> ranges)
{
    // Both bounds are inclusive; a single code is given as a range of one.
    for (const CodeRange &r : ranges)
        if (code >= r.first && code <= r.last)
            return true;
    return false;
}

// The drive firmware's lists for the series below 22 kW; single codes are ranges of one.
int DecimalPlacesBelow22kW(int code)
{
    // The lists are tried from three decimals down, and the first match wins; a code in none has
    // 0.
    if (InRanges(code, {{134, 134}, {258, 259}, {806, 807}, {832, 835}, {873, 873}, {887, 888}, {1207, 1207},
                        {1215, 1215}, {1229, 1229}, {1234, 1234}}))
        return 3;
    if (InRanges(code, {{103, 103}, {105, 105}, {109, 109}, {111, 113}, {118, 118}, {124, 124}, {127, 130},
                        {133, 133}, {140, 140}, {142, 142}, {144, 144}, {146, 146}, {148, 148}, {150, 150},
                        {155, 155}, {157, 157}, {210, 211}, {307, 308}, {312, 312}, {400, 403}, {405, 409},
                        {411, 415}, {417, 420}, {424, 425}, {428, 429}, {433, 434}, {436, 436}, {440, 440},
                        {446, 446}, {462, 473}, {504, 518}, {601, 601}, {604, 605}, {628, 628}, {633, 633},
                        {636, 637}, {651, 653}, {656, 656}, {658, 660}, {711, 711}, {714, 714}, {738, 738},
                        {758, 758}, {808, 808}, {810, 821}, {826, 828}, {837, 840}, {842, 843}, {851, 855},
                        {871, 872}, {889, 889}, {1009, 1009}, {1019, 1019}, {1060, 1060}}))
        return 2;
    if (InRanges(code, {{102, 102}, {110, 110}, {114, 117}, {120, 120}, {125, 126}, {215, 215}, {217, 217},
                        {241, 241}, {257, 257}, {272, 272}, {277, 280}, {304, 305}, {310, 310}, {326, 326},
                        {404, 404}, {410, 410}, {416, 416}, {450, 450}, {519, 548}, {557, 572}, {610, 610},
                        {619, 619}, {623, 623}, {626, 626}, {634, 635}, {657, 657}, {701, 701}, {712, 712},
                        {715, 715}, {718, 718}, {728, 728}, {730, 730}, {755, 755}, {801, 801}, {803, 803},
                        {809, 809}, {822, 823}, {825, 825}, {829, 829}, {844, 844}, {848, 849}, {870, 870},
                        {876, 880}, {905, 905}, {1003, 1005}, {1010, 1011}, {1016, 1017}, {1020, 1022},
                        {1029, 1032}, {1058, 1058}, {1066, 1066}, {1201, 1202}, {1205, 1205}, {1209, 1209},
                        {1216, 1217}, {1223, 1223}, {1225, 1225}, {1230, 1230}, {1235, 1235}, {1245, 1245}}))
        return 1;
    return 0;
}

// The series above 30 kW keeps the same lists except for these codes.
int DecimalPlacesAbove30kW(int code)
{
    // For example, 103 carries 2 decimals below 22 kW but 1 here.
    switch (code) {
    case 103: return 1;
    case 728: return 0;
    case 806: return 1;
    case 807: return 1;
    case 808: return 3;
    case 809: return 2;
    case 813: return 0;
    case 815: return 0;
    default: return DecimalPlacesBelow22kW(code);
    }
}

long long PowerOfTen(int p)
{
    // Gives 1 for p of 0 or less.
    long long factor = 1;
    for (int i = 0; i < p; ++i)
        factor *= 10;
    return factor;
}
} // namespace

int ParamCodeNumber(const QString &codeChars)
{
    return SplitCode(codeChars).number();
}

QString ParamRegisterAddress(const QString &codeChars)
{
    return FrameCodec::HexField(SplitCode(codeChars).registerAddress(), 4);
}

int ParamDecimalPlaces(int codeNumber, int seriesIndex)
{
    // Any series index other than 0 or 1 gives 0 decimals.
    if (seriesIndex == 0)
        return DecimalPlacesBelow22kW(codeNumber);
    if (seriesIndex == 1)
        return DecimalPlacesAbove30kW(codeNumber);
    return 0;
}

QString NormaliseDecimals(const QString &input, int p, const QString &separator)
{
    const qsizetype at = separator.isEmpty() ? -1 : input.indexOf(separator);
    // No separator in the text: "7" with p 2 and "." gives "7.00". An empty separator counts as
    // none.
    if (at < 0)
        return p == 0 ? input : input + separator + QString(p, QLatin1Char('0'));
    QString integerPart = input.left(at);
    // With p 0 the fraction is dropped, not rounded: "7.5" gives "7".
    if (p == 0)
        return integerPart;
    if (integerPart.isEmpty())
        integerPart = QStringLiteral("0");
    // Extra digits are cut, not rounded: "7.456" with p 2 gives "7.45", and ".5" gives "0.50".
    const QString fraction = input.mid(at + separator.size()).left(p);
    return integerPart + separator + fraction.leftJustified(p, QLatin1Char('0'));
}

QString NormaliseDecimalsFillingTwo(const QString &input, int p, const QString &separator)
{
    const qsizetype at = separator.isEmpty() ? -1 : input.indexOf(separator);
    if (at < 0 || p == 0)
        return NormaliseDecimals(input, p, separator);
    const QString integerPart = at == 0 ? QStringLiteral("0") : input.left(at);
    // Pads with at most two zeros: "7.5" with p 4 gives "7.500", one digit short of p.
    return integerPart + separator + (input.mid(at + separator.size()) + QStringLiteral("00")).left(p);
}

bool HasMoreDecimals(const QString &value, int p, const QString &separator)
{
    const qsizetype at = separator.isEmpty() ? -1 : value.indexOf(separator);
    if (at < 0)
        return false;
    // Zeros past the parameter's decimals change nothing: 7.50 is 7.5.
    const QString beyond = value.mid(at + separator.size() + p);
    return std::any_of(beyond.begin(), beyond.end(), [](QChar c) { return c != u'0'; });
}

QString MoreDecimalsText(const QString &code, int p, const QString &typed)
{
    return QStringLiteral("%1 carries %2 decimal(s); %3 has more.").arg(code).arg(p).arg(typed);
}

QString PadDecimals(const QString &text, int p, const QString &separator)
{
    if (p == 0)
        return text;
    const qsizetype at = separator.isEmpty() ? -1 : text.indexOf(separator);
    if (at < 0)
        return text + separator + QString(p, QLatin1Char('0'));
    // Only pads, never cuts: "7.5" with p 2 gives "7.50", and "7.456" stays as it is.
    const qsizetype digits = text.size() - at - separator.size();
    return digits >= p ? text : text + QString(p - digits, QLatin1Char('0'));
}

bool IsDecimalText(const QString &text, const QString &separator)
{
    int separators = 0;
    int digits = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A separator longer than one character is matched and skipped as a whole.
        if (!separator.isEmpty() && text.mid(i, separator.size()) == separator) {
            ++separators;
            i += separator.size() - 1;
        } else if (text.at(i) >= u'0' && text.at(i) <= u'9') {
            ++digits;
        } else {
            return false;
        }
    }
    // No sign is accepted here, and leading or trailing separators pass: ".5" and "5." are decimal
    // text, "." is not.
    return digits > 0 && separators <= 1;
}

double DecimalValue(const QString &text, const QString &separator)
{
    QString body = text.trimmed();
    const bool negative = body.startsWith(u'-');
    if (negative || body.startsWith(u'+'))
        body.remove(0, 1);
    if (!IsDecimalText(body, separator))
        throw ConversionError::notNumber(text);
    QString plain = body;
    if (!separator.isEmpty())
        plain.replace(separator, QStringLiteral("."));
    const double value = plain.toDouble();
    return negative ? -value : value;
}

std::optional<QString> ValueToRegister(const QString &valueText, int p, const QString &separator)
{
    QString rawText = valueText;
    if (p > 0) {
        const double scaled = DecimalValue(valueText, separator) * double(PowerOfTen(p));
        // Scaling goes through a double, printed with 15 significant digits: "12.34" with p 2
        // gives "1234". An exponent in the text means the value is far too large.
        rawText = QString::number(scaled, 'g', 15);
        if (!std::isfinite(scaled) || rawText.contains(u'e'))
            return std::nullopt; // far beyond a register
    }
    bool ok = false;
    // A fraction left after scaling, such as "1234.5", fails this parse. It then raises
    // ConversionError, because the text is not all digits.
    const long long raw = rawText.toLongLong(&ok);
    if (!ok) {
        if (FrameCodec::IsAllDigits(rawText) && !rawText.trimmed().isEmpty())
            return std::nullopt; // digits too many for any integer
        throw ConversionError(rawText);
    }
    // Only 0 to 0xFFFF fit a register; the word is four hex characters, e.g. 1234 gives "04D2".
    if (raw < 0 || raw > 0xFFFF)
        return std::nullopt;
    return FrameCodec::HexField(raw, 4);
}

ValueTextWord ValueTextToRegister(const QString &text, int decimals)
{
    const QString value = text.trimmed();
    int separatorAt = -1;
    bool digits = !value.isEmpty();
    for (int i = 0; i < value.size() && digits; ++i) {
        // Either "." or "," is taken as the separator, whatever the display uses. Only ASCII
        // digits are accepted, with no sign, and a second separator makes the text not a number.
        if (value[i] == u'.' || value[i] == u',') {
            digits = separatorAt < 0;
            separatorAt = i;
        } else {
            digits = value[i].isDigit() && value[i].unicode() < 128;
        }
    }
    // A lone separator has no digits and is refused.
    if (!digits || value.size() == (separatorAt >= 0 ? 1 : 0))
        return {std::nullopt, ValueTextWord::Refusal::NotANumber, QStringLiteral("not a number")};
    QString whole = separatorAt < 0 ? value : value.left(separatorAt);
    QString fraction = separatorAt < 0 ? QString() : value.mid(separatorAt + 1);
    if (fraction.size() > decimals) {
        // Extra decimals must all be zeros: "7.500" with 2 decimals becomes "7.50", but "7.501" is
        // refused.
        if (fraction.mid(decimals).count(u'0') != fraction.size() - decimals)
            return {std::nullopt, ValueTextWord::Refusal::TooManyDecimals,
                    QStringLiteral("more decimals than the parameter's %1").arg(decimals)};
        fraction.truncate(decimals);
    }
    fraction = fraction.leftJustified(decimals, u'0');
    while (whole.size() > 1 && whole.startsWith(u'0'))
        whole.remove(0, 1);
    const QString digitsText = (whole.isEmpty() ? QStringLiteral("0") : whole) + fraction;
    bool ok = false;
    // More than 12 digits is refused without parsing; "655.36" with 2 decimals gives 65536, which
    // is over 0xFFFF.
    const qulonglong raw = digitsText.size() <= 12 ? digitsText.toULongLong(&ok) : 0;
    if (!ok || raw > 0xFFFF)
        return {std::nullopt, ValueTextWord::Refusal::TooLarge, QStringLiteral("more than the parameter carries")};
    return {unsigned(raw), ValueTextWord::Refusal::None, QString()};
}

QString LargestRegisterValue(int p, const QString &separator)
{
    // For example, 2 decimals and "." give "655.35".
    return RegisterToValue(0xFFFF, p, separator);
}

QString RegisterToValue(unsigned registerValue, int p, const QString &separator)
{
    if (p <= 0)
        return QString::number(registerValue);
    const long long factor = PowerOfTen(p);
    // Trailing zeros are stripped and then restored by PadDecimals, so the text always has exactly
    // p decimals. 1230 with p 2 gives "12.30", and 5 gives "0.05".
    QString fraction = QString::number(registerValue % factor).rightJustified(p, QLatin1Char('0'));
    while (fraction.endsWith(u'0'))
        fraction.chop(1);
    QString shortest = QString::number(registerValue / factor);
    if (!fraction.isEmpty())
        shortest += separator + fraction;
    return PadDecimals(shortest, p, separator);
}

bool ModifyKeyAccepted(QChar key, const QString &separator)
{
    // Accepts backspace, digits, and only the first character of the separator.
    return key == QChar(8) || (key >= u'0' && key <= u'9') || (!separator.isEmpty() && key == separator.at(0));
}

QString SlaveAddressHex(const QString &machineIdText)
{
    bool ok = false;
    const int address = machineIdText.trimmed().toInt(&ok);
    if (!ok)
        throw ConversionError(machineIdText);
    // Two hex characters; for example, "1" gives "01".
    return FrameCodec::HexField(address, 2);
}

QString ParamReadRequest(const QString &machineIdText, const QString &codeChars)
{
    // Slave address, function 03, the register address, and a count of 0001, so a single register
    // is read.
    return SlaveAddressHex(machineIdText) + QStringLiteral("03") + ParamRegisterAddress(codeChars)
           + QStringLiteral("0001");
}

std::optional<QString> LimitParameterCode(const QString &limit)
{
    const QString text = limit.trimmed();
    const std::optional<CodeCharacters> parts =
        text.size() == 4 && text.startsWith(u'F') ? SplitCodeCharacters(text.mid(1)) : std::nullopt;
    // The tables write such a limit in capitals; "f112" is no reference.
    if (!parts || parts->group != text[1])
        return std::nullopt;
    return text.mid(1);
}

std::optional<QString> LimitValue(const QString &codeChars, unsigned registerWord, int seriesIndex,
                                  const QString &separator)
{
    // An unreadable limit gives no value. Otherwise the word is shown with the decimals of the
    // parameter the limit names.
    if (registerWord == NotReadableWord)
        return std::nullopt;
    return RegisterToValue(registerWord, ParamDecimalPlaces(ParamCodeNumber(codeChars), seriesIndex), separator);
}

QString RangeLabelText(const QString &min, const QString &max, const QString &minValue, const QString &maxValue)
{
    if (min.isEmpty() || max.isEmpty())
        return QStringLiteral("Please input data");
    QString text = QStringLiteral("Please input data (") + min + QStringLiteral("----") + max + QStringLiteral(")");
    // Converted values are appended only when both are known: "0.00", "50.00", "", "" gives
    // "Please input data (0.00----50.00)".
    if (!minValue.isEmpty() && !maxValue.isEmpty())
        text += QStringLiteral("  =  ") + minValue + QStringLiteral("----") + maxValue;
    return text;
}

std::optional<QString> WriteExceptionHint(uint8_t exceptionCode)
{
    // Only codes 1 to 4 have a hint; for any other the caller chooses its own text.
    switch (exceptionCode) {
    case 1: return QStringLiteral("Hint: Failure! Invalid function code !");
    case 2: return QStringLiteral("Hint: Failure! Invalid address !");
    case 3: return QStringLiteral("Hint: Failure! Invalid data !");
    case 4: return QStringLiteral("Hint: Failure! Slave inverter is in fault status !");
    default: return std::nullopt;
    }
}

ModifyResult PrepareParamWrite(const ModifyInput &in)
{
    using Outcome = ModifyResult::Outcome;
    ModifyResult result;
    if (in.text.isEmpty())
        return result;
    if (!in.skipChecks) {
        // An empty or "--" limit, or a text of one blank, makes the parameter not modifiable.
        const auto noLimit = [](const QString &limit) { return limit.isEmpty() || limit == QLatin1String("--"); };
        if (noLimit(in.min) || noLimit(in.max) || in.text == QLatin1String(" ")) {
            result.outcome = Outcome::NotModifiable;
            return result;
        }
        // A limit that names another parameter is the drive's to check.
        const bool limitIsParameter = in.min.startsWith(u'F') || in.max.startsWith(u'F');
        // A limit naming another parameter skips the range check, and rangeChecked stays false.
        // Text "60" with limits "0" and "50" gives OutOfRange. A limit that is no number raises
        // ConversionError here.
        if (!limitIsParameter) {
            const double value = DecimalValue(in.text, in.separator);
            if (value > DecimalValue(in.max, in.separator) || value < DecimalValue(in.min, in.separator)) {
                result.outcome = Outcome::OutOfRange;
                return result;
            }
            result.rangeChecked = true;
        }
    }
    // Decimals are looked up only after the range check, and ParamCodeNumber raises DataError for
    // a bad code.
    const int p = ParamDecimalPlaces(ParamCodeNumber(in.codeChars), in.seriesIndex);
    result.decimals = p;
    if (!in.skipChecks) {
        DecimalValue(in.text, in.separator); // a text that is no number raises the conversion error
        if (HasMoreDecimals(in.text, p, in.separator)) {
            result.outcome = Outcome::MoreDecimals;
            return result;
        }
    }
    result.normalisedText = NormaliseDecimals(in.text, p, in.separator);
    // Only reached as empty with skipChecks: ".5" with p 0 normalises to "", which gives
    // NothingToWrite. Checked input would have stopped at MoreDecimals.
    if (result.normalisedText.isEmpty()) {
        result.outcome = Outcome::NothingToWrite;
        return result;
    }
    const std::optional<QString> word = ValueToRegister(result.normalisedText, p, in.separator);
    if (!word) {
        result.outcome = Outcome::TooLarge;
        return result;
    }
    result.outcome = Outcome::Queued;
    // Slave address, function 06, the register address, and the four-hex-character word.
    result.request = SlaveAddressHex(in.machineIdText) + QStringLiteral("06") + ParamRegisterAddress(in.codeChars) + *word;
    return result;
}
