/*
 * Keeps a time-ordered record of decoded status readings for the trend window and its CSV export.
 * Add stamps each reading with milliseconds since construction, stores one float per TrendValue
 * and counts the samples per slave. DropOld then trims by age and by count. Points and Csv read
 * the same deque oldest first and stop at a given time; this relies on the times rising with each
 * Add.
 */
#include "drive/TrendHistory.h"

#include <QElapsedTimer>
#include <QSaveFile>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {
qint64 SystemClockMs()
{
    // The timer starts at the first call. NowMs subtracts the reading taken at construction, so a
    // later history still starts at 0.
    static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock.elapsed();
}

// Shortest form with a decimal point: 50, 49.5, 12.34. A register value with two
// decimals has at most seven digits, all of which a float keeps.
QByteArray CsvNumber(float value)
{
    // QByteArray::number ignores the locale, so the point is always '.'; 'g' drops trailing zeros,
    // giving 50 rather than 50.000000.
    return QByteArray::number(double(value), 'g', 7);
}
} // namespace

TrendHistory::TrendHistory(std::function<qint64()> clockMs) : m_clock(clockMs ? std::move(clockMs) : SystemClockMs)
{
    // The clock's first reading makes NowMs start at 0. The wall time taken alongside it turns
    // sample times into times of day in Csv.
    m_startClockMs = m_clock();
    m_startTime = QDateTime::currentDateTime();
}

QString TrendHistory::ValueName(TrendValue value)
{
    switch (value) {
    case TrendValue::Frequency:
        return QStringLiteral("Frequency");
    case TrendValue::OutputCurrent:
        return QStringLiteral("Output Current");
    case TrendValue::OutputVoltage:
        return QStringLiteral("Output Voltage");
    case TrendValue::DcVoltage:
        return QStringLiteral("DC Voltage");
    case TrendValue::Speed:
        return QStringLiteral("Current Speed");
    }
    return {};
}

QString TrendHistory::ValueUnit(TrendValue value)
{
    switch (value) {
    case TrendValue::Frequency:
        return QStringLiteral("Hz");
    case TrendValue::OutputCurrent:
        return QStringLiteral("A");
    case TrendValue::OutputVoltage:
    case TrendValue::DcVoltage:
        return QStringLiteral("V");
    case TrendValue::Speed:
        return QStringLiteral("r/min");
    }
    return {};
}

void TrendHistory::setSpanMinutes(int minutes)
{
    // A span of 0 becomes 1 and 90 becomes 60. Dropping at once means a shorter span discards
    // samples now, not at the next Add.
    m_spanMinutes = std::clamp(minutes, MinSpanMinutes, MaxSpanMinutes);
    DropOld();
}

qint64 TrendHistory::NowMs() const
{
    return m_clock() - m_startClockMs;
}

void TrendHistory::Add(const StatusScan::StatusReading &reading)
{
    // Slaves outside 1..247 are ignored, which also keeps m_samplesOfSlave and the selection
    // bitset indexed within range.
    if (reading.slave < StatusScan::FirstSlave || reading.slave > StatusScan::LastSlave)
        return;
    TrendSample sample;
    sample.timeMs = NowMs();
    sample.slave = quint8(reading.slave);
    sample.values[int(TrendValue::Frequency)] = float(reading.frequencyHz);
    sample.values[int(TrendValue::OutputCurrent)] = float(reading.outputCurrentA);
    sample.values[int(TrendValue::OutputVoltage)] = float(reading.outputVoltageV);
    sample.values[int(TrendValue::DcVoltage)] = float(reading.dcVoltageV);
    sample.values[int(TrendValue::Speed)] =
        reading.speedRpm ? float(*reading.speedRpm) : std::numeric_limits<float>::quiet_NaN();
    m_samples.push_back(sample);
    ++m_samplesOfSlave[sample.slave];
    ++m_added;
    DropOld();
}

void TrendHistory::DropOld()
{
    // With a 10 minute span at NowMs 700000, samples older than 100000 ms are dropped. Only the
    // front is tested, so this depends on time order; the size test caps the deque at MaxSamples
    // after each Add.
    const qint64 oldestKept = NowMs() - qint64(m_spanMinutes) * 60 * 1000;
    while (!m_samples.empty() && (m_samples.front().timeMs < oldestKept || m_samples.size() > size_t(MaxSamples))) {
        --m_samplesOfSlave[m_samples.front().slave];
        m_samples.pop_front();
    }
}

QList<int> TrendHistory::Slaves() const
{
    QList<int> slaves;
    for (int slave = StatusScan::FirstSlave; slave <= StatusScan::LastSlave; ++slave)
        if (m_samplesOfSlave[slave] > 0)
            slaves << slave;
    return slaves;
}

QList<QPointF> TrendHistory::Points(int slave, TrendValue value, qint64 untilMs) const
{
    QList<QPointF> points;
    if (slave < StatusScan::FirstSlave || slave > StatusScan::LastSlave)
        return points;
    // The slave's sample count is an upper bound, because samples past untilMs or without the
    // value are skipped; the loop stops at the first sample past untilMs because the samples are
    // in time order.
    points.reserve(m_samplesOfSlave[slave]);
    for (const TrendSample &sample : m_samples) {
        if (sample.timeMs > untilMs)
            break;
        const float v = sample.values[int(value)];
        if (sample.slave == slave && !std::isnan(v))
            points.append(QPointF(sample.timeMs / 1000.0, v));
    }
    return points;
}

QByteArray TrendHistory::Csv(const TrendSelection &selection, qint64 untilMs) const
{
    QByteArray text = "Time (s),Time of day,Slave";
    for (int v = 0; v < TrendValueCount; ++v)
        if (selection.values[v])
            text += ',' + (ValueName(TrendValue(v)) + QStringLiteral(" (") + ValueUnit(TrendValue(v)) + ')').toUtf8();
    text += "\r\n";
    for (const TrendSample &sample : m_samples) {
        if (sample.timeMs > untilMs)
            break;
        if (!selection.slaves.test(sample.slave))
            continue;
        text += QByteArray::number(sample.timeMs / 1000.0, 'f', 3) + ','
              + m_startTime.addMSecs(sample.timeMs).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")).toLatin1()
              + ',' + QByteArray::number(sample.slave);
        for (int v = 0; v < TrendValueCount; ++v) {
            if (!selection.values[v])
                continue;
            text += ',';
            // A missing value leaves an empty field, so every row keeps as many columns as the
            // header.
            if (!std::isnan(sample.values[v]))
                text += CsvNumber(sample.values[v]);
        }
        text += "\r\n";
    }
    return text;
}

bool TrendHistory::WriteCsv(const QString &fileName, const TrendSelection &selection, qint64 untilMs,
                            QString *error) const
{
    const QByteArray text = Csv(selection, untilMs);
    QSaveFile file(fileName);
    // QSaveFile replaces the target only on commit, so a failed open or a short write leaves any
    // earlier file as it was; `error` must point to a string here.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}
