#pragma once

#include <QChar>
#include <QString>
#include <cstdint>
#include <optional>

// How a function parameter travels on the line. A parameter is named by three code
// characters: the group ("0" to "9", "A" to "F") and a two-digit decimal index ("103" for
// F103). Its value travels as an unsigned 16-bit register word equal to the value times
// 10^p, where the number of decimal places p is fixed per code and drive series.

// Group x 100 + index, the groups "A" to "F" counting 10 to 15: "103" gives 103, "A05"
// gives 1005. Throws DataError when the characters are not a parameter code.
int ParamCodeNumber(const QString &codeChars);

// Register address as four upper-case hex digits: "0", the group, the index in hex
// ("103" gives 0103, "145" gives 012D, "A05" gives 0A05). Throws like ParamCodeNumber.
QString ParamRegisterAddress(const QString &codeChars);

// Decimal places of a parameter for drive series 0 (below 22 kW) or 1 (above 30 kW), as
// the drive's firmware keeps them; 0 for every code when no series is selected.
int ParamDecimalPlaces(int codeNumber, int seriesIndex);

// What a drive answers for a parameter that may not be read (a reserved one, or any while
// the drive is in a fault state).
constexpr unsigned NotReadableWord = 0xFFFF;

// The input brought to exactly p decimals at the first `separator`: extra digits are cut,
// never rounded (12.345 with p = 2 gives 12.34), missing ones padded with zeros (5 gives
// 5.00), an empty integer part becomes "0" (",5" gives "0,5"); with p = 0 only the part
// before the separator is kept (12.9 gives 12, a lone separator gives an empty text).
QString NormaliseDecimals(const QString &input, int p, const QString &separator);

// The rule of the sequence's "Data" cell and the clone list: like NormaliseDecimals, except
// that the fraction is filled from "00", so an input that ends with the separator gets two
// decimals whatever p is ("5." with p = 3 gives 5.00, "5.1" gives 5.100).
QString NormaliseDecimalsFillingTwo(const QString &input, int p, const QString &separator);

// True when the value has a digit other than 0 past the p decimals of its parameter:
// cutting it would send another value than the one typed, so such a value is refused.
bool HasMoreDecimals(const QString &value, int p, const QString &separator);
// The refusal's words: "F114 carries 1 decimal(s); 7.55 has more." `code` names the
// parameter as the user knows it, `typed` is the value as typed.
QString MoreDecimalsText(const QString &code, int p, const QString &typed);

// Appends zeros until p digits follow the first separator, or the separator and p zeros
// when there is none; a longer fraction stays. p = 0 leaves the text unchanged.
QString PadDecimals(const QString &text, int p, const QString &separator);

// The register word (at least four upper-case hex digits) of a value text with p decimals
// written with `separator`: the value times 10^p written with at most 15 significant
// digits, so 1.15 x 100 gives 115 and not 114.99... Empty when the raw integer does not
// fit a register (above FFFF). Throws ConversionError for a text that is not a number.
std::optional<QString> ValueToRegister(const QString &valueText, int p, const QString &separator);

// The register word of a value text with `decimals` places, as a file or another program
// writes it: digits with "." or "," as the decimal point whatever the locale, since files
// come from PCs set either way; blanks around it and zeros past the decimals do not count
// ("7,50" with one decimal gives 75). No word, with the reason, when the text is no
// number, has more decimals than the parameter carries, or does not fit a register.
struct ValueTextWord
{
    enum class Refusal { None, NotANumber, TooManyDecimals, TooLarge };
    std::optional<unsigned> word;
    Refusal refusal = Refusal::None;
    QString problem; // the refusal as shown: "not a number", ...
};
ValueTextWord ValueTextToRegister(const QString &text, int decimals);

// Largest value a register carries with p decimals, as text ("655.35" for p = 2).
QString LargestRegisterValue(int p, const QString &separator);

// The value text of a register word with p decimals: exactly p decimals after
// `separator` (0x04D2 with p = 2 gives 12.34, 0 with p = 3 gives 0.000).
QString RegisterToValue(unsigned registerValue, int p, const QString &separator);

// Reads a decimal text written with `separator` (digits, at most one separator, no sign).
// Throws ConversionError naming the text otherwise.
double DecimalValue(const QString &text, const QString &separator);

// True when the text is digits with at most one `separator` and at least one digit.
bool IsDecimalText(const QString &text, const QString &separator);

// The modify edit's key filter: backspace, the digits and the first character of the
// separator pass.
bool ModifyKeyAccepted(QChar key, const QString &separator);

// Two upper-case hex digits of the slave address box's number. Throws ConversionError
// when the box does not hold a whole number.
QString SlaveAddressHex(const QString &machineIdText);

// Body of the read request of one parameter: slave, 03, register, one register.
QString ParamReadRequest(const QString &machineIdText, const QString &codeChars);

// A limit (MIN or MAX as the table holds it) that names another parameter, "F112": the code
// characters of that parameter ("112"), whose value on the drive is the limit. Empty for a
// number, "--" or an empty limit.
std::optional<QString> LimitParameterCode(const QString &limit);
// The value of such a limit from the register word read for its parameter, with that
// parameter's decimals; empty when the drive reports the parameter as not readable (FFFF).
std::optional<QString> LimitValue(const QString &codeChars, unsigned registerWord, int seriesIndex,
                                  const QString &separator);
// The modify dialog's range line: "Please input data (0.00----650.00)", "Please input data"
// without limits. When the limits name other parameters and their values are known, the
// values follow: "Please input data (F112----F111)  =  0.50----50.00".
QString RangeLabelText(const QString &min, const QString &max, const QString &minValue = QString(),
                       const QString &maxValue = QString());
// The hint for an exception reply to a parameter write, by its exception code; empty for a
// code without a text of its own.
std::optional<QString> WriteExceptionHint(uint8_t exceptionCode);

// What the modify button does with a value, apart from the dialog's widgets.
struct ModifyInput
{
    QString text;      // the value typed (or stored, for write-all)
    QString min;       // limits with the locale separator; empty when the row has none
    QString max;
    QString codeChars; // "103"
    QString machineIdText;
    QString separator;
    int seriesIndex = -1;
    bool skipChecks = false; // write-all writes stored values without limit checks
};

struct ModifyResult
{
    enum class Outcome {
        EmptyInput,     // nothing typed
        NotModifiable,  // the row has no limits, or "--"
        OutOfRange,     // outside MIN..MAX
        MoreDecimals,   // more decimals than the parameter carries (see MoreDecimalsText)
        NothingToWrite, // only a separator was typed for a parameter without decimals
        TooLarge,       // the value does not fit a register word
        Queued,         // `request` is the write request
    };
    Outcome outcome = Outcome::EmptyInput;
    bool rangeChecked = false; // the value passed a range check
    int decimals = 0;          // the parameter's decimal places
    QString normalisedText;    // the value with exactly the parameter's decimals
    QString request;
};

// Checks a value against the row's limits and the parameter's decimals (a value with more
// is refused unless the checks are skipped), brings it to the parameter's decimals and
// builds the write request (slave, 06, register, word). Throws ConversionError when the
// value or a limit is not a number.
ModifyResult PrepareParamWrite(const ModifyInput &input);
