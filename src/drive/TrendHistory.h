#pragma once

#include "drive/StatusScan.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPointF>
#include <QString>
#include <array>
#include <bitset>
#include <deque>
#include <functional>

// The status values a trend can plot, in the order of the export's columns.
enum class TrendValue { Frequency, OutputCurrent, OutputVoltage, DcVoltage, Speed };
constexpr int TrendValueCount = 5;

struct TrendSample
{
    qint64 timeMs = 0; // since the history's start
    quint8 slave = 0;
    // NaN where the drive gave no value (a speed without speed factors).
    std::array<float, TrendValueCount> values{};
};

// Which slaves and which values a trend shows.
struct TrendSelection
{
    std::bitset<StatusScan::LastSlave + 1> slaves;
    std::array<bool, TrendValueCount> values{};
};

// The status values the period scan read, kept for a trend: one sample per status reply,
// the oldest dropped once they are older than the span or the history is full. Holds no
// widget; the trend window only draws what it hands out.
class TrendHistory
{
public:
    static constexpr int DefaultSpanMinutes = 10;
    static constexpr int MinSpanMinutes = 1;
    static constexpr int MaxSpanMinutes = 60;
    // However fast the scan runs, the history never holds more samples than this
    // (about 2.5 MB); at the fastest scan an hour of polls fits.
    static constexpr int MaxSamples = 100000;

    // `clockMs` reads a monotonic clock in milliseconds; empty: the system's.
    explicit TrendHistory(std::function<qint64()> clockMs = {});

    static QString ValueName(TrendValue value);
    static QString ValueUnit(TrendValue value);

    // Clamped to MinSpanMinutes..MaxSpanMinutes; samples now too old are dropped.
    void setSpanMinutes(int minutes);
    int spanMinutes() const { return m_spanMinutes; }

    void Add(const StatusScan::StatusReading &reading);

    // Milliseconds since the history started.
    qint64 NowMs() const;
    const std::deque<TrendSample> &samples() const { return m_samples; }
    // The slaves with a sample in the history, in ascending order.
    QList<int> Slaves() const;
    // Samples added since the history started, dropped ones included: samples()[i] is the
    // sample added as number addedCount() - samples().size() + i, counting from 0.
    quint64 addedCount() const { return m_added; }

    // (seconds, value) of one slave's value up to `untilMs`, oldest first; samples
    // without the value are left out.
    QList<QPointF> Points(int slave, TrendValue value, qint64 untilMs) const;

    // The samples of the selected slaves up to `untilMs` as CSV: seconds since the start,
    // time of day, slave, then the selected values. Numbers carry a decimal point whatever
    // the locale, so that other programs read them.
    QByteArray Csv(const TrendSelection &selection, qint64 untilMs) const;
    // The reason in `error` when the file cannot be written.
    bool WriteCsv(const QString &fileName, const TrendSelection &selection, qint64 untilMs, QString *error) const;

private:
    void DropOld();

    std::function<qint64()> m_clock;
    qint64 m_startClockMs = 0;
    QDateTime m_startTime;
    int m_spanMinutes = DefaultSpanMinutes;
    std::deque<TrendSample> m_samples;
    std::array<int, StatusScan::LastSlave + 1> m_samplesOfSlave{};
    quint64 m_added = 0;
};
