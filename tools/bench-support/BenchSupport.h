#pragma once

// What the benchmark programs share: CPU time and memory of this process, and how long the
// user-interface thread stalls.

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QString>
#include <QTimer>
#include <algorithm>
#include <sys/resource.h>

namespace Bench {

// CPU seconds (user and system) of RUSAGE_SELF or RUSAGE_THREAD.
inline double CpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
         + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

inline double ResidentMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

// Runs the event loop for `ms` milliseconds.
inline void RunFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// A timer that ticks every few milliseconds on the user-interface thread: the longest gap
// between two ticks, less the interval, is the longest time the thread did not get round to it.
class StallProbe
{
public:
    static constexpr int IntervalMs = 10;

    StallProbe()
    {
        m_clock.start();
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.elapsed();
            m_longestGap = std::max(m_longestGap, now - m_lastTick);
            m_lastTick = now;
        });
        m_lastTick = m_clock.elapsed();
        m_timer.start(IntervalMs);
    }
    void Stop() { m_timer.stop(); }
    qint64 LongestStallMs() const { return std::max<qint64>(0, m_longestGap - IntervalMs); }
    const QElapsedTimer &Clock() const { return m_clock; }

private:
    QElapsedTimer m_clock;
    QTimer m_timer;
    qint64 m_lastTick = 0;
    qint64 m_longestGap = 0;
};

} // namespace Bench
