#pragma once

#include <QList>
#include <QString>
#include <optional>

// The verdict of a field check: the value, or the message to show, and whether the
// field's text is selected when the focus goes back to it.
struct FieldCheck
{
    bool ok = false;
    int value = 0;
    QString message;
    bool selectText = false;
};

// The addresses of an arbitrary scan list such as "1,3,4,20".
struct ArbitraryListParse
{
    bool ok = false;
    QList<int> addresses;
    // The list text as it should stand in the field (a trailing comma removed).
    QString text;
    QString message;
    bool selectText = false;
};

// The order in which the period scan polls slave addresses: a range walked up or down
// (Series Scan) or a typed list (Arbitrary Scan). The timing of the steps is the
// scheduler's; a step only names the address to poll next. It never names an address
// outside 1..247.
class PeriodScan
{
public:
    static FieldCheck CheckScanPeriod(const QString &text);
    static FieldCheck CheckSeriesBound(const QString &text);
    static ArbitraryListParse ParseArbitraryList(const QString &text);

    // A scan starts over: the range from its first address, the list from its first entry.
    void Restart();
    // The scan pauses; the range bounds are read again when it runs on.
    void Pause();

    // The next address of the range `startText`..`stopText`. From 1 to 3 it polls
    // 1, 2, 3, 1, 2, 3, ...; from 5 down to 3 it polls 5, 4, 3, 5, 5, 4, 3, 5, ... (after
    // each wrap the first address twice in a row); from 7 to 7 it polls 7 every time.
    // Empty when a bound is not an address.
    std::optional<int> SeriesStep(const QString &startText, const QString &stopText);

    // The list parsed when the field was left (or when the scan was started).
    void SetArbitraryList(const ArbitraryListParse &parse);
    // The next entry of the list, round and round. At the first step of a scan whose list
    // was not parsed since the last step, `listText` is parsed again. Empty when there is
    // no valid list.
    std::optional<int> ArbitraryStep(const QString &listText);

    int scanAddress() const { return scanAddress_; }
    // A table walk points the scan at the drive it walks.
    void setScanAddress(int address) { scanAddress_ = address; }
    const QList<int> &arbitraryList() const { return arbitraryList_; }

private:
    int scanAddress_ = 0;
    bool seriesRestart_ = false;
    int seriesFirst_ = 0;
    int seriesLast_ = 0;
    int seriesStep_ = 0;

    QList<int> arbitraryList_;
    int arbitraryIndex_ = 0;
    bool arbitraryParsed_ = false;
};
