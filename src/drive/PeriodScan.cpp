/*
 * Checks the period scan's fields and yields, one call at a time, the slave address to poll next.
 * The static checks turn field text into a FieldCheck or an ArbitraryListParse that carries either
 * the value or the message to show. Restart resets the position. SeriesStep takes the range bounds
 * on its first call after a Restart and then walks them. ArbitraryStep walks the list given to
 * SetArbitraryList, or the list it parses from the field at the first step.
 */
#include "drive/PeriodScan.h"

#include "drive/StatusScan.h"

#include <QStringList>

namespace {
constexpr int MinScanPeriodMs = 100;
constexpr int MaxScanPeriodMs = 360000;

// Only ASCII digits count, so a sign, a space or a decimal point makes the text fail, and an empty
// text fails too.
bool AllDigits(const QString &text)
{
    for (QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    return !text.isEmpty();
}

// The value of a text of digits; -1 for anything else, and for a value too large for
// an int (which is out of every range here anyway).
int DigitsValue(const QString &text)
{
    if (!AllDigits(text))
        return -1;
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? value : -1;
}

bool IsSlaveAddress(int value)
{
    return value >= StatusScan::FirstSlave && value <= StatusScan::LastSlave;
}

ArbitraryListParse Refused(const QString &text, const QString &message, bool selectText = false)
{
    ArbitraryListParse parse;
    parse.text = text;
    parse.message = message;
    parse.selectText = selectText;
    return parse;
}
} // namespace

FieldCheck PeriodScan::CheckScanPeriod(const QString &text)
{
    FieldCheck check;
    // An empty field gets its own message with the text left unselected; text that is not digits
    // becomes -1 in DigitsValue and gets the range message instead.
    if (text.isEmpty()) {
        check.message = QStringLiteral("Please input data!");
        return check;
    }
    const int value = DigitsValue(text);
    if (value < MinScanPeriodMs || value > MaxScanPeriodMs) {
        check.message = QStringLiteral("Invalid input data! Valid range: 100-360000.");
        check.selectText = true;
        return check;
    }
    check.ok = true;
    check.value = value;
    return check;
}

FieldCheck PeriodScan::CheckSeriesBound(const QString &text)
{
    FieldCheck check;
    const int value = DigitsValue(text);
    if (!IsSlaveAddress(value)) {
        check.message = QStringLiteral("Invalid data!  Range:1-247!");
        return check;
    }
    check.ok = true;
    check.value = value;
    return check;
}

ArbitraryListParse PeriodScan::ParseArbitraryList(const QString &typed)
{
    if (typed.isEmpty())
        return Refused(typed, QStringLiteral("Please input data!"));
    // Only one trailing comma is dropped: "1,3," becomes "1,3", while "1,3,," becomes "1,3," and
    // its empty last entry is refused below.
    const QString text = typed.endsWith(u',') ? typed.chopped(1) : typed;
    const QStringList entries = text.split(u',');

    ArbitraryListParse parse;
    parse.text = text;
    for (int i = 0; i < entries.size(); ++i) {
        const QString &entry = entries[i];
        const bool last = i == entries.size() - 1;
        // This is tested before the gap case so that an empty last entry gets the range message
        // without selecting the text; a lone "," also ends here.
        if (last && entry.isEmpty())
            return Refused(text, QStringLiteral("Invalid data! Range:1-247!"));
        if (entry.isEmpty())
            return Refused(text, QStringLiteral("Invalid data! An address is missing between two commas."),
                           true);
        if (!AllDigits(entry))
            return Refused(text,
                           QStringLiteral("Invalid data! \"%1\" is not a number; type addresses from 1 to 247 "
                                          "separated by commas.")
                               .arg(entry),
                           true);
        const int value = DigitsValue(entry);
        if (!IsSlaveAddress(value)) {
            if (last)
                return Refused(text, QStringLiteral("Invalid input data! Valid range: 1-247."), true);
            return Refused(text, QStringLiteral("Invalid data! Range:1-247!"));
        }
        parse.addresses.append(value);
    }
    parse.ok = true;
    return parse;
}

void PeriodScan::Restart()
{
    scanAddress_ = 0;
    arbitraryIndex_ = 0;
    seriesRestart_ = true;
}

void PeriodScan::Pause()
{
    seriesRestart_ = false;
}

std::optional<int> PeriodScan::SeriesStep(const QString &startText, const QString &stopText)
{
    // Bounds are read only after Restart, and if either fails the flag stays set, so the next step
    // reads them again. scanAddress_ is set to the first bound only when Restart zeroed it; a
    // value from setScanAddress is kept.
    if (seriesRestart_) {
        const FieldCheck first = CheckSeriesBound(startText);
        const FieldCheck last = CheckSeriesBound(stopText);
        if (!first.ok || !last.ok)
            return std::nullopt;
        seriesFirst_ = first.value;
        seriesLast_ = last.value;
        seriesStep_ = seriesFirst_ < seriesLast_ ? 1 : seriesFirst_ > seriesLast_ ? -1 : 0;
        if (scanAddress_ == 0)
            scanAddress_ = seriesFirst_;
        seriesRestart_ = false;
    }
    // No range was taken yet: the scan was never started.
    if (!IsSlaveAddress(seriesFirst_))
        return std::nullopt;

    const int address = scanAddress_;
    if (seriesStep_ == 1 && address <= seriesLast_) {
        ++scanAddress_;
        return address;
    }
    if (seriesStep_ == -1 && address >= seriesLast_) {
        --scanAddress_;
        return address;
    }
    // Wrap: only when walking up is the address after the first prepared, so from 1 to 3 the call
    // after 3 returns 1 and leaves 2. Walking down leaves the first in place, hence its repeat,
    // and a one-address range always lands here.
    scanAddress_ = seriesFirst_;
    if (seriesStep_ == 1)
        ++scanAddress_;
    return seriesFirst_;
}

void PeriodScan::SetArbitraryList(const ArbitraryListParse &parse)
{
    arbitraryParsed_ = true;
    arbitraryList_ = parse.ok ? parse.addresses : QList<int>();
}

std::optional<int> PeriodScan::ArbitraryStep(const QString &listText)
{
    // arbitraryIndex_ stays 0 until a step after Restart returns an address (a wrap sets 0 and
    // then advances to 1). Until then each step parses the field again, except when
    // SetArbitraryList ran since the last step.
    if (!arbitraryParsed_ && arbitraryIndex_ == 0)
        SetArbitraryList(ParseArbitraryList(listText));
    arbitraryParsed_ = false;
    if (arbitraryList_.isEmpty())
        return std::nullopt;
    if (arbitraryIndex_ >= arbitraryList_.size())
        arbitraryIndex_ = 0;
    return arbitraryList_[arbitraryIndex_++];
}
